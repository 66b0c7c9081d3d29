"""The end-to-end harness itself, without the guest: the scenario table's
consistency, the judging helpers on made-up results, and the guest runner
driving stand-in programs for the pedal and the updater on this machine.

    python3 -m pytest tests/e2e/test_harness.py     (ctest: e2e_harness)
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import checks
import guest_runner
import pedal_events
from checks import gaps_ahead_of_pace, judge, rss_growth_after
from guests import WINE_SESSION_S, is_windows, share_out
from results import RowResult, Run
from scenarios import (BY_NAME, IMAGE_REVISION, ROWS, Pedal, Scenario, Updater, markdown_table, mark, rerun_updater, wait_pedal,
                       wait_search_end)
from test_scenarios import Context

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]

#------------------------------------------------------------------------------
# The table


def test_row_names_are_unique_and_selectable():
    names = [r.name for r in ROWS]
    assert len(names) == len(set(names))
    assert all(re.fullmatch(r"[a-z][a-z0-9-]*", n) for n in names)


def collected_rows(*selection, environ=None, listed_only=False):
    listed = subprocess.run(
        [sys.executable, "-m", "pytest", str(HERE / "test_scenarios.py"), "-p", "no:cacheprovider", "--collect-only", "-q", *selection],
        cwd=ROOT,
        capture_output=True,
        text=True,
        env=dict(environ if environ is not None else os.environ, PYTHONDONTWRITEBYTECODE="1"),
    )
    if listed_only:
        return listed
    return sorted(re.findall(r"test_scenario\[([a-z0-9-]+)\]", listed.stdout))


def scenarios_names(*args, environ):
    return subprocess.run([sys.executable, "-B", str(HERE / "scenarios.py"), "--names", *args], capture_output=True,
                          text=True, env=environ)


# scripts/test-e2e builds for the rows scenarios.py names and hands pytest the
# same choice: the two must be one set, ROVA_E2E_WINDOWS=0 included.
@pytest.mark.parametrize("which, windows, expected", [
    ("default", None, sorted(r.name for r in ROWS)),
    ("default", "1", sorted(r.name for r in ROWS)),
    ("default", "0", sorted(r.name for r in ROWS if "windows" not in r.markers)),
    ("quick", "0", sorted(r.name for r in ROWS if "quick" in r.markers)),
    ("windows", None, sorted(r.name for r in ROWS if r.name.startswith("windows-"))),
    ("all", "0", sorted(r.name for r in ROWS)),
])
def test_the_script_and_the_session_choose_the_same_rows(which, windows, expected):
    environ = {k: v for k, v in os.environ.items() if k != "ROVA_E2E_WINDOWS"}
    if windows is not None:
        environ["ROVA_E2E_WINDOWS"] = windows
    named = scenarios_names(which, environ=environ)
    assert named.returncode == 0, named.stderr
    assert sorted(named.stdout.split()) == expected
    assert collected_rows("--e2e-rows", which, environ=environ) == expected
    if which == "default":
        assert collected_rows(environ=environ) == expected


@pytest.mark.parametrize("only", ["auto,nope", "nope", ","])
def test_a_name_that_is_no_row_is_refused_by_the_script_and_the_session(only):
    named = scenarios_names("only", only, environ=dict(os.environ))
    assert named.returncode == 2 and "no row" in named.stderr
    listed = collected_rows("--e2e-only", only, listed_only=True)
    assert listed.returncode != 0 and "no row" in listed.stdout + listed.stderr


def test_only_names_its_rows_in_its_order_whatever_the_windows_setting():
    environ = dict(os.environ, ROVA_E2E_WINDOWS="0")
    assert scenarios_names("only", "windows-auto,auto", environ=environ).stdout.split() == ["windows-auto", "auto"]
    assert collected_rows("--e2e-only", "windows-auto,auto", environ=environ) == ["auto", "windows-auto"]


@pytest.mark.parametrize(
    "selection, rows",
    [
        # A row's whole name is that row alone, though it is part of another's.
        (("-k", "usb-auto"), ["usb-auto"]),
        (("-k", "auto"), ["auto"]),
        # Part of names only: every row it is part of.
        (("-k", "revision"), ["auto-revision-unreadable", "wrong-revision"]),
        (("-k", "windows-usb-auto"), ["windows-usb-auto"]),
        (("-k", "usb-auto or auto-sigterm"), ["auto-sigterm", "usb-auto", "windows-usb-auto"]),
        (("-m", "quick"), sorted(r.name for r in ROWS if "quick" in r.markers)),
        (("-m", "usb and not windows"), sorted([r.name for r in ROWS if r.name.startswith("usb-")]
                                               + ["rerun-after-unplug", "two-usb-pedals", "two-usb-pedals-first-never-back"])),
        (("--e2e-only", "auto,no-pedal"), ["auto", "no-pedal"]),
        ((), sorted(r.name for r in ROWS)),
        (("-m", "slow and not usb and not windows"),
         sorted(r.name for r in ROWS if r.markers == ("slow",))),
        (("--e2e-only", "interactive-never-back"), ["interactive-never-back"]),
        (("-k", "interactive-never-back"), ["interactive-never-back"]),
    ],
)
def test_rows_are_chosen_by_name_and_marker(selection, rows):
    assert collected_rows(*selection) == rows


def test_every_named_check_exists():
    for row in ROWS:
        for check in row.checks:
            name = check if isinstance(check, str) else check[0]
            assert name in checks.CHECKS, f"{row.name}: no check {name}"


def test_every_step_has_a_handler_in_the_guest_runner():
    for row in ROWS:
        for step in row.before + row.steps:
            assert hasattr(guest_runner.Row, "do_" + step["do"].replace("-", "_")), f"{row.name}: {step['do']}"
            if step["do"] == "wait-pedal":
                assert step["event"] in pedal_events.WAITS, f"{row.name}: {step['event']}"
                assert step.get("after", "ports-up") in pedal_events.WAITS, f"{row.name}: {step['after']}"


def test_every_marker_is_registered():
    ini = (HERE / "pytest.ini").read_text()
    registered = set(re.findall(r"^\s+(\w+):", ini, re.M))
    for row in ROWS:
        assert set(row.markers) <= registered, row.name


def test_the_testing_docs_table_is_the_rows():
    testing = (ROOT / "docs" / "testing.md").read_text()
    assert markdown_table() in testing, "docs/testing.md's scenario table differs: python3 tests/e2e/scenarios.py --markdown"


def test_rows_that_flash_expect_a_pedal_and_rows_that_judge_the_exit_have_an_updater():
    for row in ROWS:
        if row.expect.pedal_exit is not None:
            assert row.pedal is not None, row.name
        if row.expect.exit is not None or row.expect.record is not None:
            assert row.updater is not None, row.name


def test_a_second_pedal_stands_beside_a_first_of_its_kind():
    # Virtual ports beside virtual ports, or USB on the guest's second device
    # controller: the pedal program takes the first one that is free.
    for row in ROWS:
        if row.second_pedal is not None:
            assert row.pedal is not None, row.name
            assert row.pedal.transport == row.second_pedal.transport, row.name


def test_two_pedals_puts_a_pedal_that_would_pass_for_the_flashed_one_beside_one_that_never_comes_back():
    plan = BY_NAME["two-pedals"].plan()
    assert plan["pedal"]["options"] == ("--never-back",)
    second = list(plan["second_pedal"]["options"])
    assert "--not-in-boot" in second
    assert second[second.index("--holds-revision") + 1] == str(IMAGE_REVISION)
    assert plan["expect"]["exit"] == 255
    assert plan["expect"]["record"] == "result: failure: more than one pedal answers"


#------------------------------------------------------------------------------
# Judging helpers

STEADY = [100] * 537


@pytest.mark.parametrize(
    "gaps, pace, early",
    [
        (STEADY, 100, 0),
        # One message sent 30 ms after the one before: ahead of the pace.
        ([100] * 10 + [30] + [100] * 10, 100, 1),
        # A hold-up of 400 ms, then three queued messages back to back: the
        # long gap and the burst span four paces, as they should.
        ([100] * 10 + [400, 1, 1, 1] + [100] * 10, 100, 0),
        # The same burst without the hold-up before it: three too soon.
        ([100] * 10 + [100, 1, 1, 1] + [100] * 10, 100, 3),
        # A burst at the very start has nothing before it to explain it.
        ([1, 1] + [100] * 10, 100, 2),
        # At 125 ms a 100 ms gap is not short, and a 500 ms hold-up covers a
        # burst of three.
        ([125] * 5 + [500, 2, 2, 2] + [125] * 5, 125, 0),
        ([], 100, None),
    ],
)
def test_gaps_ahead_of_pace(gaps, pace, early):
    assert gaps_ahead_of_pace(gaps, pace) == early


@pytest.mark.parametrize(
    "samples, growth",
    [
        ([(1, 9000), (31, 12000), (40, 12100), (50, 12050)], 100),
        ([(1, 9000), (31, 12000), (40, 14000)], 2000),
        ([(1, 9000), (20, 9500)], None),
    ],
)
def test_rss_growth_after(samples, growth):
    assert rss_growth_after(samples, 30) == growth


def healthy_report(**changes):
    report = {
        "result": "ok", "exitCode": 0, "flashed": True, "revision": 268578817, "imageMatches": True,
        "imageMessages": 540, "blocksAccepted": 538, "sequenceErrors": 0, "checksumErrors": 0, "lost": 0,
        "dataMessages": 538, "identifyRequests": 2, "revisionRequests": 1, "revisionReplies": 1,
        "gaps": 537, "gapMinMs": 100, "gapMedianMs": 100.0, "gapMaxMs": 100, "gapsBelow50Ms": 0,
        "transferMs": 53700, "eraseToFinishMs": 73900, "finishToRevisionRequestMs": 6000, "dataGapsMs": STEADY,
    }
    report.update(changes)
    return report


def write_row(folder, report, updater_exit=0, pedal_exit=0, completed=True, error=None, out="90.100 s: result: success\n"):
    folder.mkdir(parents=True)
    (folder / "pedal.json").write_text(json.dumps(report))
    (folder / "pedal.exit").write_text(f"{pedal_exit}\n")
    (folder / "updater.exit").write_text(f"{updater_exit}\n")
    (folder / "updater.start").write_text("1000.0\n")
    (folder / "updater.end").write_text("1090.5\n")
    (folder / "updater.out").write_text(out)
    (folder / "updater.rusage.json").write_text(json.dumps({"userS": 3.5, "systemS": 9.5, "maxRssKiB": 15000}))
    (folder / "row.json").write_text(json.dumps({"completed": completed, "error": error}))


# The build's schedule file, as rova_product_schedule writes it (its one
# figure the checks read).
SCHEDULE = "ROVA_SCHEDULE_ERASE_POLL_MS=500\nROVA_SCHEDULE_ERASE_WAIT_MS=20000\n"


def judged(tmp_path, name, schedule=SCHEDULE, **row):
    run_dir = tmp_path / "run"
    write_row(run_dir / name, **row)
    if schedule is not None:
        (run_dir / "product-schedule.sh").write_text(schedule)
    (run_dir / "manifest.json").write_text(json.dumps({"rows": [name]}))
    (run_dir / "guest.exit").write_text("0\n")
    run = Run(run_dir)
    return judge(BY_NAME[name], run.row(name), Context(run, BY_NAME[name]))


@pytest.mark.parametrize(
    "schedule, figure",
    [
        # 73.9 s against 20 s + 538 x 100 ms
        (SCHEDULE, "against a fixed 73.8 s (20 s + 538 x 100 ms): ratio 1.001"),
        # the build's erase wait, not a copy of it: 10 s + 538 x 100 ms
        ("ROVA_SCHEDULE_ERASE_WAIT_MS=10000\n", "against a fixed 63.8 s (10 s + 538 x 100 ms): ratio 1.158"),
        (None, "no product-schedule.sh: the run's time is not set against the updater's schedule"),
    ],
    ids=["the-build-s-schedule", "another-erase-wait", "no-schedule-file"],
)
def test_a_healthy_auto_row_passes_and_prints_its_figures(tmp_path, schedule, figure):
    verdict = judged(tmp_path, "auto", schedule=schedule, report=healthy_report())
    assert verdict.failed() == []
    figures = "\n".join(verdict.lines)
    assert figure in figures
    assert "CPU 13.0 s (user 3.5, system 9.5)" in figures


def test_the_start_up_figure_is_read_from_the_pedals_events(tmp_path):
    # Ports up at 1.0 s of the pedal's clock, seen at 999.0; the updater
    # started at 1000.0 and its first identify request came at 3.5 s.
    run_dir = tmp_path / "run"
    d = run_dir / "auto"
    write_row(d, report=healthy_report())
    (d / "pedal.up").write_text("999.0\n")
    (d / "pedal.events").write_text("\n".join([
        '{"event": "ports-up", "name": "Rova38 boot", "input": "128-0", "output": "128-1", "atMs": 1000}',
        '{"event": "identify", "answered": true, "requests": 1, "received": 1, "atMs": 3500}',
        '{"event": "ident',
        '{"event": "identify", "answered": true, "requests": 2, "received": 2, "atMs": 9000}',
    ]) + "\n")
    (run_dir / "manifest.json").write_text(json.dumps({"rows": ["auto"]}))
    (run_dir / "guest.exit").write_text("0\n")
    run = Run(run_dir)
    verdict = judge(BY_NAME["auto"], run.row("auto"), Context(run, BY_NAME["auto"]))
    assert "start-up: 1.5 s from the updater's start to the first identify request at the pedal" in verdict.lines
    assert run.row("auto").pedal_time("ports-up", name="Rova38 boot") == 1.0
    assert run.row("auto").pedal_time("ports-up", name="Rova38") is None


@pytest.mark.parametrize(
    "changes, failing",
    [
        ({"lost": 1}, "540 image messages"),
        ({"imageMatches": False}, "received the image file exactly"),
        ({"gapMedianMs": 112.0}, "median data gap"),
        ({"dataGapsMs": [100] * 100 + [20] + [100] * 436}, "ahead of the pace"),
    ],
)
def test_a_damaged_flash_fails_the_check_that_covers_it(tmp_path, changes, failing):
    verdict = judged(tmp_path, "auto", report=healthy_report(**changes))
    assert len(verdict.failed()) == 1
    assert failing in verdict.failed()[0]


@pytest.mark.parametrize(
    "decoys, failing",
    [
        ([(2, 0)] * 9, None),
        # the image went to a decoy's output: the cross product of equal names
        ([(2, 540)] + [(2, 0)] * 8, "no decoy got an erase or a data message (540/0/0/0/0/0/0/0/0)"),
        ([(2, 0)] * 8 + [(0, 0)], "every decoy was asked to identify (2/2/2/2/2/2/2/2/0)"),
        ([(2, 0)] * 3, "3 decoys beside the pedal (9)"),
        ([], "0 decoys beside the pedal (9)"),
    ],
    ids=["nine-asked-none-sent", "image-to-a-decoy", "a-decoy-never-asked", "too-few-decoys", "no-decoys"],
)
def test_decoys_of_the_pedals_name_are_asked_and_sent_nothing(tmp_path, decoys, failing):
    run_dir = tmp_path / "run"
    name = "ten-pairs-one-pedal"
    write_row(run_dir / name, report=healthy_report())
    for k, (asked, sent) in enumerate(decoys, start=1):
        d = run_dir / name / f"pedal.decoy-{k}"
        d.mkdir()
        (d / "pedal.json").write_text(json.dumps({"identifyRequests": asked, "imageMessages": sent}))
    (run_dir / "manifest.json").write_text(json.dumps({"rows": [name]}))
    (run_dir / "guest.exit").write_text("0\n")
    run = Run(run_dir)
    verdict = judge(BY_NAME[name], run.row(name), Context(run, BY_NAME[name]))
    failed = verdict.failed()
    if failing is None:
        assert failed == []
    else:
        assert failing in failed
        assert all("decoy" in line for line in failed), failed


def test_a_wrong_exit_code_and_record_fail(tmp_path):
    verdict = judged(
        tmp_path, "auto-headless", report=healthy_report(), updater_exit=255, out="9.000 s: result: failure: no pedal\n"
    )
    failed = "\n".join(verdict.failed())
    assert "updater exit code 0" in failed
    assert 'record ends in "result: success" (result: failure: no pedal)' in failed


TWO_LINES = "0.004 s: pedal found: Rova38 boot MIDI 1\n0.310 s: erasing\n"


@pytest.mark.parametrize(
    "taken, gone_at, failing",
    [
        (TWO_LINES, "1000.4\n", None),
        (TWO_LINES[:TWO_LINES.index("\n") + 1], "1000.4\n", "the reader had the record's first 2 lines (1)"),
        # a reader that never went proves nothing about a closed pipe
        (TWO_LINES, None, "the reader went before the updater ended"),
    ],
)
def test_a_reader_that_goes_early_is_judged_from_what_it_had_and_when_it_went(tmp_path, taken, gone_at, failing):
    run_dir = tmp_path / "run"
    d = run_dir / "auto-stdout-closed"
    # stdout went to the reader: the row's own file holds stderr alone
    write_row(d, report=healthy_report(), out="")
    (d / "reader.out").write_text(taken)
    if gone_at is not None:
        (d / "reader.closed").write_text(gone_at)
    (run_dir / "manifest.json").write_text(json.dumps({"rows": ["auto-stdout-closed"]}))
    (run_dir / "guest.exit").write_text("0\n")
    run = Run(run_dir)
    scenario = BY_NAME["auto-stdout-closed"]
    verdict = judge(scenario, run.row("auto-stdout-closed"), Context(run, scenario))
    assert verdict.failed() == ([] if failing is None else [failing])
    if failing is None:
        assert "reader gone after '0.310 s: erasing'; the updater ended 90.1 s later" in verdict.lines


NOT_FLASHED = {"result": "not-flashed", "exitCode": 3, "flashed": False, "revision": None, "imageMessages": 0,
               "erases": 0, "dataMessages": 0, "identifyRequests": 1, "revisionRequests": 0}


def not_flashed(**changes):
    return {**NOT_FLASHED, **changes}


@pytest.mark.parametrize(
    "first, second, second_exit, updater_exit, out, failing",
    [
        (not_flashed(), not_flashed(), 3, 255, "0.400 s: result: failure: more than one pedal answers\n", []),
        # The erase reached the pedal that would have been flashed.
        (not_flashed(imageMessages=1, erases=1), not_flashed(), 3, 255,
         "0.400 s: result: failure: more than one pedal answers\n", ["neither pedal got an erase or a data message (1/0)"]),
        # Something reached the second one, which takes no image.
        (not_flashed(), not_flashed(imageMessages=3, dataMessages=2), 3, 255,
         "0.400 s: result: failure: more than one pedal answers\n", ["neither pedal got an erase or a data message (0/3)"]),
        # The second pair was never asked: the refusal did not come from two answers.
        (not_flashed(), not_flashed(identifyRequests=0), 3, 255,
         "0.400 s: result: failure: more than one pedal answers\n", ["both pedals were asked to identify (1/0)"]),
        # The pedal in its application taken for the flashed one.
        (not_flashed(imageMessages=540, dataMessages=538, erases=1, identifyRequests=2), not_flashed(revisionRequests=1),
         3, 0, "90.100 s: result: success\n",
         ["updater exit code 255",
          'its record ends in "result: failure: more than one pedal answers" (result: success)',
          "neither pedal got an erase or a data message (540/0)"]),
        # The second pedal left no report or exit code.
        (not_flashed(), None, None, 255, "0.400 s: result: failure: more than one pedal answers\n",
         ["both pedals were asked to identify (1/None)", "neither pedal got an erase or a data message (0/None)",
          "the second pedal was not flashed (exit None, None)"]),
    ],
)
def test_two_pedals_is_judged_on_both_pedals_reports(tmp_path, first, second, second_exit, updater_exit, out, failing):
    run_dir = tmp_path / "run"
    d = run_dir / "two-pedals"
    write_row(d, report=first, updater_exit=updater_exit, pedal_exit=3, out=out)
    if second is not None:
        other = d / "pedal.second"
        other.mkdir()
        (other / "pedal.json").write_text(json.dumps(second))
        (other / "pedal.exit").write_text(f"{second_exit}\n")
    (run_dir / "manifest.json").write_text(json.dumps({"rows": ["two-pedals"]}))
    (run_dir / "guest.exit").write_text("0\n")
    run = Run(run_dir)
    scenario = BY_NAME["two-pedals"]
    verdict = judge(scenario, run.row("two-pedals"), Context(run, scenario))
    assert verdict.failed() == failing
    if second is not None:
        assert "second pedal: exit 3, not-flashed, identify requests" in "\n".join(verdict.lines)


def test_a_row_that_broke_off_fails_with_its_error(tmp_path):
    verdict = judged(
        tmp_path, "auto", report=healthy_report(), completed=False, error="Traceback ...\nRuntimeError: the pedal did not come up\n"
    )
    assert verdict.failed() == ["auto ran to its end (RuntimeError: the pedal did not come up)"]


def test_judging_a_run_again_keeps_its_own_report(tmp_path):
    run_dir = tmp_path / "run"
    write_row(run_dir / "auto", report=healthy_report())
    (run_dir / "manifest.json").write_text(json.dumps({"rows": ["auto"]}))
    (run_dir / "guest.exit").write_text("0\n")
    (run_dir / "report.txt").write_text("the run's own report\n")
    done = subprocess.run(
        [sys.executable, "-m", "pytest", str(HERE / "test_scenarios.py"), "-p", "no:cacheprovider", "-q", "--e2e-judge", str(run_dir)],
        cwd=ROOT, capture_output=True, text=True, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"),
    )
    assert done.returncode == 0, done.stdout[-2000:]
    assert (run_dir / "report.txt").read_text() == "the run's own report\n"
    again = list(run_dir.glob("report-judged-*.txt"))
    assert len(again) == 1 and "ok    pedal flashed with 268578817" in again[0].read_text()


@pytest.mark.parametrize(
    "answers, span, longest",
    [
        # Between two answers.
        ([1.0, 1.1, 2.6, 2.7], None, (1.5, 1.1, 2.6)),
        # From the start to the first answer, and from the last to the end.
        ([3.0, 3.1], None, (2.0, 1.0, 3.0)),
        ([1.1, 1.2], None, (2.8, 1.2, 4.0)),
        # No answer at all: the whole window.
        ([], None, (3.0, 1.0, 4.0)),
        # Cut to a span: the silence that runs into it counts from its start.
        ([1.0, 1.1, 2.6, 2.7], (2.0, 4.0), (1.3, 2.7, 4.0)),
        ([1.0, 1.1, 2.6, 2.7], (1.5, 2.0), (0.5, 1.5, 2.0)),
    ],
)
def test_the_longest_silence_of_a_window(answers, span, longest):
    low, high = span or (None, None)
    got = checks.longest_silence(answers, 1.0, 4.0, low, high)
    assert got == pytest.approx(longest)


def test_an_empty_span_has_no_silence():
    assert checks.longest_silence([1.5], 1.0, 4.0, 4.5, 5.0) is None


def never_back_row(tmp_path, answers, ended_by="window-gone", question=True):
    """A made-up interactive-never-back folder: updater 1000.0 to 1090.5 s,
    clicked at 1010, the last message at 1080, the close at 1089."""
    run_dir = tmp_path / "run"
    folder = run_dir / "interactive-never-back"
    write_row(folder, healthy_report(revisionRequests=0, revisionReplies=0), updater_exit=255, out="")
    marks = {"clicked.1": 1010.0, "finish.at": 1080.0, "close.at": 1089.0, "ended.at": 1089.2}
    if question:
        marks.update({"question.at": 1089.4, "answered.at": 1089.6})
    for name, at in marks.items():
        (folder / name).write_text(f"{at}\n")
    (folder / "window-answers.json").write_text(
        json.dumps(
            {"startedAt": 1001.0, "endedAt": 1090.5, "endedBy": ended_by, "positionsSent": len(answers),
             "answers": len(answers), "answeredAt": answers}
        )
    )
    (run_dir / "manifest.json").write_text(json.dumps({"rows": ["interactive-never-back"]}))
    (run_dir / "guest.exit").write_text("0\n")
    run = Run(run_dir)
    row = BY_NAME["interactive-never-back"]
    return judge(row, run.row("interactive-never-back"), Context(run, row))


EVERY_TENTH = [1001.0 + i / 10 for i in range(895)]


def test_a_window_that_answered_throughout_passes_with_its_figures(tmp_path):
    verdict = never_back_row(tmp_path, EVERY_TENTH)
    assert verdict.failed() == []
    figures = "\n".join(verdict.lines)
    assert "895 answers of 895 positions" in figures
    assert "reconnect: longest without an answer 0.100 s" in figures


@pytest.mark.parametrize(
    "answers, ended_by, question, failing",
    [
        # Blocked for 1.2 s in the reconnect.
        ([t for t in EVERY_TENTH if not 1083.0 < t < 1084.2], "window-gone", True, "never 1 s without an answer"),
        # Answers until the close, then none (a window that hung on its way out).
        ([t for t in EVERY_TENTH if t < 1089.0], "window-gone", True, "never 1 s without an answer"),
        # Stopped before the window went: not the whole of its life.
        (EVERY_TENTH, "signal", True, "ended by signal"),
        # The close never brought up its question.
        (EVERY_TENTH, "window-gone", False, "question within 3 s (none came"),
    ],
)
def test_a_window_that_stopped_answering_or_a_close_left_waiting_fails(tmp_path, answers, ended_by, question, failing):
    verdict = never_back_row(tmp_path, answers, ended_by, question)
    assert len(verdict.failed()) == 1, verdict.failed()
    assert failing in verdict.failed()[0]


def test_bash_harness_folders_are_read_too(tmp_path):
    folder = tmp_path / "old"
    folder.mkdir()
    (folder / "updater.exit").write_text("0\n")
    (folder / "updater.time").write_text(
        "\tUser time (seconds): 6.46\n\tSystem time (seconds): 23.72\n\tMaximum resident set size (kbytes): 17508\n"
    )
    result = RowResult(folder)
    assert result.ran_to_its_end()
    assert result.usage() == {"userS": 6.46, "systemS": 23.72, "maxRssKiB": 17508}


def write_windows_row(run_dir, name, report, updater_exit=0, pedal_exit=0):
    d = run_dir / name
    write_row(d, report=report, updater_exit=updater_exit, pedal_exit=pedal_exit)
    (d / "updater.rusage.json").unlink()
    (d / "updater.cpu").write_text("13.60 22.50\n")
    (d / "wine-services.before").write_text("1.00 2.00\n")
    (d / "wine-services.after").write_text("10.00 16.50\n")
    (d / "updater.hwm").write_text("141312\n")
    (d / "ports.txt").write_text("client 20: 'f_midi' [type=kernel,card=1]\n    0 'f_midi          '\n"
                                 "client 24: 'Rova38 boot' [type=kernel,card=2]\n    0 'Rova38 boot MIDI 1'\n")
    return d


# windows-usb-auto is closed after data message 100: what the pedal had by then.
BROKEN_OFF = dict(
    result="not flashed", exitCode=3, flashed=False, revision=0, imageMatches=False, imageMessages=131,
    dataMessages=130, blocksAccepted=130, identifyRequests=1, revisionRequests=0, revisionReplies=0,
    gaps=129, dataGapsMs=[100] * 129, transferMs=12900, eraseToFinishMs=None, finishToRevisionRequestMs=None,
)


@pytest.mark.parametrize(
    "name, report, exits, failing",
    [
        ("windows-auto", healthy_report(), (0, 0), None),
        ("windows-usb-auto", healthy_report(**BROKEN_OFF), (255, 3), None),
        ("windows-usb-auto", healthy_report(**dict(BROKEN_OFF, sequenceErrors=1)), (255, 3), "arrived, every one accepted"),
        ("windows-usb-auto", healthy_report(**dict(BROKEN_OFF, dataMessages=60, blocksAccepted=60)), (255, 3),
         "arrived, every one accepted"),
        ("windows-usb-auto", healthy_report(**BROKEN_OFF), (255, 0), "pedal exit code 3"),
    ],
)
def test_a_windows_row_is_judged_from_its_control_groups_and_its_erasing_picture(
    tmp_path, monkeypatch, name, report, exits, failing
):
    run_dir = tmp_path / "run"
    d = write_windows_row(run_dir, name, report, *exits)
    (d / "close.at").write_text("1080.0\n")
    (d / "ended.at").write_text("1089.0\n")
    (run_dir / "manifest.json").write_text(json.dumps({"rows": [name]}))
    seen = {"erasing": "Device: Rova38 boot MIDI 1\nStatus: Erasing\n"}
    monkeypatch.setattr(RowResult, "window_text", lambda self, picture="final": seen.get(picture))
    run = Run(run_dir)
    scenario = BY_NAME[name]
    verdict = judge(scenario, run.row(name), Context(run, scenario))
    if failing is None:
        assert verdict.failed() == []
    else:
        assert len(verdict.failed()) == 1 and failing in verdict.failed()[0]
    assert any("CPU 36.1 s (user 13.6, system 22.5), wineserver and services meanwhile 23.5 s; peak RSS 138.0 MiB" in line
               for line in verdict.lines)

    seen["erasing"] = "Device: Not found\n"
    verdict = judge(scenario, run.row(name), Context(run, scenario))
    assert [f for f in verdict.failed() if "device line" in f]


# A row that ran the updater twice: the cut-off attempt, then the whole one.
CUT_OFF = {"imageMessages": 201, "dataMessages": 200, "blocksAccepted": 200, "flashed": False,
           "revision": 268578560, "ending": "ports gone", "imageMatches": False}
WHOLE = {"imageMessages": 540, "dataMessages": 538, "blocksAccepted": 538, "flashed": True,
         "revision": 268578817, "ending": "flashed", "imageMatches": True}


def rerun_report(attempts):
    return healthy_report(imageMessages=741, dataMessages=738, attempts=len(attempts), attemptList=attempts)


@pytest.mark.parametrize(
    "attempts, first_exit, first_record, failing",
    [
        ([CUT_OFF, WHOLE], 255, "result: failure: link lost during the transfer", []),
        # The first run's own verdict is its own.
        ([CUT_OFF, WHOLE], 255, "result: failure: pedal did not come back", ["first updater's record"]),
        ([CUT_OFF, WHOLE], 0, "result: failure: link lost during the transfer", ["first updater's exit code 255"]),
        # A flash from the first attempt, or no second attempt at all.
        ([dict(CUT_OFF, flashed=True), WHOLE], 255, "result: failure: link lost during the transfer", ["two attempts"]),
        ([WHOLE], 255, "result: failure: link lost during the transfer", ["two attempts", "second attempt flashed"]),
        # The cable out later than asked, or the second image not the file.
        ([dict(CUT_OFF, dataMessages=230), WHOLE], 255, "result: failure: link lost during the transfer", ["two attempts"]),
        ([CUT_OFF, dict(WHOLE, imageMatches=False)], 255, "result: failure: link lost during the transfer",
         ["second attempt flashed"]),
    ],
)
def test_a_rerun_row_is_judged_on_both_runs_and_both_attempts(tmp_path, attempts, first_exit, first_record, failing):
    run_dir = tmp_path / "run"
    d = run_dir / "rerun-after-unplug"
    write_row(d, report=rerun_report(attempts))
    (d / "ports.txt").write_text("client 20: 'f_midi' [type=kernel,card=1]\n    0 'f_midi          '\n"
                                 "client 24: 'Rova38 boot' [type=kernel,card=2]\n    0 'Rova38 boot MIDI 1'\n")
    first = d / "first"
    first.mkdir()
    (first / "updater.exit").write_text(f"{first_exit}\n")
    (first / "updater.start").write_text("900.0\n")
    (first / "unplugged.at").write_text("940.0\n")
    (first / "updater.end").write_text("978.5\n")
    (first / "updater.out").write_text(f"78.500 s: {first_record}\n")
    (run_dir / "manifest.json").write_text(json.dumps({"rows": ["rerun-after-unplug"]}))
    run = Run(run_dir)
    scenario = BY_NAME["rerun-after-unplug"]
    verdict = judge(scenario, run.row("rerun-after-unplug"), Context(run, scenario))
    failed = verdict.failed()
    assert len(failed) == len(failing), failed
    for words, check in zip(failing, failed):
        assert words in check
    assert "first updater: exit %d after 78.5 s; %s" % (first_exit, first_record) in verdict.lines


LAYOUT = """\
ROVA_VIEW_CONTENT="650 270"
ROVA_VIEW_DESCRIPTION="10 15 630 50"
ROVA_VIEW_STATUS="10 95 630 30"
ROVA_VIEW_UPDATE_BUTTON_CENTRE="593 180"
ROVA_VIEW_PROGRESS_BAR="10 165 536 30"
"""


@pytest.mark.skipif(shutil.which("convert") is None, reason="needs ImageMagick's convert")
@pytest.mark.parametrize("filled_to, full", [(545, True), (300, False)])
def test_the_bar_is_sampled_where_the_layout_puts_it(tmp_path, filled_to, full):
    run_dir = tmp_path / "run"
    d = run_dir / "interactive"
    write_row(d, report=healthy_report())
    (run_dir / "view-layout.sh").write_text(LAYOUT)
    (run_dir / "manifest.json").write_text(json.dumps({"rows": ["interactive"]}))
    subprocess.run(
        ["convert", "-size", "650x270", "xc:#202020", "-fill", "#2A657B",
         "-draw", f"rectangle 10,165 {filled_to},194", f"xwd:{d / 'final.xwd'}"],
        check=True,
    )
    run = Run(run_dir)
    scenario = BY_NAME["interactive"]
    verdict = checks.Verdict("interactive")
    checks.CHECKS["bar-full-teal"](verdict, run.row("interactive"), Context(run, scenario), None)
    assert (verdict.failed() == []) == full


def test_peak_rss_is_held_to_auto_of_the_same_run_only(tmp_path):
    run_dir = tmp_path / "run"
    flood = healthy_report(unaskedReplies=12000)
    write_row(run_dir / "reply-flood", report=flood)
    (run_dir / "reply-flood" / "rss.txt").write_text("31.0 15000\n60.0 15100\n")
    (run_dir / "manifest.json").write_text(json.dumps({"rows": ["reply-flood"]}))
    run = Run(run_dir)
    scenario = BY_NAME["reply-flood"]
    alone = judge(scenario, run.row("reply-flood"), Context(run, scenario))
    assert alone.failed() == ["peak RSS as in auto: no auto row with results in this run to hold it to (run auto with it)"]

    write_row(run_dir / "auto", report=healthy_report())
    (run_dir / "auto" / "updater.rusage.json").write_text(json.dumps({"userS": 1, "systemS": 1, "maxRssKiB": 8000}))
    (run_dir / "manifest.json").write_text(json.dumps({"rows": ["auto", "reply-flood"]}))
    run = Run(run_dir)
    beside_auto = judge(scenario, run.row("reply-flood"), Context(run, scenario))
    assert [f for f in beside_auto.failed() if "peak RSS" in f], "15000 KiB is more than 8000 + 6144"


#------------------------------------------------------------------------------
# The rows shared out between guests booted side by side


def est(name, seconds, build="linux"):
    return Scenario(name, "-", "-", (), updater=Updater(build=build), guest_s=seconds)


@pytest.mark.parametrize(
    "rows, count, expected",
    [
        # The longest first, each to the guest with the least so far.
        ([est("a", 100), est("b", 60), est("c", 50), est("d", 10)], 2, [("a", "d"), ("b", "c")]),
        # The Windows rows go together, with their Wine session's start.
        (
            [est("w1", 30, "windows"), est("a", 100), est("w2", 30, "windows"), est("b", 40)],
            2,
            [("w1", "w2"), ("a", "b")],
        ),
        # More guests than rows: none left empty.
        ([est("a", 10), est("b", 20)], 3, [("b",), ("a",)]),
        # One guest: every row in the table's order.
        ([est("b", 10), est("a", 90)], 1, [("b", "a")]),
    ],
    ids=["longest-first", "windows-together", "no-empty-guest", "one-guest"],
)
def test_rows_are_shared_out_between_guests(rows, count, expected):
    guests = share_out(rows, count)
    assert [g.rows for g in guests] == expected
    assert [g.name for g in guests] == [f"guest-{i + 1}" for i in range(len(expected))]
    by_name = {r.name: r for r in rows}
    for g in guests:
        windows = [n for n in g.rows if is_windows(by_name[n])]
        assert g.seconds == sum(by_name[n].guest_s for n in g.rows) + (WINE_SESSION_S if windows else 0)


@pytest.mark.parametrize("count", [2, 3])
def test_the_real_rows_each_run_once_in_shares_of_about_equal_time(count):
    guests = share_out(ROWS, count)
    ran = [n for g in guests for n in g.rows]
    assert sorted(ran) == sorted(r.name for r in ROWS)
    table = [r.name for r in ROWS]
    for g in guests:
        assert list(g.rows) == sorted(g.rows, key=table.index)
    windows = {g.name for g in guests for n in g.rows if "windows" in BY_NAME[n].markers}
    assert len(windows) == 1
    # No guest waits on another for longer than the longest row takes.
    longest = max(max(r.guest_s for r in ROWS), WINE_SESSION_S)
    assert max(g.seconds for g in guests) - min(g.seconds for g in guests) <= longest


def test_share_out_needs_a_guest():
    with pytest.raises(ValueError):
        share_out(ROWS, 0)


def two_guest_run(tmp_path, guest_exits, outputs=None):
    """A run of auto (guest-1) and no-pedal, auto-sigterm (guest-2), auto's
    folder that of a healthy flash and the others left without results;
    GUEST_EXITS is each guest's guest.exit (None: none written)."""
    run_dir = tmp_path / "run"
    guests = [{"name": "guest-1", "rows": ["auto"]}, {"name": "guest-2", "rows": ["no-pedal", "auto-sigterm"]}]
    for g, status in zip(guests, guest_exits):
        folder = run_dir / g["name"]
        (folder / ".guest").mkdir(parents=True)
        (folder / "ports.txt").write_text(f"client 14: 'Midi Through' [type=kernel]\n    0 '{g['name']} port'\n")
        if status is not None:
            (folder / "guest.exit").write_text(f"{status}\n")
        if status == 0:
            (folder / ".guest" / "exit").write_text("0\n")
        if status == 124:
            (folder / ".guest" / "started").write_text("1.0\n")
            (folder / ".guest" / "output").write_text((outputs or {}).get(g["name"], ""))
    write_row(run_dir / "auto", report=healthy_report())
    (run_dir / "manifest.json").write_text(json.dumps({"rows": ["auto", "no-pedal", "auto-sigterm"], "guests": guests}))
    return Run(run_dir)


def test_each_row_is_judged_from_its_own_folder_whichever_guest_ran_it(tmp_path):
    run = two_guest_run(tmp_path, [0, 0])
    assert run.guest_failure() is None
    verdict = judge(BY_NAME["auto"], run.row("auto"), Context(run, BY_NAME["auto"]))
    assert verdict.failed() == []
    # Each row sees the ports of the guest it ran in.
    assert "guest-1 port" in run.port_names("auto")
    assert "guest-2 port" in run.port_names("no-pedal")


def test_a_guest_that_fails_names_its_rows_and_fails_only_them(tmp_path):
    run = two_guest_run(tmp_path, [0, 124], {"guest-2": "e2e: no-pedal: done in 20.0 s\ne2e: auto-sigterm: setting up\n"})
    failure = run.guest_failure()
    assert failure == (
        "guest-2 (no-pedal, auto-sigterm): the guest's time limit ran out during the run (last step: auto-sigterm: setting up)"
    )
    assert run.guest_failure("auto") is None
    assert judge(BY_NAME["auto"], run.row("auto"), Context(run, BY_NAME["auto"])).failed() == []
    sigterm = judge(BY_NAME["auto-sigterm"], run.row("auto-sigterm"), Context(run, BY_NAME["auto-sigterm"]))
    assert sigterm.failed() == ["auto-sigterm ran to its end (guest-2 (no-pedal, auto-sigterm): the guest's time limit "
                                "ran out during the run (last step: auto-sigterm: setting up))"]


def test_a_guest_that_left_no_exit_code_is_named(tmp_path):
    run = two_guest_run(tmp_path, [None, 0])
    assert run.guest_failure() == "guest-1 (auto): the guest left no exit code"


#------------------------------------------------------------------------------
# The guest runner, with stand-ins for the pedal and the updater

# What every stand-in pedal starts with: its options, and tell(), which
# writes an event as rova38_pedal does (its text on stdout, its JSON line to
# --events).
PEDAL_HEAD = """\
#!/usr/bin/python3
import json, signal, sys, time
args = sys.argv[1:]
report = args[args.index("--report") + 1]
events = open(args[args.index("--events") + 1], "w")
def tell(at_ms, text, event, **fields):
    print(f"{at_ms / 1000:8.3f} s  {text}", flush=True)
    events.write(json.dumps({"event": event, **fields, "atMs": at_ms}) + "\\n")
    events.flush()
"""

# Tells its ports, then a refused finish after --refuse-after S and a finish
# after --finish-after S; its report on SIGTERM.
FAKE_PEDAL = PEDAL_HEAD + """\
def stop(*_):
    json.dump({"result": "not-flashed", "imageMessages": 0, "args": args}, open(report, "w"))
    sys.exit(3)
signal.signal(signal.SIGTERM, stop)
tell(1, 'ports "Rova38 boot" up (input 128-0, output 128-1)', "ports-up", name="Rova38 boot", input="128-0", output="128-1")
for option, at_ms, text, event, fields in (
    ("--refuse-after", 300, "finish refused: finish without erase", "finish-refused", {"reason": "finish without erase"}),
    ("--finish-after", 500, "finish, flashed revision 268578817; restarting", "finish", {"flashed": True, "revision": 268578817}),
):
    if option in args:
        time.sleep(float(args[args.index(option) + 1]))
        tell(at_ms, text, event, **fields)
while True:
    signal.pause()
"""

FAKE_UPDATER = """\
#!/usr/bin/python3
# --exit-after S CODE, or --hang (ignoring SIGTERM with --stubborn).
import signal, sys, time
args = sys.argv[1:]
if "--stubborn" in args:
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
if "--exit-after" in args:
    i = args.index("--exit-after")
    time.sleep(float(args[i + 1]))
    print("0.100 s: result: failure: no pedal", flush=True)
    sys.exit(int(args[i + 2]))
while True:
    time.sleep(60)
"""


@pytest.fixture
def session_dir(tmp_path, monkeypatch):
    for name, text in (("pedal", FAKE_PEDAL), ("updater", FAKE_UPDATER)):
        path = tmp_path / name
        path.write_text(text)
        path.chmod(0o755)
    (tmp_path / "image.syx").write_bytes(b"\xf0\x00\xf7")
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    monkeypatch.setattr(guest_runner, "END_GRACE_S", 1)
    return tmp_path


def run_rows(folder, *rows, guests=None, guest=None, **plan_more):
    plan = {
        "rows": [r.plan() for r in rows],
        "updater": str(folder / "updater"),
        "pedal": str(folder / "pedal"),
        "image": str(folder / "image.syx"),
        "layout": str(folder / "view-layout.sh"),
        **plan_more,
    }
    if guests is not None:
        plan["guests"] = guests
    (folder / "plan.json").write_text(json.dumps(plan))
    started = time.monotonic()
    guest_runner.Session(folder, guest).run()
    return time.monotonic() - started


def row(name, pedal_options=(), updater_args=(), limit_s=10, steps=()):
    return Scenario(
        name, "stand-ins", "-", ("quick",), pedal=Pedal(options=tuple(pedal_options)),
        updater=Updater(args=tuple(updater_args), display=False, limit_s=limit_s), steps=tuple(steps),
    )


def alive(pid):
    """Whether process PID runs (a zombie does not). It may end at any
    moment, between the signal and the read too; a pid that another user's
    process holds now is no longer the one a test started."""
    try:
        os.kill(pid, 0)
        status = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    return status not in ("Z", "X")


def processes_naming(marker):
    """The live processes whose command line names MARKER, a test's own
    tmp_path: what the test started, wherever it was reparented to, and
    nothing of another test's or another run's."""
    return [int(p.name) for p in Path("/proc").iterdir()
            if p.name.isdigit() and marker in _cmdline(p) and alive(int(p.name))]


def test_a_row_waits_on_the_pedal_and_the_updater_without_polling_delays(session_dir):
    took = run_rows(
        session_dir,
        row("a", pedal_options=["--finish-after", "0.3"], updater_args=["--exit-after", "1.0", "255"],
            steps=[wait_pedal("finish", 30), mark("finished.at")]),
    )
    d = session_dir / "a"
    assert (d / "updater.exit").read_text() == "255\n"
    assert (d / "pedal.exit").read_text() == "3\n"
    assert json.loads((d / "pedal.json").read_text())["result"] == "not-flashed"
    assert "finish, flashed" in (d / "pedal.log").read_text()
    told = [e["event"] for e in pedal_events.read(d / "pedal.events")]
    assert told == ["ports-up", "finish"]
    record = json.loads((d / "row.json").read_text())
    assert record["completed"] and [s["ok"] for s in record["steps"]] == [True, True]
    usage = json.loads((d / "updater.rusage.json").read_text())
    assert usage["maxRssKiB"] > 0
    ran = float((d / "updater.end").read_text()) - float((d / "updater.start").read_text())
    assert 1.0 <= ran < 1.5
    assert took < 8


def test_a_wait_for_the_pedal_ends_when_the_updater_does(session_dir):
    run_rows(
        session_dir,
        row("b", updater_args=["--exit-after", "0.2", "255"], steps=[wait_pedal("finish", 60, needed=True), mark("not-reached")]),
    )
    d = session_dir / "b"
    record = json.loads((d / "row.json").read_text())
    assert [s["ok"] for s in record["steps"]] == [False]
    assert not (d / "not-reached").exists()
    assert record["ended"] - record["started"] < 10


@pytest.mark.parametrize("held_for_s, found", [(0.3, True), (None, False)])
def test_a_start_up_search_over_before_its_step_looks_still_counts_as_ended(session_dir, monkeypatch, capsys, held_for_s, found):
    # On a busy guest the window shows long after the start-up search ended;
    # the step that waits for its end comes only after the window.
    first_look = []

    def ports():
        first_look.append(time.monotonic())
        held = held_for_s is not None and time.monotonic() - first_look[0] < held_for_s
        return [("Updater client", "Rova38 boot")] if held else [("Midi Through", "Midi Through Port-0")]

    monkeypatch.setattr(guest_runner, "seq_ports", ports)
    run_rows(
        session_dir,
        row("s", updater_args=["--exit-after", "5", "255"], steps=[{"do": "sleep", "seconds": 1.5}, wait_search_end(2)]),
        sequencer_client="Updater client",
    )
    d = session_dir / "s"
    record = json.loads((d / "row.json").read_text())
    assert [s["ok"] for s in record["steps"]] == [True, found]
    if not found:
        assert "its sequencer client never held a port" in capsys.readouterr().out


@pytest.mark.parametrize("stubborn", [False, True])
def test_an_updater_that_does_not_end_is_ended_and_noted_124(session_dir, stubborn):
    args = ["--hang"] + (["--stubborn"] if stubborn else [])
    run_rows(session_dir, row("c", updater_args=args, limit_s=0.5))
    d = session_dir / "c"
    assert (d / "updater.exit").read_text() == "124\n"
    assert (d / "pedal.exit").read_text() == "3\n"


def test_a_row_that_breaks_off_still_ends_its_processes_and_the_next_row_runs(session_dir):
    broken = row("d", updater_args=["--hang"], steps=[{"do": "no-such-step"}])
    after = row("e", updater_args=["--exit-after", "0.1", "255"])
    run_rows(session_dir, broken, after)
    record = json.loads((session_dir / "d" / "row.json").read_text())
    assert not record["completed"]
    assert "do_no_such_step" in record["error"]
    assert (session_dir / "d" / "pedal.exit").read_text() == "3\n"
    assert processes_naming(str(session_dir / "updater")) == []
    assert (session_dir / "e" / "updater.exit").read_text() == "255\n"


def _cmdline(proc):
    try:
        return (proc / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def test_a_rerun_keeps_the_first_updaters_files_apart_and_waits_only_on_what_follows(session_dir):
    # The pedal's finish comes during the first run; after the rerun a wait
    # for it must not be met by that old line, while the pedal, started
    # once, goes on writing its files where it began.
    run_rows(
        session_dir,
        row(
            "r",
            pedal_options=["--finish-after", "0.2"],
            updater_args=["--exit-after", "0.8", "255"],
            steps=[
                wait_pedal("finish", 30),
                wait_pedal("finish", 1, needed=False, after="ports-up"),
                wait_pedal("ports-up", 1, needed=False, after="finish"),
                mark("first.mark"),
                rerun_updater(),
                wait_pedal("finish", 0.3, needed=False),
                mark("second.mark"),
            ],
        ),
    )
    d = session_dir / "r"
    record = json.loads((d / "row.json").read_text())
    assert record["completed"], record["error"]
    assert [s["ok"] for s in record["steps"]] == [True, True, False, True, True, False, True]
    assert sorted(p.name for p in (d / "first").iterdir()) == [
        "first.mark", "updater.end", "updater.exit", "updater.out", "updater.rusage.json", "updater.start",
    ]
    for folder in (d, d / "first"):
        assert (folder / "updater.exit").read_text() == "255\n"
        assert "result: failure: no pedal" in (folder / "updater.out").read_text()
    assert float((d / "updater.start").read_text()) >= float((d / "first" / "updater.end").read_text())
    assert (d / "second.mark").exists() and not (d / "first" / "second.mark").exists()
    assert (d / "pedal.log").read_text().count("ports") == 1
    assert [e["event"] for e in pedal_events.read(d / "pedal.events")].count("ports-up") == 1
    assert (d / "pedal.exit").read_text() == "3\n"


def test_a_refused_finish_does_not_meet_a_wait_for_the_finish(session_dir):
    # The pedal's text says "finish refused: ..."; a wait for the finish
    # goes on until the real one, and one that ends before it fails.
    run_rows(
        session_dir,
        row(
            "f",
            pedal_options=["--refuse-after", "0.1", "--finish-after", "0.6"],
            updater_args=["--exit-after", "3", "255"],
            steps=[
                wait_pedal("finish-refused", 30),
                wait_pedal("finish", 0.2, needed=False),
                wait_pedal("flashed", 30, after="finish-refused"),
                wait_pedal("finish-refused", 1, needed=False, after="finish"),
            ],
        ),
    )
    d = session_dir / "f"
    record = json.loads((d / "row.json").read_text())
    assert record["completed"], record["error"]
    assert [s["ok"] for s in record["steps"]] == [True, False, True, False]
    assert "finish refused:" in (d / "pedal.log").read_text()
    assert guest_runner.pedal_events.input_port(pedal_events.read(d / "pedal.events")) == "128:0"


#------------------------------------------------------------------------------
# The pedal's events


@pytest.mark.parametrize(
    "line, meets",
    [
        ('{"event": "ports-up", "name": "Rova38 boot", "input": "128-0", "atMs": 5}', {"ports-up"}),
        ('{"event": "identify", "answered": true, "requests": 1, "atMs": 9}', {"identify", "identified"}),
        ('{"event": "identify", "answered": false, "requests": 1, "atMs": 9}', {"identify"}),
        ('{"event": "erase", "eraseMs": 8000, "attempt": 1, "atMs": 9}', {"erase"}),
        ('{"event": "data", "index": 99, "blocksAccepted": 99, "atMs": 9}', set()),
        ('{"event": "data", "index": 100, "blocksAccepted": 100, "atMs": 9}', {"data-100"}),
        ('{"event": "data", "index": 301, "fault": "lost", "atMs": 9}', {"data-100", "data-300"}),
        ('{"event": "data", "index": 5, "unplugged": true, "replugAfterMs": 0, "atMs": 9}', {"unplugged"}),
        ('{"event": "finish", "flashed": true, "revision": 268578817, "atMs": 9}', {"finish", "flashed"}),
        ('{"event": "finish-refused", "reason": "finish without erase", "atMs": 9}', {"finish-refused"}),
        ('{"event": "revision", "answered": true, "requests": 2, "atMs": 9}', {"revision", "revision-answered"}),
        ('{"event": "revision", "answered": false, "requests": 1, "atMs": 9}', {"revision"}),
        ('{"event": "ports-gone", "atMs": 9}', {"ports-gone"}),
        ('{"event": "ended", "reason": "signal SIGTERM", "exitCode": 3, "atMs": 9}', {"ended"}),
        ('{"event": "finish-', set()),
        ("   0.500 s  finish, flashed revision 268578817; restarting", set()),
        ('["finish"]', set()),
    ],
)
def test_each_wait_is_met_by_its_events_only(line, meets):
    event = pedal_events.parse(line)
    met = {name for name in pedal_events.WAITS if event is not None and pedal_events.first([event], name)}
    assert met == meets


@pytest.mark.parametrize(
    "lines, port",
    [
        (['{"event": "ports-up", "input": "128-0", "atMs": 1}'], "128:0"),
        # After a replug, the ports that are up now.
        (['{"event": "ports-up", "input": "128-0", "atMs": 1}', '{"event": "ports-gone", "atMs": 2}',
          '{"event": "ports-up", "input": "129-0", "atMs": 3}'], "129:0"),
        # A USB gadget's ports are the host's: nothing to connect to here.
        (['{"event": "ports-up", "usb": true, "hostPort": "Rova38 boot MIDI 1", "atMs": 1}'], None),
        ([], None),
    ],
)
def test_the_input_port_is_the_last_ports_up_events(tmp_path, lines, port):
    path = tmp_path / "pedal.events"
    path.write_text("".join(line + "\n" for line in lines))
    assert pedal_events.input_port(pedal_events.read(path)) == port


def two_pedal_row(name, steps=(), updater_args=("--exit-after", "0.3", "255")):
    return Scenario(
        name, "stand-ins", "-", ("quick",), pedal=Pedal(options=("--never-back",)),
        second_pedal=Pedal(options=("--not-in-boot", "--holds-revision", "268578817")),
        updater=Updater(args=tuple(updater_args), display=False, limit_s=10), steps=tuple(steps),
    )


def pedals_left(session_dir):
    return processes_naming(str(session_dir / "pedal"))


@pytest.mark.parametrize("steps, completed", [((), True), (({"do": "no-such-step"},), False)])
def test_a_second_pedal_has_its_own_files_and_is_ended_with_the_first(session_dir, steps, completed):
    run_rows(session_dir, two_pedal_row("t", steps=steps))
    d = session_dir / "t"
    record = json.loads((d / "row.json").read_text())
    assert record["completed"] == completed, record["error"]
    first = json.loads((d / "pedal.json").read_text())["args"]
    second = json.loads((d / "pedal.second" / "pedal.json").read_text())["args"]
    assert "--never-back" in first and "--not-in-boot" not in first
    assert second[second.index("--holds-revision") + 1] == "268578817" and "--never-back" not in second
    # Written where the row runs and copied into its results with the rest.
    assert second[second.index("--report") + 1].endswith("/t/pedal.second/pedal.json")
    for folder in (d, d / "pedal.second"):
        assert (folder / "pedal.exit").read_text() == "3\n"
        assert "ports" in (folder / "pedal.log").read_text()
    assert pedals_left(session_dir) == []


def test_a_second_pedal_that_does_not_come_up_breaks_the_row_off_and_the_first_is_still_ended(session_dir):
    broken = session_dir / "broken-pedal"
    # The first start prints its ports; the second, which holds a revision, ends at once.
    broken.write_text(
        FAKE_PEDAL.replace("signal.signal(signal.SIGTERM, stop)\n", "signal.signal(signal.SIGTERM, stop)\n"
                           "if '--holds-revision' in args:\n    sys.exit(2)\n")
    )
    broken.chmod(0o755)
    plan_pedal = session_dir / "pedal"
    plan_pedal.unlink()
    plan_pedal.symlink_to(broken)
    run_rows(session_dir, two_pedal_row("u"))
    d = session_dir / "u"
    record = json.loads((d / "row.json").read_text())
    assert not record["completed"]
    assert "the second pedal did not come up" in record["error"]
    assert not (d / "updater.exit").exists(), "no updater starts without both pedals"
    assert (d / "pedal.exit").read_text() == "3\n"
    assert (d / "pedal.second" / "pedal.exit").read_text() == "2\n"
    assert pedals_left(session_dir) == []


def test_a_command_enters_its_control_group_before_it_runs(tmp_path):
    # A plain folder stands in for the group: the pid lands in its cgroup.procs.
    out = tmp_path / "out"
    command = guest_runner.in_cgroup(tmp_path, ["sh", "-c", 'echo "$$ $1" >"$2"', "sh", "an argument", str(out)])
    subprocess.run(command, check=True)
    pid, argument = out.read_text().split(" ", 1)
    assert (tmp_path / "cgroup.procs").read_text().strip() == pid
    assert argument.strip() == "an argument"
    assert guest_runner.in_cgroup(None, ["true"]) == ["true"]


def test_a_guest_runs_only_its_own_rows_and_keeps_its_session_files_apart(session_dir):
    a = row("a", updater_args=["--exit-after", "0.1", "255"])
    b = row("b", updater_args=["--exit-after", "0.1", "255"])
    run_rows(session_dir, a, b, guests={"guest-1": ["a"], "guest-2": ["b"]}, guest="guest-2")
    assert not (session_dir / "a").exists()
    assert (session_dir / "b" / "updater.exit").read_text() == "255\n"
    assert json.loads((session_dir / "b" / "row.json").read_text())["guest"] == "guest-2"
    # The session's own files (ports.txt where aconnect is there) go to its folder.
    assert (session_dir / "guest-2").is_dir()
    assert not (session_dir / "ports.txt").exists()


def test_a_guest_the_plan_does_not_name_runs_nothing(session_dir):
    with pytest.raises(SystemExit):
        run_rows(session_dir, row("a"), guests={"guest-1": ["a"]}, guest="guest-9")
    assert not (session_dir / "a").exists()


def stand_in_guest(tmp_path, **more):
    """The environment that makes scripts/guest/run boot the stand-in qemu
    (tests/guest/fake-qemu, which runs the guest's script here) on a made-up
    kernel, with MORE beside it."""
    work = tmp_path / "guest"
    work.mkdir()
    (work / "vmlinuz").write_bytes(b"kernel")
    (work / "initrd.gz").write_bytes(b"initrd")
    return dict(os.environ, PYTHONDONTWRITEBYTECODE="1", ROVA_GUEST_DIR=str(work), ROVA_GUEST_SETUP="0",
                ROVA_GUEST_FORCE="1", ROVA_GUEST_QEMU=str(ROOT / "tests" / "guest" / "fake-qemu"),
                ROVA_GUEST_KVM_DEVICE=str(tmp_path / "no-kvm"), **more)


def stand_in_session(tmp_path, updater_text, rows, guests):
    """The pytest session of test_scenarios.py for ROWS in GUESTS guests, with
    a stand-in for qemu (it runs the guest's script here), the pedal and
    the updater; started, not waited for."""
    build = tmp_path / "build"
    build.mkdir()
    for name, text in (("rova38_pedal", FAKE_PEDAL), ("Rova38Updater", updater_text)):
        (build / name).write_text(text)
        (build / name).chmod(0o755)
    (build / "view-layout.sh").write_text("")
    (build / "product-schedule.sh").write_text("ROVA_SCHEDULE_ERASE_WAIT_MS=20000\n")
    out = tmp_path / "runs" / "run"
    process = subprocess.Popen(
        [sys.executable, "-m", "pytest", str(HERE / "test_scenarios.py"), "-p", "no:cacheprovider", "-q",
         "--e2e-only", ",".join(rows), "--e2e-guests", str(guests), "--e2e-build", str(build), "--e2e-out", str(out)],
        cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
        env=stand_in_guest(tmp_path, FAKE_MARK=str(tmp_path / "updater.pid")),
    )
    return process, out


def test_a_session_boots_its_guests_side_by_side_and_judges_every_row_once(tmp_path):
    """Every row runs in the guest the manifest names, each guest reports
    through its own folder, and there is one verdict per row."""
    quick_updater = '#!/usr/bin/python3\nprint("0.100 s: result: failure: no pedal", flush=True)\nraise SystemExit(255)\n'
    rows = ["no-pedal", "silent-pedal", "auto-not-in-boot"]
    process, out = stand_in_session(tmp_path, quick_updater, rows, 2)
    stdout, _ = process.communicate(timeout=600)
    manifest = json.loads((out / "manifest.json").read_text())
    assert [g["name"] for g in manifest["guests"]] == ["guest-1", "guest-2"], stdout[-3000:]
    ran_in = {row: g["name"] for g in manifest["guests"] for row in g["rows"]}
    assert sorted(ran_in) == sorted(rows)
    for row in rows:
        assert json.loads((out / row / "row.json").read_text())["guest"] == ran_in[row]
    for g in manifest["guests"]:
        assert (out / g["name"] / "guest.exit").read_text() == "0\n"
        assert (out / g["name"] / ".guest" / "exit").exists()
    assert [p.name for p in out.parent.iterdir() if p.name.startswith(".guest")] == []
    verdicts = re.findall(r"^== ([a-z-]+):", stdout, re.M)
    assert sorted(verdicts) == sorted(rows), stdout[-3000:]
    assert re.search(r"^e2e: \d+ passed, \d+ failed$", stdout, re.M)


def test_a_terminated_session_ends_its_guests(tmp_path):
    """SIGTERM to the session (scripts/test or CI cut short) ends every guest
    and what runs in it, instead of leaving them for their whole limit."""
    hanging_updater = (
        "#!/usr/bin/python3\nimport os, time\n"
        "open(os.environ['FAKE_MARK'], 'w').write(str(os.getpid()))\n"
        "while True:\n    time.sleep(60)\n"
    )
    process, out = stand_in_session(tmp_path, hanging_updater, ["no-pedal", "auto-not-in-boot"], 2)
    mark = tmp_path / "updater.pid"
    # Both guests' stand-ins write the one mark, each truncating it first, so
    # the pid is taken from a single read that holds a whole number.
    deadline = time.monotonic() + 120
    text = ""
    while not text.strip().isdigit() and time.monotonic() < deadline:
        text = mark.read_text() if mark.exists() else ""
        time.sleep(0.1)
    assert text.strip().isdigit(), "the stand-in updater never started"
    updater = int(text)
    process.send_signal(signal.SIGTERM)
    process.communicate(timeout=120)
    deadline = time.monotonic() + 30
    while alive(updater) and time.monotonic() < deadline:
        time.sleep(0.1)
    assert not alive(updater)
    left = processes_naming(str(tmp_path))
    assert left == [], [_cmdline(Path(f"/proc/{pid}")) for pid in left]


# --- Only the harness's own processes and X server ----------------------------


@pytest.mark.parametrize("state, expected", [("running", True), ("zombie", False), ("reaped", False),
                                             ("ends-while-read", False)])
def test_alive_is_true_only_while_the_process_runs(monkeypatch, state, expected):
    child = subprocess.Popen(["sleep", "30"] if state in ("running", "ends-while-read") else ["true"])
    try:
        if state == "zombie":
            # Ended, not reaped: waitid without taking its status.
            os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOWAIT)
        elif state == "reaped":
            child.wait()
        elif state == "ends-while-read":
            # Gone between the signal and the read of its state.
            def gone(self, *args, **kwargs):
                raise FileNotFoundError(2, "No such file or directory", str(self))
            monkeypatch.setattr(Path, "read_text", gone)
        assert alive(child.pid) is expected
    finally:
        monkeypatch.undo()
        child.kill()
        child.wait()


def fake_process(proc, pid, cmdline=(), environ=None, parent=None, children=None):
    """A made-up /proc/PID: its command line, its environment (None: not
    ours to read), its parent in stat and the kernel's list of its
    children (None: a kernel that keeps none)."""
    entry = proc / str(pid)
    entry.mkdir(parents=True)
    (entry / "cmdline").write_bytes(b"".join(word.encode() + b"\0" for word in cmdline))
    if environ is None:
        (entry / "environ").mkdir()
    else:
        (entry / "environ").write_bytes(b"".join(f"{k}={v}\0".encode() for k, v in environ.items()))
    if parent is not None:
        # A command may hold ") " itself; the fields follow the last ")".
        (entry / "stat").write_text(f"{pid} (odd) {parent + 1} name) S {parent} {pid} {pid} 0\n")
    if children is not None:
        (entry / "task" / str(pid)).mkdir(parents=True)
        (entry / "task" / str(pid) / "children").write_text("".join(f"{c} " for c in children))
    return entry


@pytest.mark.parametrize("processes, found", [
    pytest.param({10: dict(children=[11]), 11: dict(parent=10)}, 11, id="kernel-list"),
    pytest.param({10: dict(children=[]), 11: dict(parent=10)}, None, id="kernel-list-empty"),
    pytest.param({10: dict(parent=1), 11: dict(parent=12), 12: dict(parent=1), 13: dict(parent=10)}, 13,
                 id="from-the-parents"),
    # Its stat unreadable or gone between the listing and the read.
    pytest.param({10: dict(parent=1), 14: dict(), 13: dict(parent=10)}, 13, id="one-ends-during-the-scan"),
    # PID itself has gone: a process that names it as parent is not its child now.
    pytest.param({13: dict(parent=10)}, None, id="gone"),
])
def test_child_of_finds_only_the_started_processs_own_child(tmp_path, processes, found):
    proc = tmp_path / "proc"
    proc.mkdir()
    for pid, fields in processes.items():
        fake_process(proc, pid, ["prog"], environ={}, **fields)
    assert guest_runner.child_of(10, proc) == found


OUR_PREFIX = "/share/build/test-e2e/wineprefix"
WINDOWS_EXE = r"C:\Program Files\Orvenna\Rova38Updater\Rova38Updater.exe"
WINE_PROCESSES = {
    21: ([WINDOWS_EXE, "--autoupdate"], {"WINEPREFIX": OUR_PREFIX}),
    22: ([WINDOWS_EXE, "--autoupdate"], {"WINEPREFIX": "/home/someone/.wine"}),
    23: ([WINDOWS_EXE], {}),  # Wine's default prefix
    24: ([r"C:\windows\system32\start.exe", "/wait", "/unix", "/build/Rova38Updater.exe"], {"WINEPREFIX": OUR_PREFIX}),
    25: (["wine", "start", "/wait", "/unix", "/build/Rova38Updater.exe"], {"WINEPREFIX": OUR_PREFIX}),
    26: ([WINDOWS_EXE.replace(".exe", ".com")], {"WINEPREFIX": OUR_PREFIX}),
    27: ([WINDOWS_EXE], None),  # its environment not ours to read
    30: ([WINDOWS_EXE], {"WINEPREFIX": OUR_PREFIX + "/"}),
}


@pytest.mark.parametrize("in_group, found", [
    pytest.param(None, [21, 30], id="by-the-prefix"),
    # 29 has ended since the group listed it; 30 runs in the prefix, not in the row's group.
    pytest.param([21, 29, 24, 26, 27], [21, 27], id="by-the-rows-control-group"),
])
def test_the_windows_updaters_processes_are_only_the_runners_own(tmp_path, in_group, found):
    proc = tmp_path / "proc"
    for pid, (cmdline, environ) in WINE_PROCESSES.items():
        fake_process(proc, pid, cmdline, environ)
    (proc / "28").mkdir()  # ended between the listing and the reads
    group = None
    if in_group is not None:
        group = tmp_path / "rova-windows-auto"
        group.mkdir()
        (group / "cgroup.procs").write_text("".join(f"{pid}\n" for pid in in_group))
    assert guest_runner.wine_program_pids("Rova38Updater.exe", OUR_PREFIX, group, proc) == found


class RowFolder:
    """All of a row that its updater's X server uses: its folder."""

    def __init__(self, folder):
        self.dir = folder


XVFB_STAND_INS = {
    # Takes connections at once, as display :7.
    "answers": ("import os, sys, time\nargs = sys.argv[1:]\n"
                "open(os.environ['FAKE_ARGS'], 'w').write('\\n'.join(args))\n"
                "os.write(int(args[args.index('-displayfd') + 1]), b'7\\n')\ntime.sleep(1000)\n"),
    "fails": "import sys\nprint('Fatal server error: no screens found', file=sys.stderr)\nsys.exit(1)\n",
    "hangs": "import time\ntime.sleep(1000)\n",
}


@pytest.mark.parametrize("server", list(XVFB_STAND_INS))
def test_the_updaters_own_x_server_takes_a_free_number_itself_and_admits_only_its_cookie(tmp_path, monkeypatch, server):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "Xvfb").write_text("#!/usr/bin/python3\n" + XVFB_STAND_INS[server])
    (bin_dir / "Xvfb").chmod(0o755)
    monkeypatch.setenv("PATH", f"{bin_dir}:{os.environ['PATH']}")
    monkeypatch.setenv("FAKE_ARGS", str(tmp_path / "args"))
    monkeypatch.setattr(guest_runner, "TOOL_LIMIT_S", 1)
    updater = guest_runner.Updater(RowFolder(tmp_path), {"build": "linux"})
    try:
        if server == "answers":
            display, xauthority = updater.start_own_xserver()
            assert display == ":7"
            args = (tmp_path / "args").read_text().split("\n")
            assert "-ac" not in args and args[args.index("-auth") + 1] == xauthority
            listed = subprocess.run(["xauth", "-f", xauthority, "list"], capture_output=True, text=True).stdout
            # For whichever number the server takes.
            assert re.fullmatch(r"#ffff##:  MIT-MAGIC-COOKIE-1  [0-9a-f]{32}\n", listed), listed
        else:
            with pytest.raises(RuntimeError, match="gave no display number within 1 s") as raised:
                updater.start_own_xserver()
            assert ("no screens found" in str(raised.value)) == (server == "fails")
    finally:
        updater.kill_own_xserver()
    assert updater.own_xserver.poll() is not None


# Ignores SIGTERM and never ends, with two threads named as an updater's are.
STACKS_UPDATER = """\
#!/usr/bin/python3
import signal, threading, time
signal.signal(signal.SIGTERM, signal.SIG_IGN)
def name(text):
    with open(f"/proc/self/task/{threading.get_native_id()}/comm", "w") as comm:
        comm.write(text)
def pace():
    name("stand-in-pace")
    while True:
        time.sleep(60)
name("stand-in-main")
threading.Thread(target=pace, daemon=True).start()
while True:
    time.sleep(60)
"""


def test_an_updater_that_does_not_end_leaves_where_its_threads_were_before_it_is_killed(session_dir):
    (session_dir / "updater").write_text(STACKS_UPDATER)
    scenario = row("k", limit_s=2)
    run_rows(session_dir, scenario)
    d = session_dir / "k"
    assert (d / "updater.exit").read_text() == "124\n"
    text = (d / guest_runner.UPDATER_STACKS).read_text()
    threads = sorted(re.findall(r"^thread \d+ (\S+): state (\S), wchan ", text, re.M))
    assert threads == [("stand-in-main", "S"), ("stand-in-pace", "S")], text
    if shutil.which("gdb"):
        backtraced = sorted(re.findall(r'^Thread \d+ \(.*"([^"]+)"\):$', text, re.M))
        assert backtraced == ["stand-in-main", "stand-in-pace"] or "ptrace: " in text, text
    else:
        assert "gdb: not on PATH" in text
    run = Run(session_dir)
    report = judge(scenario, run.row("k"), Context(run, scenario)).text()
    assert f"before it was ended ({d / guest_runner.UPDATER_STACKS}):" in report
    assert re.search(r"^ +thread \d+ stand-in-pace: state S", report, re.M), report
