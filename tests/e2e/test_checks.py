"""The named checks themselves, on made-up results: each one reads the field
its words name and fails when the thing it vouches for did not happen, also
where the file it reads from is missing.

    python3 -m pytest tests/e2e/test_checks.py     (ctest: e2e_harness)
"""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import app_harness
from checks import CHECKS, Verdict
from results import Run
from scenarios import BY_NAME
from test_harness import healthy_report, judged, write_row
from test_scenarios import Context

HERE = Path(__file__).resolve().parent


def one_row_run(tmp_path, name, report, **row):
    """A run of the one row NAME, its pedal's report REPORT; (run, row folder)."""
    run_dir = tmp_path / "run"
    write_row(run_dir / name, report=report, **row)
    (run_dir / "manifest.json").write_text(json.dumps({"rows": [name]}))
    (run_dir / "guest.exit").write_text("0\n")
    return Run(run_dir), run_dir / name


def checked(run, row, check, arg=None):
    """The verdict of the one named CHECK on ROW of RUN."""
    verdict = Verdict(row)
    CHECKS[check](verdict, run.row(row), Context(run, BY_NAME[row]), arg)
    return verdict


def events(*lines):
    return "".join(json.dumps(line) + "\n" for line in lines)


IDENTIFY_ANSWERED = {"event": "identify", "answered": True, "requests": 1, "atMs": 3500}
IDENTIFY_UNANSWERED = {"event": "identify", "answered": False, "requests": 1, "atMs": 3500}


@pytest.mark.parametrize(
    "pedal_events, requests, answered",
    [
        (events(IDENTIFY_ANSWERED), 1, True),
        (events(IDENTIFY_UNANSWERED, dict(IDENTIFY_ANSWERED, requests=2, atMs=4000)), 2, True),
        # Asked and never answered: the pedal was not found, however often it was asked.
        (events(IDENTIFY_UNANSWERED), 1, False),
        (events(IDENTIFY_UNANSWERED, dict(IDENTIFY_UNANSWERED, requests=2, atMs=4000)), 2, False),
        # Nothing told: nothing to vouch for.
        ("", 1, False),
        (None, 1, False),
    ],
    ids=["answered", "answered-the-second", "never-answered", "asked-twice-never-answered", "no-events", "no-file"],
)
def test_identify_answered_is_the_pedals_answers_not_its_requests(tmp_path, pedal_events, requests, answered):
    run, folder = one_row_run(tmp_path, "auto-not-in-boot", healthy_report(identifyRequests=requests))
    if pedal_events is not None:
        (folder / "pedal.events").write_text(pedal_events)
    verdict = checked(run, "auto-not-in-boot", "identify-answered")
    assert (verdict.failed() == []) == answered, verdict.text()
    # Asked is still told apart from answered.
    assert checked(run, "auto-not-in-boot", "identify-asked").failed() == []


SUCCESS = "90.100 s: result: success"

# What the record ends in: (updater.out, its verdict, why it is not one).
RECORD_ENDINGS = [
    (f"0.004 s: pedal found: Rova38 boot MIDI 1\n{SUCCESS}\n", "result: success", None),
    (f"{SUCCESS}  \n", "result: success", None),
    # Windows' console companion ends its lines with CR LF.
    (f"0.004 s: pedal found: Rova38 boot MIDI 1\r\n{SUCCESS}\r\n", "result: success", None),
    (f"{SUCCESS}\n90.200 s: erasing\n", None, "not its last line"),
    # Text that is no record line (stderr kept in the same file) is not the
    # record's: only a record line after the result is.
    (f"{SUCCESS}\n\n", "result: success", None),
    (f"{SUCCESS}\nALSA lib seq_hw.c:466:(snd_seq_hw_open) open /dev/snd/seq failed\n", "result: success", None),
    (f"10.000 s: result: failure: no pedal\n{SUCCESS}\n", None, "2 result lines"),
    (f"{SUCCESS}\n{SUCCESS}\n", None, "2 result lines"),
    (f"{SUCCESS}\n10.000 s: result: failure: no pedal\n90.200 s: erasing\n", None, "2 result lines"),
    ("0.004 s: pedal found: Rova38 boot MIDI 1\n", None, "no result line"),
    ("", None, "no result line"),
]
RECORD_IDS = ["after-others", "trailing-blanks", "crlf", "a-line-after", "a-blank-line-after", "stderr-after", "two-results",
              "the-same-result-twice", "two-results-and-a-line-after", "no-result", "empty"]


@pytest.mark.parametrize("text, result, fault", RECORD_ENDINGS, ids=RECORD_IDS)
def test_a_record_ends_in_its_one_result_line(text, result, fault):
    line, why = app_harness.record_result_line(text)
    assert (line is None) == (result is None)
    if result is None:
        assert fault in why
    else:
        assert why is None and line.endswith(result)


@pytest.mark.parametrize("text, result, fault", RECORD_ENDINGS, ids=RECORD_IDS)
def test_the_record_checks_hold_the_result_to_the_records_last_and_only_result_line(tmp_path, text, result, fault):
    # The row's own record and the first updater's of a row that ran it twice.
    verdict = judged(tmp_path / "row", "auto-headless", report=healthy_report(), out=text)
    record = [f for f in verdict.failed() if "record ends in" in f]
    assert (record == []) == (result is not None), record

    run, folder = one_row_run(tmp_path / "rerun", "rerun-after-kill", healthy_report())
    (folder / "first").mkdir()
    (folder / "first" / "updater.out").write_text(text)
    first = checked(run, "rerun-after-kill", "first-run-record", "result: success")
    assert (first.failed() == []) == (result is not None), first.text()
    if fault is not None:
        assert any(fault in f for f in record), record
        assert fault in first.failed()[0]


@pytest.mark.parametrize(
    "ports, listed",
    [
        (["Midi Through Port-0", "VirMIDI 1-0", "VirMIDI 1-1", "VirMIDI 1-2", "VirMIDI 1-3"], True),
        (["Midi Through Port-0"], False),
        (["VirMIDI 1-0", "VirMIDI 1-1"], False),
        ([], False),
    ],
    ids=["both", "midi-through-only", "virmidi-only", "none"],
)
def test_other_pairs_listed_needs_midi_through_and_virmidi(tmp_path, ports, listed):
    run, _ = one_row_run(tmp_path, "no-pedal", {}, updater_exit=255, out="10.0 s: result: failure: no pedal\n")
    clients = "".join(f"client {20 + i}: 'client {i}' [type=kernel]\n    0 '{port}'\n" for i, port in enumerate(ports))
    (run.dir / "ports.txt").write_text(clients)
    assert (checked(run, "no-pedal", "other-pairs-listed").failed() == []) == listed


@pytest.mark.parametrize(
    "check, requests, replies, passes",
    [
        ("revision-asked", 1, 1, True),
        # Asked, and never answered (a pedal that answers only a later request).
        ("revision-asked", 1, 0, True),
        ("revision-asked", 0, 0, False),
        # Replies the updater never asked for are no request.
        ("revision-asked", 0, 1, False),
        ("revision-asked-again", 2, 2, True),
        ("revision-asked-again", 2, 1, True),
        ("revision-asked-again", 1, 2, False),
    ],
)
def test_a_revision_asked_for_is_a_request_at_the_pedal(tmp_path, check, requests, replies, passes):
    report = healthy_report(revisionRequests=requests, revisionReplies=replies)
    run, _ = one_row_run(tmp_path, "wrong-revision", report)
    assert (checked(run, "wrong-revision", check).failed() == []) == passes


@pytest.mark.parametrize(
    "auto, passes, words",
    [
        ({"maxRssKiB": 12000}, True, "as in auto (12000 KiB"),
        ({"maxRssKiB": 8000}, False, "as in auto (8000 KiB"),
        # No reference in the run: never a silent pass.
        (None, False, "no auto row with results in this run"),
        ("no-usage", False, "auto's peak RSS was not measured"),
    ],
    ids=["within", "above", "no-auto-row", "auto-unmeasured"],
)
def test_peak_rss_fails_without_its_reference(tmp_path, auto, passes, words):
    run_dir = tmp_path / "run"
    write_row(run_dir / "reply-flood", report=healthy_report(unaskedReplies=12000))
    rows = ["reply-flood"]
    if auto is not None:
        write_row(run_dir / "auto", report=healthy_report())
        usage = run_dir / "auto" / "updater.rusage.json"
        if auto == "no-usage":
            usage.unlink()
        else:
            usage.write_text(json.dumps(dict(userS=1, systemS=1, **auto)))
        rows.insert(0, "auto")
    (run_dir / "manifest.json").write_text(json.dumps({"rows": rows}))
    verdict = checked(Run(run_dir), "reply-flood", "peak-rss-as-auto")
    assert (verdict.failed() == []) == passes
    assert any(words in d for d, _ in verdict.checks), verdict.text()


@pytest.mark.parametrize(
    "window_id, passes",
    [
        ("", True),
        ("0x1a00007\n", False),
        # The look for a window was never made: nothing says there was none.
        (None, False),
    ],
    ids=["looked-none", "looked-one", "never-looked"],
)
def test_no_window_needs_the_look_for_one(tmp_path, window_id, passes):
    run, folder = one_row_run(tmp_path, "auto-headless", healthy_report())
    if window_id is not None:
        (folder / "window.id").write_text(window_id)
    assert (checked(run, "auto-headless", "no-window").failed() == []) == passes


NO_SEQUENCER = "no MIDI service (/dev/snd/seq: missing; is the snd-seq kernel module loaded?)"


@pytest.mark.parametrize(
    "out, err, passes",
    [
        (f"0.002 s: result: failure: {NO_SEQUENCER}\n", "ALSA lib seq_hw.c:466: open failed\nN" + NO_SEQUENCER[1:] + "\n", True),
        # The record says why and stderr does not, or says something else.
        (f"0.002 s: result: failure: {NO_SEQUENCER}\n", "ALSA lib seq_hw.c:466: open failed\n", False),
        (f"0.002 s: result: failure: {NO_SEQUENCER}\n", "No pedal\n", False),
        (f"0.002 s: result: failure: {NO_SEQUENCER}\n", None, False),
        # No reason in the record: nothing stderr could repeat.
        ("", "No MIDI service\n", False),
    ],
    ids=["said", "not-said", "other-words", "no-stderr", "no-record"],
)
def test_says_why_on_stderr_repeats_the_records_reason(tmp_path, out, err, passes):
    run, folder = one_row_run(tmp_path, "no-midi-service", healthy_report(), updater_exit=255, out=out)
    if err is not None:
        (folder / "updater.err").write_text(err)
    assert (checked(run, "no-midi-service", "says-why-on-stderr").failed() == []) == passes


@pytest.mark.parametrize("sent, passes", [("1090.2\n", True), ("1090.7\n", False), (None, False)],
                         ids=["before-the-end", "after-the-end", "never-sent"])
def test_signalled_while_running_needs_the_signal_before_the_end(tmp_path, sent, passes):
    # write_row ends the updater at 1090.5.
    run, folder = one_row_run(tmp_path, "auto-headless", healthy_report())
    if sent is not None:
        (folder / "signal.sent").write_text(sent)
    assert (checked(run, "auto-headless", "signalled-while-running").failed() == []) == passes


def test_every_check_is_named_for_what_it_checks():
    unnamed = sorted(name for name, function in CHECKS.items() if function.__name__ != "check_" + name.replace("-", "_"))
    assert unnamed == []


def test_a_failed_check_is_reported_by_its_registered_name_and_its_words(tmp_path):
    verdict = judged(tmp_path, "auto", report=healthy_report(lost=1))
    words = "540 image messages, 538 blocks accepted, no sequence or checksum errors, nothing lost (540/538/0/0/1)"
    assert verdict.failed() == [words]
    named = f"{words}  [flashed-intact]"
    assert verdict.failures() == [named]
    text = verdict.text().splitlines()
    assert f"  FAIL  {named}" in text
    assert [line for line in text if line.startswith("  ok    median data gap") and line.endswith("  [paced-100]")], text
    # The row's own expectations are no named check.
    assert "  ok    updater exit code 0" in text


def test_a_judged_row_that_fails_names_its_check_in_pytests_output_and_the_report(tmp_path):
    run, _ = one_row_run(tmp_path, "auto", healthy_report(lost=1))
    done = subprocess.run(
        [sys.executable, "-m", "pytest", str(HERE / "test_scenarios.py"), "-p", "no:cacheprovider", "-q",
         "--e2e-judge", str(run.dir), "-k", "auto"],
        cwd=HERE.parents[1], capture_output=True, text=True, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"),
    )
    assert done.returncode != 0, done.stdout[-2000:]
    named = "nothing lost (540/538/0/0/1)  [flashed-intact]"
    lines = done.stdout.splitlines()
    listed = next(i for i, line in enumerate(lines) if line.endswith("failed checks:"))
    assert lines[listed + 1].endswith(named), done.stdout[-2000:]
    (report,) = run.dir.glob("report-judged-*.txt")
    assert f"FAIL  540 image messages, 538 blocks accepted, no sequence or checksum errors, {named}" in report.read_text()
