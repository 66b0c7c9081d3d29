"""scripts/test, the stage runner, on a copy of itself among stand-ins.

Each test builds a small tree: the real scripts/test and
scripts/lib/test_results.py, and in place of everything they call (cmake,
ctest, scripts/setup, scripts/fuzz, ...) stand-ins that print and exit as the
test says and note that they ran. No real build or test runs.
"""

import os
import shutil
import signal
import subprocess
import sys
import textwrap
import time
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "scripts" / "lib"))
import test_results  # noqa: E402

FULL = ["setup", "shellcheck", "build-plain", "ctest-plain", "build-tsan", "ctest-tsan", "build-asan",
        "ctest-asan", "fuzz", "windows", "package", "test-packages", "e2e"]
QUICK = ["setup", "build-plain", "ctest-quick", "shellcheck"]

# A stand-in script: prints its lines, notes that it ran, exits with its code.
FAKE_SCRIPT = """#!/usr/bin/env bash
echo "$(basename "$0") $*" >>"$FAKE_DIR/calls"
name=$(basename "$0")
[ -f "$FAKE_DIR/$name.out" ] && cat "$FAKE_DIR/$name.out"
exit "$(cat "$FAKE_DIR/$name.exit" 2>/dev/null || echo 0)"
"""

# cmake: configuring makes the folder; a build fails if the folder is named
# in $FAKE_DIR/failing-builds.
FAKE_CMAKE = """#!/usr/bin/env bash
echo "cmake $*" >>"$FAKE_DIR/calls"
if [ "$1" = --build ]; then
    echo "building $2"
    ! grep -qx "$(basename "$2")" "$FAKE_DIR/failing-builds" 2>/dev/null
    exit
fi
while [ $# -gt 0 ]; do [ "$1" = -B ] && mkdir -p "$2"; shift; done
"""

# ctest: writes a JUnit file as CMake 3.25's does, with the counts that
# $FAKE_DIR/ctest-<build folder> holds ("passed failed skipped"), or exits
# without one if that file says "crash".
FAKE_CTEST = """#!/usr/bin/env python3
import os, sys
from pathlib import Path
fake = Path(os.environ["FAKE_DIR"])
with open(fake / "calls", "a") as calls:
    calls.write("ctest " + os.path.basename(os.getcwd()) + " " + " ".join(sys.argv[1:]) + "\\n")
counts_file = fake / ("ctest-" + os.path.basename(os.getcwd()))
words = counts_file.read_text().split() if counts_file.exists() else ["3", "0", "0"]
if words == ["crash"]:
    print("ctest: could not read the test list")
    sys.exit(1)
passed, failed, skipped = map(int, words)
junit = sys.argv[sys.argv.index("--output-junit") + 1]
cases = ['<testcase name="P%d" classname="P%d" time="0.1" status="run"><system-out/></testcase>' % (i, i) for i in range(passed)]
cases += ['<testcase name="F%d" classname="F%d" time="0.1" status="fail"><failure message=""/><system-out/></testcase>' % (i, i) for i in range(failed)]
cases += ['<testcase name="S%d" classname="S%d" time="0" status="notrun"><skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/><system-out/></testcase>' % (i, i) for i in range(skipped)]
Path(junit).write_text('<?xml version="1.0" encoding="UTF-8"?>\\n<testsuite name="x" tests="%d" failures="%d">%s</testsuite>\\n' % (passed + failed + skipped, failed, "".join(cases)))
print("%d%% tests passed, %d tests failed out of %d" % (100 * passed // max(1, passed + failed), failed, passed + failed))
sys.exit(8 if failed else 0)
"""


class Tree:
    def __init__(self, top):
        self.root = top / "repo"
        self.fake = top / "fake"
        self.bin = top / "bin"
        for d in (self.root / "scripts" / "lib", self.fake, self.bin):
            d.mkdir(parents=True)
        shutil.copy(ROOT / "scripts" / "test", self.root / "scripts" / "test")
        shutil.copy(ROOT / "scripts" / "lib" / "test_results.py", self.root / "scripts" / "lib")
        # build/fuzz's configuration, shared with scripts/fuzz: the real one, run by the stand-in cmake
        shutil.copy(ROOT / "scripts" / "lib" / "fuzz-build.sh", self.root / "scripts" / "lib")
        (self.root / "scripts" / "lib" / "display.sh").write_text("rova_start_display() { :; }\n")
        for name in ("setup", "fuzz", "test-windows", "package", "test-packages", "test-e2e", "shellcheck"):
            self._executable(self.root / "scripts" / name, FAKE_SCRIPT)
        self._executable(self.bin / "cmake", FAKE_CMAKE)
        self._executable(self.bin / "ctest", FAKE_CTEST)

    @staticmethod
    def _executable(path, text):
        path.write_text(text)
        path.chmod(0o755)

    def script(self, name, out="", exit_code=0):
        (self.fake / f"{name}.out").write_text(textwrap.dedent(out).lstrip("\n"))
        (self.fake / f"{name}.exit").write_text(str(exit_code))

    def failing_builds(self, *names):
        (self.fake / "failing-builds").write_text("".join(f"{n}\n" for n in names))

    def ctest(self, build, counts):
        (self.fake / f"ctest-{build}").write_text(counts)

    def run(self, *args, **env):
        environment = {k: v for k, v in os.environ.items() if not k.startswith("ROVA_")}
        environment.update(PATH=f"{self.bin}:{os.environ['PATH']}", FAKE_DIR=str(self.fake), **env)
        done = subprocess.run([str(self.root / "scripts" / "test"), *args], env=environment,
                              capture_output=True, text=True, timeout=120)
        return done

    def calls(self):
        path = self.fake / "calls"
        return path.read_text().splitlines() if path.exists() else []

    def results(self):
        return (self.root / "build" / "test-results" / "latest").resolve()

    def stages(self):
        """name -> (outcome, passed, failed), from the summary table."""
        rows = {}
        lines = (self.results() / "summary.txt").read_text().splitlines()
        for line in lines[1:]:
            cells = line.split()
            if len(cells) >= 5 and cells[1] in ("passed", "failed", "skipped"):
                rows[cells[0]] = (cells[1], int(cells[2]), int(cells[3]))
        return rows


@pytest.fixture
def tree(tmp_path):
    return Tree(tmp_path)


def junit(path):
    root = ET.parse(path).getroot()
    suites = [root] if root.tag == "testsuite" else list(root.iter("testsuite"))
    cases = [c for s in suites for c in s.iter("testcase")]
    failed = sum(1 for c in cases if c.find("failure") is not None)
    skipped = sum(1 for c in cases if c.find("skipped") is not None)
    return len(cases) - failed - skipped, failed, skipped


def test_every_stage_passing_gives_exit_0_and_the_totals(tree):
    tree.script("test-e2e", "  ok    flashed\n  ok    paced\ne2e: 2 passed, 0 failed\n")
    tree.script("fuzz", "fuzz: 4 passed, 0 failed\n")
    done = tree.run()
    assert done.returncode == 0, done.stdout + done.stderr
    stages = tree.stages()
    assert list(stages) == FULL
    assert all(outcome == "passed" for outcome, _, _ in stages.values())
    # ctest stages 3 each (the stand-in's default), e2e 2, fuzz 4, every other stage 1
    assert stages["ctest-asan"] == ("passed", 3, 0)
    assert stages["e2e"] == ("passed", 2, 0)
    assert stages["fuzz"] == ("passed", 4, 0)
    assert stages["setup"] == ("passed", 1, 0)
    total = sum(p for _, p, _ in stages.values())
    assert done.stdout.rstrip().splitlines()[-1] == f"{total} passed, 0 failed"
    assert (tree.results() / "summary.txt").read_text().rstrip().splitlines()[-1] == f"{total} passed, 0 failed"


def test_a_failing_stage_does_not_stop_the_later_ones(tree):
    tree.script("setup", "E: unable to locate package\n", exit_code=100)
    tree.script("test-windows", "ok   a\nok   b\nok   c\nFAIL d\n3 passed, 1 failed\n", exit_code=1)
    tree.failing_builds("fuzz")
    tree.ctest("tsan", "5 2 0")
    tree.script("test-e2e", "  ok    flashed\n  FAIL  paced\ne2e: 1 passed, 1 failed\n", exit_code=1)
    done = tree.run()
    assert done.returncode != 0
    stages = tree.stages()
    assert stages["setup"] == ("failed", 0, 1)
    assert stages["build-asan"] == ("failed", 0, 1)
    assert stages["ctest-asan"] == ("skipped", 0, 0)
    assert stages["ctest-tsan"] == ("failed", 5, 2)
    assert stages["windows"] == ("failed", 3, 1)
    assert stages["e2e"] == ("failed", 1, 1)
    # everything after each failure ran, but for what needs the failed build
    for later in ("windows", "package", "test-packages", "e2e", "ctest-plain", "build-tsan"):
        assert stages[later][0] != "skipped", later
    assert any(c.startswith("test-e2e") for c in tree.calls())
    assert not any(c.startswith("ctest fuzz") for c in tree.calls())
    passed = sum(p for _, p, _ in stages.values())
    failed = sum(f for _, _, f in stages.values())
    # shellcheck, build-plain, ctest-plain, build-tsan, ctest-tsan, windows, package, test-packages, e2e
    assert (passed, failed) == (1 + 1 + 3 + 1 + 5 + 3 + 1 + 1 + 1, 1 + 1 + 2 + 1 + 1)
    assert done.stdout.rstrip().splitlines()[-1] == f"{passed} passed, {failed} failed"
    # the stages' own output still reaches the terminal
    assert "E: unable to locate package" in done.stdout and "building" in done.stdout


# The stage whose build fails and its folder -> the stages skipped, each with
# its reason, and the calls of theirs that must not have happened. The fuzz
# stage fuzzes build-asan's executables: after that build failed it is
# skipped, not left to build the same tree again.
@pytest.mark.parametrize("stage, folder, skipped, not_called", [
    ("build-plain", "plain", {"ctest-plain": "needs build-plain, which failed",
                              "package": "needs build-plain, which failed",
                              "test-packages": "needs package, which skipped"},
     ["ctest plain", "package", "test-packages"]),
    ("build-asan", "fuzz", {"ctest-asan": "needs build-asan, which failed",
                            "fuzz": "needs build-asan, which failed"},
     ["ctest fuzz", "fuzz"]),
    ("build-tsan", "tsan", {"ctest-tsan": "needs build-tsan, which failed"},
     ["ctest tsan"]),
])
def test_a_failed_build_skips_only_what_needs_it(tree, stage, folder, skipped, not_called):
    tree.failing_builds(folder)
    done = tree.run()
    assert done.returncode != 0
    stages = tree.stages()
    assert {name for name, (outcome, _, _) in stages.items() if outcome == "skipped"} == set(skipped)
    assert [name for name, (outcome, _, _) in stages.items() if outcome == "failed"] == [stage]
    summary = (tree.results() / "summary.txt").read_text()
    for name, reason in skipped.items():
        assert f"{name}: skipped, {reason}" in summary
        assert f"==== {name}: skipped, it {reason}" in done.stdout
    for call in not_called:
        assert not any(c == call or c.startswith(call + " ") for c in tree.calls()), call


def test_the_asan_stages_build_and_test_the_fuzz_tree_that_the_fuzz_stage_uses(tree):
    done = tree.run(ROVA_TEST_STAGES="build-asan ctest-asan fuzz")
    assert done.returncode == 0, done.stdout + done.stderr
    calls = tree.calls()
    fuzz_dir = tree.root / "build" / "fuzz"
    configure = [c for c in calls if c.startswith("cmake -S")]
    assert len(configure) == 1 and f"-B {fuzz_dir} " in configure[0]
    assert "-DROVA_FUZZ=ON" in configure[0].split() and "-DCMAKE_CXX_COMPILER=clang++-14" in configure[0].split()
    # the suite and the fuzzers from the one build, in this order
    build = next(i for i, c in enumerate(calls) if c.startswith(f"cmake --build {fuzz_dir} "))
    ctest = next(i for i, c in enumerate(calls) if c.startswith("ctest fuzz "))
    assert calls[build].endswith(" --target rova_tests Rova38Updater rova_fuzz_all")
    assert calls[ctest].endswith(" -E ^ViewScreenshots$")
    assert build < ctest < calls.index("fuzz --all 60")
    assert [c for c in calls if c.startswith(("cmake", "ctest"))] == [configure[0], calls[build], calls[ctest]]
    assert not (tree.root / "build" / "asan").exists()


@pytest.mark.parametrize("counts, expected", [
    ("crash", (0, 1)),   # ctest ended before writing its JUnit file
    ("4 0 2", (4, 0)),   # skipped cases are neither passed nor failed
    ("0 0 0", (1, 0)),   # an empty JUnit file: the exit code decides
])
def test_ctest_counts_come_from_its_junit_file(tree, counts, expected):
    tree.ctest("plain", counts)
    done = tree.run(ROVA_TEST_STAGES="build-plain ctest-plain")
    stages = tree.stages()
    assert stages["ctest-plain"][1:] == expected
    assert done.returncode == (1 if expected[1] else 0)


def test_junit_files_are_valid_and_match_the_counts(tree):
    tree.script("test-packages", "ok   lintian\nFAIL Depends: ''\nok   purged\n2 passed, 1 failed\n", exit_code=1)
    tree.ctest("plain", "6 1 1")
    tree.failing_builds("tsan")
    tree.run()
    results = tree.results()
    stages = tree.stages()
    for name, (outcome, passed, failed) in stages.items():
        got = junit(results / f"{name}.xml")
        if outcome == "skipped":
            assert got == (0, 0, 1), name
        elif name == "ctest-plain":
            assert got == (6, 1, 1)
        else:
            assert got[:2] == (passed, failed), name
        assert (results / f"{name}.log").exists() or outcome == "skipped", name
    cases = ET.parse(results / "test-packages.xml").getroot().findall("testcase")
    assert [c.get("name") for c in cases] == ["lintian", "Depends: ''", "purged"]
    failure = cases[1].find("failure")
    assert "test-packages.log" in failure.get("message") and "purged" in failure.text


def test_a_pytest_stage_is_counted_case_by_case(tree):
    tree.script("test-packages", """
        ============================= test session starts ==============================
        tests/packages/test_deb.py::test_validator_accepts_it[lintian] PASSED
        tests/packages/test_deb.py::test_purge_leaves_nothing PASSED
        tests/packages/test_deb.py::test_purge_leaves_nothing ERROR
        tests/packages/test_windows.py::test_silent_installer_puts_in_place[start-menu-shortcut] FAILED
        tests/packages/test_windows.py::test_exe_has_an_icon SKIPPED (no wrestool)
        =================================== FAILURES ===================================
        FAILED tests/packages/test_windows.py::test_silent_installer_puts_in_place[start-menu-shortcut] - no shortcut
        ERROR tests/packages/test_deb.py::test_purge_leaves_nothing - apt-get: exit 100
        ============== 1 failed, 2 passed, 1 skipped, 1 error in 97.31s (0:01:37) ===============
        """, exit_code=1)
    done = tree.run(ROVA_TEST_STAGES="test-packages")
    assert done.returncode == 1
    assert tree.stages()["test-packages"] == ("failed", 2, 2)
    cases = ET.parse(tree.results() / "test-packages.xml").getroot().findall("testcase")
    assert [(c.get("name"), c.find("failure") is not None, c.find("skipped") is not None) for c in cases] == [
        ("test_deb.py::test_validator_accepts_it[lintian]", False, False),
        ("test_deb.py::test_purge_leaves_nothing", False, False),
        ("test_deb.py::test_purge_leaves_nothing", True, False),
        ("test_windows.py::test_silent_installer_puts_in_place[start-menu-shortcut]", True, False),
        ("test_windows.py::test_exe_has_an_icon", False, True),
    ]
    # the stage is given a results folder of its own in the run's
    assert f"test-packages --results {tree.results()}/test-packages" in tree.calls()


def test_quick_runs_the_quick_stages_with_the_labels_left_out(tree):
    done = tree.run("--quick")
    assert done.returncode == 0, done.stdout + done.stderr
    assert list(tree.stages()) == QUICK
    ctest_calls = [c for c in tree.calls() if c.startswith("ctest ")]
    assert len(ctest_calls) == 1 and "-LE" in ctest_calls[0]


def test_stages_can_be_chosen_and_setup_skipped(tree):
    done = tree.run(ROVA_TEST_STAGES="fuzz e2e setup", ROVA_SKIP_SETUP="1")
    assert done.returncode == 0
    assert list(tree.stages()) == ["fuzz", "e2e"]
    assert subprocess.run([str(tree.root / "scripts" / "test"), "--list"], capture_output=True,
                          text=True).stdout.split() == FULL
    misspelt = tree.run(ROVA_TEST_STAGES="fuz")
    assert misspelt.returncode == 2 and "no stage 'fuz'" in misspelt.stderr


def test_runs_keep_their_own_results_folders(tree):
    tree.run(ROVA_TEST_STAGES="setup")
    first = tree.results()
    tree.run(ROVA_TEST_STAGES="fuzz")
    second = tree.results()
    assert first != second and first.exists()
    assert list(tree.stages()) == ["fuzz"]


@pytest.mark.parametrize("log, expected", [
    ("e2e: 120 passed, 1 failed\n", (120, 1)),
    ("ok   a\nFAIL b\nok   c\n2 passed, 1 failed\n", (2, 1)),
    # a closing line wins over lines it does not count
    ("ok   a\n7 passed, 0 failed\n", (7, 0)),
    # no closing line: the checks listed, ctest's lines among them
    ("  1/2 Test #1: rova_tests_shard_0_of_2 ....   Passed   3.10 sec\n"
     "  2/2 Test #2: rova_tests_shard_1_of_2 ....***Failed   2.00 sec\n"
     "ok   the .exe started from a .bat file\n", (2, 1)),
    ("\x1b[32mok\x1b[0m   coloured\n", (1, 0)),
    # pytest: its closing line, with the rule (-v) or without (-q); its
    # errors are failures, its skips neither
    ("test_deb.py::test_a PASSED\ntest_deb.py::test_b FAILED\n"
     "===== 1 failed, 1 passed, 2 skipped, 1 error in 95.20s (0:01:35) =====\n", (1, 2)),
    ("24 passed in 80.02s (0:01:20)\n", (24, 0)),
    ("= 3 passed, 1 deselected, 1 warning in 1.5s =\n", (3, 0)),
    ("===== no tests ran in 0.01s =====\n", (0, 0)),
    # pytest -v's lines without the closing one (pytest was killed)
    ("tests/packages/test_deb.py::test_a PASSED [ 50%]\ntests/packages/test_deb.py::test_b[x y] FAILED [100%]\n",
     (1, 1)),
    ("building...\nall done\n", (None, None)),
    ("100% tests passed, 0 tests failed out of 8\n", (None, None)),
])
def test_counts_from_a_scripts_log(log, expected):
    passed, failed, _ = test_results.counts_from_log(log)
    assert (passed, failed) == expected


def test_a_script_that_exits_non_zero_counts_a_failure_whatever_it_printed(tree):
    tree.script("fuzz", "fuzz: 4 passed, 0 failed\n", exit_code=2)
    done = tree.run(ROVA_TEST_STAGES="fuzz")
    assert tree.stages()["fuzz"] == ("failed", 4, 1)
    assert done.returncode == 1


def test_an_interrupt_ends_the_run_instead_of_starting_the_next_stage(tree):
    (tree.root / "scripts" / "test-windows").write_text(
        '#!/usr/bin/env bash\necho test-windows >>"$FAKE_DIR/calls"\nexec sleep 60\n')
    environment = {k: v for k, v in os.environ.items() if not k.startswith("ROVA_")}
    environment.update(PATH=f"{tree.bin}:{os.environ['PATH']}", FAKE_DIR=str(tree.fake),
                       ROVA_TEST_STAGES="windows e2e")
    run = subprocess.Popen([str(tree.root / "scripts" / "test")], env=environment, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, start_new_session=True)
    try:
        deadline = time.monotonic() + 30
        while "test-windows" not in tree.calls():
            assert time.monotonic() < deadline and run.poll() is None, "the windows stage never started"
            time.sleep(0.05)
        os.killpg(run.pid, signal.SIGINT)  # as ^C reaches the terminal's whole group
        out, _ = run.communicate(timeout=30)
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
    assert run.returncode == 130
    assert "interrupted" in out
    assert not any(c.startswith("test-e2e") for c in tree.calls())
