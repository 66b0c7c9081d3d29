"""The bench's and the demo's plans, without the guest: their rows run by the
guest runner as the end-to-end rows are, the steps only they use, the bench's
table read from made-up folders, and the demo driven end to end through the
stand-in qemu with stand-ins for the pedal and the updater.

    python3 -m pytest tests/e2e/test_plans.py     (ctest: e2e_harness)
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import bench
import demo
import guest_runner
from scenarios import Scenario, Updater, sample_idle, say, sleep
import test_harness
from test_harness import PEDAL_HEAD, run_rows, stand_in_guest

# The harness's fixture, shared: its cases take it by this name.
session_dir = test_harness.session_dir

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]

SCHEDULE = {"erase_wait_ms": 20000, "package_gap_ms": 125, "auto_update_package_gap_ms": 100}
SCHEDULE_FILE = "".join(f"ROVA_SCHEDULE_{k.upper()}={v}\n" for k, v in SCHEDULE.items())


def all_plan_rows():
    rows = [r for r, _ in bench.guest_rows(SCHEDULE) + bench.host_rows(SCHEDULE)]
    return rows + [demo.auto_row(False, 20), demo.auto_row(True, 20), demo.interactive_row()]


def test_every_step_of_the_bench_and_the_demo_has_a_handler_in_the_guest_runner():
    missing = {
        (r.name, s["do"])
        for r in all_plan_rows()
        for s in r.before + r.steps
        if not hasattr(guest_runner.Row, "do_" + s["do"].replace("-", "_"))
    }
    assert missing == set()


@pytest.mark.parametrize("auto, interactive", [(100, 125), (90, 140), (100, 100)])
def test_the_bench_paces_and_its_amidi_references_follow_the_build_schedule(auto, interactive):
    schedule = dict(SCHEDULE, auto_update_package_gap_ms=auto, package_gap_ms=interactive)
    paces = {r.name: pace for r, pace in bench.guest_rows(schedule)}
    assert paces["auto"] == paces["auto-headless"] == auto and paces["interactive"] == interactive
    assert sorted(n for n in paces if n.startswith("amidi-")) == sorted({f"amidi-{auto}", f"amidi-{interactive}"})
    assert all(paces[f"amidi-{p}"] == p for p in (auto, interactive))
    assert dict((r.name, p) for r, p in bench.host_rows(schedule))["pace"] == auto


#------------------------------------------------------------------------------
# The steps only the bench and the demo use, on stand-ins

# Two threads that each wake every 50 ms, for --run S seconds, then exit 0.
TICKING = """\
#!/usr/bin/python3
import sys, threading, time
end = time.monotonic() + float(sys.argv[sys.argv.index("--run") + 1])
def tick(name=None):
    if name:
        open(f"/proc/self/task/{threading.get_native_id()}/comm", "w").write(name)
    while time.monotonic() < end:
        time.sleep(0.05)
threading.Thread(target=tick, args=("ticker",), daemon=True).start()
tick()
"""

# A program whose stdout is its JSON summary, with noise on stderr.
SUMMARY = """\
#!/usr/bin/python3
import json, sys
print("JUCE v7.0.5", file=sys.stderr)
print(json.dumps({"eraseToFinishMs": 73900, "gapMinMs": 99}))
"""


def stand_in(folder, name, text):
    path = folder / name
    path.write_text(text)
    path.chmod(0o755)
    return path


def no_pedal_row(name, steps=(), limit_s=10, **updater):
    return Scenario(name, "stand-ins", "-", ("bench",), updater=Updater(display=False, limit_s=limit_s, **updater),
                    steps=tuple(steps))


@pytest.mark.parametrize("run_s, sample_s, sampled", [(3, 1, True), (0.3, 2, False)])
def test_idle_sampling_counts_every_threads_wakeups_or_fails_when_the_updater_goes(session_dir, run_s, sample_s,
                                                                                    sampled):
    stand_in(session_dir, "updater", TICKING)
    run_rows(session_dir, no_pedal_row("idle", [sleep(0.3), sample_idle(sample_s)], args=("--run", str(run_s))))
    d = session_dir / "idle"
    record = json.loads((d / "row.json").read_text())
    assert [s["ok"] for s in record["steps"]] == [True, sampled]
    assert (d / "idle.json").exists() == sampled
    if sampled:
        idle = json.loads((d / "idle.json").read_text())
        # 20 wakeups a second in each of the two threads, and now and then one
        # more where the two meet at Python's lock.
        assert 30 <= idle["wakeups"] / idle["seconds"] <= 70, idle
        assert 0 <= idle["cpuS"] < 0.5 * sample_s
        ticks = [n for name, n in idle["threads"].items() if name.startswith("ticker ")]
        assert len(ticks) == 1 and 15 * sample_s <= ticks[0] <= 35 * sample_s, idle
        # Each thread is counted apart: the whole is the sum of its threads.
        assert idle["wakeups"] == sum(idle["threads"].values())


def test_a_program_in_the_updaters_place_keeps_its_stdout_apart_with_its_own_usage(session_dir):
    plan_program = stand_in(session_dir, "pace_bench", SUMMARY)
    rows = [no_pedal_row("pace", [say("a line for whoever watches")], program="pace_bench", stderr_apart=True)]
    plan = {
        "rows": [r.plan() for r in rows], "updater": str(session_dir / "updater"), "pace_bench": str(plan_program),
        "pedal": str(session_dir / "pedal"), "image": str(session_dir / "image.syx"), "layout": "",
    }
    (session_dir / "plan.json").write_text(json.dumps(plan))
    guest_runner.Session(session_dir).run()
    d = session_dir / "pace"
    assert json.loads((d / "updater.out").read_text()) == {"eraseToFinishMs": 73900, "gapMinMs": 99}
    assert (d / "updater.err").read_text() == "JUCE v7.0.5\n"
    assert (d / "updater.exit").read_text() == "0\n"
    assert json.loads((d / "updater.rusage.json").read_text())["maxRssKiB"] > 0


#------------------------------------------------------------------------------
# The bench's table, from its runs' folders


def write_run(folder, files):
    folder.mkdir(parents=True)
    for name, content in files.items():
        (folder / name).write_text(content if isinstance(content, str) else json.dumps(content))


USAGE = {"userS": 1.25, "systemS": 0.5, "maxRssKiB": 40960}
GAPS = {"gapMinMs": 98, "gapMedianMs": 100.5, "gapMaxMs": 140}

# (where, run, pace, its files, the figures it must give)
TABLE_CASES = [
    # Against the erase wait + 538 gaps: 20 + 53.8 = 73.8 s.
    ("guest", "auto", 100,
     {"updater.start": "100.0", "updater.end": "190.0", "window.at": "100.25", "updater.rusage.json": USAGE,
      "pedal.json": dict(GAPS, eraseToFinishMs=73800 * 1.01, transferMs=53800)},
     {"wallSeconds": 90.0, "eraseToFinishSeconds": 74.538, "scheduleSeconds": 73.8, "ratio": 1.01,
      "transferRatio": 1.0, "userSeconds": 1.25, "peakRssMiB": 40.0, "firstWindowMs": 250, "gapMedianMs": 100.5,
      "idleWakeupsPerSecond": None}),
    # amidi has no erase wait: its time is the transfer, its CPU amidi's own.
    ("guest", "amidi-125", 125,
     {"amidi.start": "10.0", "amidi.end": "80.0", "amidi.rusage.json": dict(USAGE, userS=0.02),
      "pedal.json": dict(GAPS, eraseToFinishMs=99999, transferMs=67250 * 1.02)},
     {"wallSeconds": 70.0, "eraseToFinishSeconds": 68.595, "scheduleSeconds": 67.2, "ratio": 1.02,
      "transferRatio": 1.02, "userSeconds": 0.02, "firstWindowMs": None}),
    # The window at rest: wakeups and CPU per second of the sample.
    ("host", "idle", 0,
     {"updater.start": "1.0", "updater.end": "40.0", "window.at": "1.5", "updater.rusage.json": USAGE,
      "idle.json": {"seconds": 20, "wakeups": 1300, "cpuS": 0.1, "threads": {}}},
     {"paceMs": None, "ratio": None, "eraseToFinishSeconds": None, "idleWakeupsPerSecond": 65.0,
      "idleCpuPercent": 0.5, "firstWindowMs": 500, "gapMinMs": None}),
    # The pace bench's figures are its JSON summary; its CPU wait4's.
    ("host", "pace", 100,
     {"updater.start": "0", "updater.end": "80.5", "updater.rusage.json": USAGE,
      "updater.out": dict(GAPS, eraseToFinishMs=73800, transferMs=53800)},
     {"wallSeconds": 80.5, "ratio": 1.0, "systemSeconds": 0.5, "gapMaxMs": 140}),
    # A run that left nothing but its start: every figure empty, no error.
    ("guest", "interactive", 125, {"updater.start": "1.0"},
     {"wallSeconds": None, "ratio": None, "userSeconds": None, "gapMinMs": None}),
]


@pytest.mark.parametrize("where, name, pace, files, expected", TABLE_CASES, ids=[c[1] for c in TABLE_CASES])
def test_each_bench_figure_is_read_from_its_runs_folder(tmp_path, where, name, pace, files, expected):
    write_run(tmp_path / name, files)
    found = bench.figures(where, name, tmp_path / name, pace, 20.0)
    assert {k: found[k] for k in expected} == expected


def test_the_table_has_a_line_per_run_that_left_a_folder_in_its_plans_order(tmp_path):
    (tmp_path / "product-schedule.sh").write_text(SCHEDULE_FILE)
    (tmp_path / "load.txt").write_text("before: 0.10 0.20 0.30, after: 1.00 0.90 0.80\n")
    for where, name, pace, files, _ in TABLE_CASES:
        write_run(tmp_path / where / name, files)
    for where in ("guest", "host"):
        rows = [{"name": n} for w, n, _, _, _ in TABLE_CASES if w == where] + [{"name": "never-ran"}]
        paces = {n: p for w, n, p, _, _ in TABLE_CASES if w == where}
        (tmp_path / where / "plan.json").write_text(json.dumps({"rows": rows, "paces": paces}))
    printed = subprocess.run([sys.executable, str(HERE / "bench.py"), "--out", str(tmp_path), "--table"],
                             capture_output=True, text=True, timeout=60)
    assert printed.returncode == 0, printed.stderr
    lines = (tmp_path / "table.txt").read_text().splitlines()
    assert [line.split("|")[2].strip() for line in lines[2:]] == ["auto", "amidi-125", "interactive", "idle", "pace"]
    assert lines[2].split("|")[4].strip() == "74.54 (73.8)" and lines[2].split("|")[-2].strip() == "98 / 100.5 / 140"
    assert printed.stdout.startswith(lines[0])
    written = json.loads((tmp_path / "bench.json").read_text())
    assert written["load"] == "before: 0.10 0.20 0.30, after: 1.00 0.90 0.80"
    assert [(r["where"], r["run"], r["paceMs"]) for r in written["runs"]] == [
        ("guest", "auto", 100), ("guest", "amidi-125", 125), ("guest", "interactive", 125), ("host", "idle", None),
        ("host", "pace", 100)]


#------------------------------------------------------------------------------
# The demo, end to end through the stand-in qemu

# The pedal of a whole update, quickly: its ports, the erase, block 300, the
# finish and the revision request; with --exit-after-flash it then ends by
# itself (exit 0) with its account, as rova38_pedal does.
SCRIPTED_PEDAL = PEDAL_HEAD + """\
def end(code, result):
    print(f"ended: {result}", flush=True)
    print("  540 image messages, 538 blocks accepted", flush=True)
    print("PEDAL-REPORT " + json.dumps({"result": result}), flush=True)
    json.dump({"result": result}, open(report, "w"))
    sys.exit(code)
signal.signal(signal.SIGTERM, lambda *_: end(3, "not-flashed"))
tell(1, 'ports "Rova38 boot" up (input 128-0, output 128-1)', "ports-up", name="Rova38 boot", input="128-0", output="128-1")
for at_ms, text, event, fields in (
    (200, "erase", "erase", {}),
    (400, "data 300", "data", {"index": 300}),
    (600, "finish, flashed revision 268578817; restarting", "finish", {"flashed": True, "revision": 268578817}),
    (800, "revision asked, answered 268578817", "revision", {"answered": True}),
):
    time.sleep(0.2)
    tell(at_ms, text, event, **fields)
if "--exit-after-flash" in args:
    time.sleep(0.3)
    end(0, "flashed")
while True:
    signal.pause()
"""


@pytest.mark.parametrize("updater_code, demo_code", [(0, 0), (255, 1)])
def test_the_demo_runs_its_row_in_the_guest_and_tells_what_it_showed(tmp_path, updater_code, demo_code):
    build = tmp_path / "build"
    build.mkdir()
    stand_in(build, "rova38_pedal", SCRIPTED_PEDAL)
    # The updater ends once the pedal has been asked for its revision.
    stand_in(build, "Rova38Updater", f"#!/usr/bin/python3\nimport time\ntime.sleep(2.5)\nraise SystemExit({updater_code})\n")
    (build / "view-layout.sh").write_text("")
    (build / "product-schedule.sh").write_text(SCHEDULE_FILE)
    done = subprocess.run(
        [sys.executable, str(HERE / "demo.py"), "--build", str(build)], capture_output=True, text=True, timeout=240,
        env=stand_in_guest(tmp_path),
    )
    assert done.returncode == demo_code, done.stdout[-3000:] + done.stderr[-3000:]
    out = done.stdout
    said = [line for line in out.splitlines() if line.startswith("e2e: ") and "pedal: " in line]
    assert said == ["e2e: pedal: erasing (the updater waits 20 s)", "e2e: pedal: 300 of 538 blocks in",
                    "e2e: pedal: flashed, restarting", 'e2e: pedal: back as "Rova38", asked for its revision']
    assert f"exit code: {updater_code} (0: the pedal reports" in out
    assert 'pedal: ports "Rova38 boot" up (input 128-0, output 128-1)' in out
    assert "== The pedal (exit code 0)\nended: flashed\n  540 image messages, 538 blocks accepted\n" in out
    assert "PEDAL-REPORT" not in out
    assert ("demo: failed: the updater ended with exit code 255" in done.stderr) == (updater_code != 0)
    row = json.loads((build / "run" / "demo" / "row.json").read_text())
    assert row["completed"] and all(s["ok"] for s in row["steps"] if s["step"]["do"].startswith("wait-"))


#------------------------------------------------------------------------------
# What the build writes for the harness


@pytest.mark.parametrize(
    "line, prefix, found",
    [
        ('ROVA_VIEW_STATUS="10 120 536 24"', "ROVA_VIEW", {"status": "10 120 536 24"}),
        ("ROVA_SCHEDULE_ERASE_WAIT_MS=20000", "ROVA_SCHEDULE", {"erase_wait_ms": "20000"}),
        ('ROVA_CLIENT_NAME="Gravelin by Orvenna"', "ROVA_CLIENT", {"name": "Gravelin by Orvenna"}),
        # Another prefix, a comment, text without its quotes: not ours.
        ('ROVA_CLIENT_NAME="Gravelin by Orvenna"', "ROVA_SCHEDULE", {}),
        ("# ROVA_SCHEDULE_ERASE_WAIT_MS=1", "ROVA_SCHEDULE", {}),
        ("ROVA_CLIENT_NAME=Gravelin by Orvenna", "ROVA_CLIENT", {}),
    ],
)
def test_the_build_files_are_read_by_prefix_quoted_text_or_bare_numbers(tmp_path, line, prefix, found):
    from build_files import read_assignments

    (tmp_path / "f.sh").write_text(line + "\n")
    assert read_assignments(tmp_path / "f.sh", prefix) == found


def test_the_plan_names_the_updaters_sequencer_client_as_the_build_wrote_it(tmp_path):
    from guests import Guest
    from runs import write_plan

    build = tmp_path / "build"
    build.mkdir()
    (build / "view-layout.sh").write_text("")
    (build / "product-schedule.sh").write_text(SCHEDULE_FILE + 'ROVA_CLIENT_NAME="Some Client"\n')
    plan = write_plan(tmp_path / "run", [], build, [Guest("guest-1", (), 0)])
    assert plan["sequencer_client"] == "Some Client"
    assert json.loads((tmp_path / "run" / "plan.json").read_text())["sequencer_client"] == "Some Client"
    (build / "product-schedule.sh").write_text(SCHEDULE_FILE)
    assert write_plan(tmp_path / "run2", [], build, [Guest("guest-1", (), 0)])["sequencer_client"] is None


#------------------------------------------------------------------------------
# rova_run_measured: what a program itself used, not its parent


@pytest.fixture(scope="module")
def run_measured(tmp_path_factory):
    """The build's rova_run_measured (ctest names it), else one compiled here."""
    given = os.environ.get("ROVA_RUN_MEASURED")
    if given:
        return Path(given)
    compiler = shutil.which("c++") or shutil.which("g++")
    if compiler is None:
        pytest.skip("no rova_run_measured and no C++ compiler to make one")
    made = tmp_path_factory.mktemp("run_measured") / "rova_run_measured"
    subprocess.run([compiler, "-O2", "-o", str(made), str(ROOT / "tools" / "run_measured.cpp")], check=True)
    return made


SMALL = ["/bin/sh", "-c", "exit 0"]
BIG = [sys.executable, "-c", "x = bytearray(64 * 1024 * 1024); x[::4096] = b'1' * len(x[::4096])"]


def test_a_program_started_from_python_shows_pythons_size_but_under_the_small_parent_its_own(tmp_path, run_measured):
    import resource

    started = subprocess.Popen(SMALL)
    _, _, usage = os.wait4(started.pid, 0)
    ours = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    # The fault this parent is for: the small program is as big as this runner.
    assert usage.ru_maxrss >= ours / 2
    subprocess.run([str(run_measured), "--out", str(tmp_path / "small.json"), *SMALL], check=True)
    subprocess.run([str(run_measured), "--out", str(tmp_path / "big.json"), *BIG], check=True)
    small = json.loads((tmp_path / "small.json").read_text())
    big = json.loads((tmp_path / "big.json").read_text())
    assert small["maxRssKiB"] < min(ours / 4, 8 * 1024), (small, ours)
    assert big["maxRssKiB"] >= 64 * 1024 and big["userS"] + big["systemS"] > 0


@pytest.mark.parametrize(
    "program, sent, code",
    [
        (["/bin/sh", "-c", "exit 7"], None, 7),
        (["/bin/sh", "-c", "kill -KILL $$"], None, 137),
        # A SIGTERM to the parent reaches the program, which ends by it.
        ([sys.executable, "-c", "import time; time.sleep(60)"], signal.SIGTERM, 143),
        (["/no/such/program"], None, 127),
    ],
)
def test_the_small_parent_hands_on_the_programs_ending_and_a_sigterm(tmp_path, run_measured, program, sent, code):
    process = subprocess.Popen([str(run_measured), "--out", str(tmp_path / "usage.json"), *program])
    if sent is not None:
        deadline = time.monotonic() + 10
        while guest_runner.child_of(process.pid) is None and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.3)
        process.send_signal(sent)
    assert process.wait(30) == code
    assert json.loads((tmp_path / "usage.json").read_text())["maxRssKiB"] > 0 or code == 127


def test_the_program_runs_without_huge_pages_that_would_make_its_memory_jump(tmp_path, run_measured):
    # khugepaged folding a 2 MiB range raised a row's resident size by
    # 2040 KiB at once, with no allocation of the program's behind it.
    show = ["/bin/sh", "-c", "grep '^THP_enabled:' /proc/self/status"]
    alone = subprocess.run(show, capture_output=True, text=True)
    if not alone.stdout:
        pytest.skip("this kernel does not say whether a process may have huge pages")
    under = subprocess.run([str(run_measured), "--out", str(tmp_path / "usage.json"), *show],
                           capture_output=True, text=True, check=True)
    assert under.stdout.split() == ["THP_enabled:", "0"], under.stdout
    assert alone.stdout.split() == ["THP_enabled:", "1"], "the test's own runner already had them off"


# Notes its own process id, then waits; SIGTERM ends it with 143.
NOTING = """\
#!/usr/bin/python3
import os, signal, sys, time
open(sys.argv[sys.argv.index("--mark") + 1], "w").write(str(os.getpid()))
signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
if "--stubborn" in sys.argv:
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
while True:
    time.sleep(60)
"""


@pytest.mark.parametrize("steps, stubborn, code", [([{"do": "sleep", "seconds": 0.5}, {"do": "signal", "signal": "TERM"}], False, 143),
                                                   ([], True, 124)])
def test_under_the_small_parent_the_steps_reach_the_program_and_its_figures_are_its_own(session_dir, run_measured, steps,
                                                                                        stubborn, code):
    stand_in(session_dir, "updater", NOTING)
    mark = session_dir / "program.pid"
    args = ("--mark", str(mark)) + (("--stubborn",) if stubborn else ())
    rows = [no_pedal_row("m", steps, args=args, limit_s=1)]
    plan = {"rows": [r.plan() for r in rows], "updater": str(session_dir / "updater"), "run_measured": str(run_measured),
            "pedal": str(session_dir / "pedal"), "image": str(session_dir / "image.syx"), "layout": ""}
    (session_dir / "plan.json").write_text(json.dumps(plan))
    guest_runner.Session(session_dir).run()
    d = session_dir / "m"
    assert (d / "updater.exit").read_text() == f"{code}\n"
    usage = json.loads((d / "updater.rusage.json").read_text())
    # The stand-in is a Python of its own: smaller than this test's runner.
    import resource
    assert 0 < usage["maxRssKiB"] < resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    program = int(mark.read_text())
    assert not Path(f"/proc/{program}").exists() or Path(f"/proc/{program}/stat").read_text().split(") ")[1][0] in "ZX"


#------------------------------------------------------------------------------
# The bench's runs on this machine, end to end with stand-ins

# rova_pace_bench's summary, as the table reads it.
PACE_SUMMARY = """\
#!/usr/bin/python3
import json, sys
print("JUCE v7.0.5", file=sys.stderr)
print(json.dumps({"eraseToFinishMs": 73800, "transferMs": 53800, "gapMinMs": 99, "gapMedianMs": 100, "gapMaxMs": 101}))
"""


def test_the_bench_runs_its_host_plan_by_the_guest_session_and_tables_it(tmp_path, run_measured):
    build = tmp_path / "build"
    build.mkdir()
    quick = "#!/usr/bin/python3\nimport time\ntime.sleep(0.3)\n"
    for name, text in (("Rova38Updater", quick), ("rova_empty_window", quick), ("rova_pace_bench", PACE_SUMMARY),
                       ("rova38_pedal", PEDAL_HEAD)):
        stand_in(build, name, text)
    shutil.copy(run_measured, build / "rova_run_measured")
    (build / "view-layout.sh").write_text("")
    (build / "product-schedule.sh").write_text(SCHEDULE_FILE)
    out = tmp_path / "bench"
    done = subprocess.run(
        [sys.executable, str(HERE / "bench.py"), "--build", str(build), "--out", str(out), "--host-only",
         "--idle-seconds", "1", "--settle-seconds", "0"],
        capture_output=True, text=True, timeout=240, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"),
    )
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    assert (out / "host" / "here" / "guest.exit").read_text() == "0\n"
    assert not (out / "guest").exists()
    runs = {r["run"]: r for r in json.loads((out / "bench.json").read_text())["runs"]}
    assert sorted(runs) == ["empty-window", "idle", "pace"] and {r["where"] for r in runs.values()} == {"host"}
    # Every run's CPU and memory from its small parent; the pace run's
    # schedule figures from its summary.
    assert all(r["peakRssMiB"] is not None and r["userSeconds"] is not None for r in runs.values()), runs
    assert runs["idle"]["wallSeconds"] >= 0.3 and runs["pace"]["wallSeconds"] is not None
    assert runs["pace"]["ratio"] == 1.0 and runs["pace"]["gapMaxMs"] == 101 and runs["pace"]["paceMs"] == 100
    # A window that never showed has no window or idle figures, and no error.
    assert runs["idle"]["firstWindowMs"] is None and runs["idle"]["idleWakeupsPerSecond"] is None
    assert "| host  | pace        |    " in done.stdout and done.stdout.rstrip().endswith((out / "load.txt").read_text().strip())


def test_the_program_under_its_parent_is_found_with_or_without_the_kernels_list_of_children(monkeypatch):
    parent = subprocess.Popen(["/bin/sh", "-c", "sleep 30 & wait"])
    child = None
    try:
        deadline = time.monotonic() + 10
        while guest_runner.child_of(parent.pid) is None and time.monotonic() < deadline:
            time.sleep(0.05)
        child = guest_runner.child_of(parent.pid)
        assert child is not None and "sleep" in Path(f"/proc/{child}/cmdline").read_text()
        real = Path.read_text
        monkeypatch.setattr(Path, "read_text",
                            lambda self, *a, **k: (_ for _ in ()).throw(OSError()) if self.name == "children" else real(self, *a, **k))
        assert guest_runner.child_of(parent.pid) == child
        assert guest_runner.child_of(child) is None
    finally:
        if child is not None:
            os.kill(child, signal.SIGKILL)
        parent.kill()
        parent.wait()
