"""The window's silences judged against the controls rova_window_answers
runs beside it (tests/e2e/checks.py), on made-up window-answers.json files:
a stretch the server or the machine held up too is the machine's, and only
the window's own part of it counts against the limit.

    python3 -m pytest tests/e2e/test_window_answers.py
"""

import json

import pytest

import checks
from results import RowResult

# The updater starts at 1000.0; the probe runs from 1001.0 to 1020.0.
STARTED, ENDED = 1001.0, 1020.0


def every_tenth(first, quiet=()):
    """Answers every 0.1 s from FIRST to the end, none strictly inside any of
    the (from, to) spans in QUIET."""
    times = [round(first + i / 10, 6) for i in range(int((ENDED - first) * 10))]
    return [t for t in times if not any(a < t < b for a, b in quiet)]


def answers_file(window_quiet, control_quiet=(), late=(), control=True):
    """A probe's record: the window answered every 0.1 s but in WINDOW_QUIET;
    the control every 0.1 s (half a period later) but in CONTROL_QUIET; the
    wake-ups in LATE ((woke at, s late)) came late. Without CONTROL, as a
    probe from before the controls wrote it."""
    window = every_tenth(STARTED, window_quiet)
    record = {
        "window": 4194312, "startedAt": STARTED, "endedAt": ENDED, "endedBy": "window-gone",
        "positionsSent": len(window), "answers": len(window), "answeredAt": window,
    }
    if control:
        replies = every_tenth(STARTED + 0.05, control_quiet)
        quiet = checks.longest_silence(replies, STARTED, ENDED)
        record["control"] = {
            "periodMs": 100.0, "answers": len(replies), "longestWithoutAnswerS": quiet[0], "longestFrom": quiet[1],
            "longestTo": quiet[2], "answeredAt": replies,
        }
        latest = max(late, key=lambda w: w[1], default=(STARTED, 0.0))
        record["wakes"] = {
            "periodMs": 10.0, "count": 1900, "keptOverS": 0.05, "longestLateS": latest[1], "longestLateAt": latest[0],
            "late": [list(w) for w in late],
        }
    return record


def judged(tmp_path, record, check="window-answered-throughout"):
    (tmp_path / "updater.start").write_text("1000.0\n")
    (tmp_path / "window-answers.json").write_text(json.dumps(record))
    verdict = checks.Verdict("row")
    checks.CHECKS[check](verdict, RowResult(tmp_path), None, None)
    return verdict


@pytest.mark.parametrize(
    "record, passes, said",
    [
        pytest.param(
            answers_file(()), True,
            ["its longest: 0.100 s, of which the machine 0.000 s", "longest without an answer 0.100 s"],
            id="no-silence",
        ),
        pytest.param(
            answers_file([(1005.0, 1006.5)]), False,
            ["its longest: 1.500 s, of which the machine 0.000 s (control silent 0.100 s, a wake 0.000 s late): "
             "the updater's own 1.500 s",
             "window silent 5.0 to 6.5 s after the updater's start (the updater's own): 1.500 s"],
            id="updater-silent-control-live",
        ),
        pytest.param(
            answers_file([(1005.0, 1006.5)], control_quiet=[(1005.0, 1006.5)]), True,
            ["its longest: 1.500 s, of which the machine 1.400 s (control silent 1.500 s, a wake 0.000 s late): "
             "the updater's own 0.100 s",
             "(the machine's): 1.500 s"],
            id="explained-by-a-control-stall",
        ),
        pytest.param(
            # The guest itself held up: a wake-up came 1.4 s late, which
            # explains more than the control's shorter silence does.
            answers_file([(1005.0, 1006.5)], control_quiet=[(1005.5, 1006.0)], late=[(1006.45, 1.4)]), True,
            ["of which the machine 1.400 s (control silent 0.600 s, a wake 1.400 s late): the updater's own 0.100 s",
             "wake-ups every 10 ms: 1900, the latest 1.400 s late, 6.5 s after"],
            id="explained-by-a-late-wake",
        ),
        pytest.param(
            answers_file([(1005.0, 1007.5)], control_quiet=[(1005.0, 1006.0)]), False,
            ["its longest: 2.500 s, of which the machine 0.950 s (control silent 1.050 s, a wake 0.000 s late): "
             "the updater's own 1.550 s",
             "(partly the machine's): 2.500 s"],
            id="partly-explained",
        ),
        pytest.param(
            # A stall of the machine beside the window's silence, not in it,
            # explains none of it.
            answers_file([(1005.0, 1006.5)], control_quiet=[(1006.6, 1009.0)], late=[(1009.0, 2.3)]), False,
            ["of which the machine 0.000 s (control silent 0.100 s, a wake 0.000 s late): the updater's own 1.500 s"],
            id="a-stall-beside-the-silence",
        ),
        pytest.param(
            # The longest stretch is the machine's; a shorter one over the
            # limit is the window's own and decides.
            answers_file([(1004.0, 1007.0), (1012.0, 1013.3)], control_quiet=[(1004.0, 1007.0)]), False,
            ["its longest: 1.300 s, of which the machine 0.000 s", "the updater's own 1.300 s",
             "start (the machine's): 3.000 s, of which the machine 2.900 s"],
            id="a-shorter-stretch-of-its-own",
        ),
        pytest.param(
            answers_file([(1005.0, 1006.5)], control_quiet=[(1005.0, 1006.5)], control=False), False,
            ["its longest: 1.500 s (no control in window-answers.json: judged whole)",
             "no control in window-answers.json (a probe without one)", "(not told apart (the control is missing)): 1.500 s"],
            id="old-file-silent",
        ),
        pytest.param(
            answers_file([(1005.0, 1005.8)], control=False), True,
            ["its longest: 0.800 s (no control in window-answers.json: judged whole)",
             "no control in window-answers.json (a probe without one)"],
            id="old-file-answered",
        ),
    ],
)
def test_a_window_silence_counts_only_as_far_as_the_machine_does_not_explain_it(tmp_path, record, passes, said):
    verdict = judged(tmp_path, record)
    assert [ok for _, ok in verdict.checks] == [passes], verdict.text()
    text = verdict.text()
    for words in said:
        assert words in text, text


def test_the_figures_class_every_stretch_over_the_limit_without_judging(tmp_path):
    record = answers_file([(1004.0, 1005.2), (1010.0, 1012.0)], control_quiet=[(1010.0, 1012.0)])
    verdict = judged(tmp_path, record, "figures-window-answers")
    assert verdict.checks == []
    classed = [line for line in verdict.lines if line.strip().startswith("window silent")]
    assert len(classed) == 2, verdict.text()
    assert "window silent 4.0 to 5.2 s after the updater's start (the updater's own): 1.200 s" in classed[0]
    assert "window silent 10.0 to 12.0 s after the updater's start (the machine's): 2.000 s" in classed[1]
    assert "control (the same server, a connection of its own): 169 answers" in verdict.text()
