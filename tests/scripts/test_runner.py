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

FULL = ["setup", "lint", "shellcheck", "build-plain", "ctest-plain", "build-tsan", "ctest-tsan", "build-asan",
        "ctest-asan", "fuzz", "windows", "package", "test-packages", "e2e"]
QUICK = ["setup", "lint", "build-plain", "ctest-quick", "shellcheck"]

# A stand-in script: prints its lines, notes that it ran and the JUnit file
# it was given, hands over the JUnit files the test gave it (NAME.junit to
# $ROVA_JUNIT, NAME.junit.WHAT beside it as .WHAT.xml), exits with its code.
FAKE_SCRIPT = """#!/usr/bin/env bash
echo "$(basename "$0") $*" >>"$FAKE_DIR/calls"
name=$(basename "$0")
echo "$name ${ROVA_JUNIT:-}" >>"$FAKE_DIR/junit-paths"
[ -f "$FAKE_DIR/$name.out" ] && cat "$FAKE_DIR/$name.out"
if [ -n "${ROVA_JUNIT:-}" ]; then
    [ -f "$FAKE_DIR/$name.junit" ] && cp "$FAKE_DIR/$name.junit" "$ROVA_JUNIT"
    for extra in "$FAKE_DIR/$name".junit.*; do
        [ -f "$extra" ] && cp "$extra" "${ROVA_JUNIT%.xml}.${extra##*.}.xml"
    done
fi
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
        for name in ("setup", "fuzz", "test-windows", "package", "test-packages", "reproduce", "test-e2e", "lint",
                     "shellcheck"):
            self._executable(self.root / "scripts" / name, FAKE_SCRIPT)
        self._executable(self.bin / "cmake", FAKE_CMAKE)
        self._executable(self.bin / "ctest", FAKE_CTEST)

    @staticmethod
    def _executable(path, text):
        path.write_text(text)
        path.chmod(0o755)

    def script(self, name, out="", exit_code=0, cases=None, xml=None, extra=None):
        """cases: (outcome, name[, message]) for the JUnit file it hands over,
        xml: that file's text as a runner wrote it, extra: {what: cases} for
        files of its own beside it."""
        (self.fake / f"{name}.out").write_text(textwrap.dedent(out).lstrip("\n"))
        (self.fake / f"{name}.exit").write_text(str(exit_code))
        if cases is not None:
            test_results.write_cases(self.fake / f"{name}.junit", name, cases)
        if xml is not None:
            (self.fake / f"{name}.junit").write_text(textwrap.dedent(xml).lstrip("\n"))
        for what, more in (extra or {}).items():
            test_results.write_cases(self.fake / f"{name}.junit.{what}", name, more)

    def junit_paths(self):
        """script -> the ROVA_JUNIT it was started with."""
        path = self.fake / "junit-paths"
        lines = path.read_text().splitlines() if path.exists() else []
        return dict((line.split(" ", 1) + [""])[:2] for line in lines)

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
    failed = sum(1 for c in cases if c.find("failure") is not None or c.find("error") is not None)
    skipped = sum(1 for c in cases if c.find("skipped") is not None)
    return len(cases) - failed - skipped, failed, skipped


PASSED = ("passed", "a")
FAILED = ("failed", "b", "it broke")


def test_every_stage_passing_gives_exit_0_and_the_totals(tree):
    tree.script("test-e2e", cases=[("passed", "flashed"), ("passed", "paced")])
    tree.script("fuzz", cases=[("passed", f"fuzz {t}") for t in "abcd"])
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
    tree.script("test-windows", exit_code=1, cases=[PASSED, PASSED, FAILED],
                extra={"command-line": [("passed", "the updater started from Windows command lines")]})
    tree.failing_builds("fuzz")
    tree.ctest("tsan", "5 2 0")
    tree.script("test-e2e", exit_code=1, cases=[("passed", "flashed"), ("failed", "paced")])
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
    # lint, shellcheck, build-plain, ctest-plain, build-tsan, ctest-tsan, windows, package, test-packages, e2e
    assert (passed, failed) == (1 + 1 + 1 + 3 + 1 + 5 + 3 + 1 + 1 + 1, 1 + 1 + 2 + 1 + 1)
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
    tree.script("test-packages", "tail of the log\n", exit_code=1,
                cases=[("passed", "lintian"), ("failed", "Depends: ''"), ("passed", "purged")])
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
    # a stage's own JUnit is left as it wrote it
    cases = ET.parse(results / "test-packages.xml").getroot().findall("testcase")
    assert [c.get("name") for c in cases] == ["lintian", "Depends: ''", "purged"]
    # one written for a stage that handed over none points at its log
    failure = ET.parse(results / "build-tsan.xml").getroot().find("testcase/failure")
    assert "build-tsan.log" in failure.get("message") and "building" in failure.text


# pytest's --junitxml as pytest 7 writes it: a teardown error on a case that
# passed, a failure, a skip.
PYTEST_JUNIT = """
    <?xml version="1.0" encoding="utf-8"?>
    <testsuites><testsuite name="pytest" errors="1" failures="1" skipped="1" tests="5" time="97.3">
    <testcase classname="tests.packages.test_deb" name="test_validator_accepts_it[lintian]" time="1.0" />
    <testcase classname="tests.packages.test_deb" name="test_purge_leaves_nothing" time="2.0" />
    <testcase classname="tests.packages.test_deb" name="test_purge_leaves_nothing" time="0.1">
      <error message="failed on teardown with &quot;apt-get: exit 100&quot;">apt-get: exit 100</error></testcase>
    <testcase classname="tests.packages.test_windows" name="test_silent_installer_puts_in_place[start-menu-shortcut]"
      time="3.0"><failure message="no shortcut">assert False</failure></testcase>
    <testcase classname="tests.packages.test_windows" name="test_exe_has_an_icon" time="0">
      <skipped type="pytest.skip" message="no wrestool">skipped</skipped></testcase>
    </testsuite></testsuites>
    """


def test_a_pytest_stage_is_counted_case_by_case_from_its_junit(tree):
    # its log says otherwise: only the JUnit file counts
    tree.script("test-packages", "===== 9 passed in 1.00s =====\n", exit_code=1, xml=PYTEST_JUNIT)
    done = tree.run(ROVA_TEST_STAGES="test-packages")
    assert done.returncode == 1
    assert tree.stages()["test-packages"] == ("failed", 2, 2)
    assert junit(tree.results() / "test-packages.xml") == (2, 2, 1)
    # the stage is given a results folder of its own in the run's, and its JUnit file there
    assert f"test-packages --results {tree.results()}/test-packages" in tree.calls()
    assert tree.junit_paths()["test-packages"] == f"{tree.results()}/test-packages.xml"


# What a stage hands over and how it exits -> its outcome and counts. A log
# with a count of its own is never read.
@pytest.mark.parametrize("stage, script, kwargs, expected", [
    # a clean JUnit file from a stage that exited non-zero: one failure more
    ("fuzz", "fuzz", dict(exit_code=2, cases=[("passed", f"fuzz {t}") for t in "abcd"]), ("failed", 4, 1)),
    # no JUnit at all: the exit code alone, one check
    ("shellcheck", "shellcheck", dict(out="shellcheck: 5 passed, 0 failed\n"), ("passed", 1, 0)),
    ("shellcheck", "shellcheck", dict(out="shellcheck: 5 passed, 0 failed\n", exit_code=1), ("failed", 0, 1)),
    # a JUnit file with no case in it is as none
    ("e2e", "test-e2e", dict(xml='<testsuites><testsuite name="pytest" tests="0"/></testsuites>'), ("passed", 1, 0)),
    # half a file: the runner did not finish, even if it exited 0
    ("e2e", "test-e2e", dict(xml='<testsuites><testsuite name="pytest"><testcase name="a"'), ("failed", 0, 1)),
    # a runner's file and a file of the stage's own beside it are both counted
    ("windows", "test-windows", dict(cases=[PASSED, PASSED], extra={"command-line": [FAILED]}, exit_code=1),
     ("failed", 2, 1)),
    ("windows", "test-windows", dict(cases=[PASSED], extra={"command-line": [PASSED]}), ("passed", 2, 0)),
    # skips are neither
    ("e2e", "test-e2e", dict(cases=[PASSED, ("skipped", "c")]), ("passed", 1, 0)),
])
def test_a_stage_is_counted_from_the_junit_it_hands_over(tree, stage, script, kwargs, expected):
    tree.script(script, **kwargs)
    done = tree.run(ROVA_TEST_STAGES=stage)
    assert tree.stages()[stage] == expected
    assert done.returncode == (1 if expected[0] == "failed" else 0)
    assert done.stdout.rstrip().splitlines()[-1] == f"{expected[1]} passed, {expected[2]} failed"
    assert tree.junit_paths()[script] == f"{tree.results()}/{stage}.xml"


def test_a_non_zero_exit_beside_a_clean_junit_is_a_failing_case_for_junit_readers(tree):
    tree.script("fuzz", exit_code=2, cases=[("passed", "fuzz a")])
    tree.run(ROVA_TEST_STAGES="fuzz")
    results = tree.results()
    assert junit(results / "fuzz.xml") == (1, 0, 0)  # left as the stage wrote it
    case = ET.parse(results / "fuzz.exit.xml").getroot().find("testcase")
    assert "code 2" in case.find("failure").get("message")
    # the note is not counted as the stage's own on a second summary
    assert test_results.summarise(results) == 1
    assert tree.stages()["fuzz"] == ("failed", 1, 1)


def test_a_step_is_counted_by_its_exit_code_even_beside_a_junit_file(tree):
    tree.script("setup", cases=[PASSED, PASSED, PASSED])
    tree.run(ROVA_TEST_STAGES="setup")
    assert tree.stages()["setup"] == ("passed", 1, 0)


def test_the_threaded_suites_run_under_thread_sanitizer_by_their_label(tree):
    done = tree.run(ROVA_TEST_STAGES="build-tsan ctest-tsan")
    assert done.returncode == 0, done.stdout + done.stderr
    ctest = [c for c in tree.calls() if c.startswith("ctest tsan ")]
    assert len(ctest) == 1
    args = ctest[0].split()
    assert args[args.index("-L") + 1] == "^threaded$" and "-R" not in args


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


def test_the_second_build_of_the_packages_runs_where_asked_for(tree):
    # Outside the cold run's budget: a stage of its own after the packages'
    # checks, only with ROVA_TEST_REPRODUCE=1.
    assert "reproduce" not in tree.run("--list").stdout.split()
    assert tree.run("--list", ROVA_TEST_REPRODUCE="1").stdout.split() == FULL[:-1] + ["reproduce", "e2e"]
    done = tree.run(ROVA_TEST_STAGES="reproduce", ROVA_SKIP_SETUP="1", ROVA_TEST_REPRODUCE="1")
    assert list(tree.stages()) == ["reproduce"]
    assert any(c.startswith("reproduce") for c in tree.calls()), done.stdout


def test_runs_keep_their_own_results_folders(tree):
    tree.run(ROVA_TEST_STAGES="setup")
    first = tree.results()
    tree.run(ROVA_TEST_STAGES="fuzz")
    second = tree.results()
    assert first != second and first.exists()
    assert list(tree.stages()) == ["fuzz"]


def case(inner="", **attributes):
    attrs = "".join(f' {k}="{v}"' for k, v in attributes.items())
    return f"<testcase{attrs}>{inner}</testcase>"


# JUnit files as ctest, pytest and the scripts write them -> (passed, failed).
@pytest.mark.parametrize("files, expected", [
    # ctest: a case that ran and failed, one GoogleTest skipped, one it could not start
    ([case(name="a", status="run"), case('<failure message=""/>', name="b", status="fail"),
      case('<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>', name="c", status="notrun"),
      case(name="d", status="notrun"), case(name="e", status="disabled")], (1, 2)),
    # pytest: an error (a fixture, a teardown) is a failure, a skip neither
    ([case(name="a"), case('<error message="teardown"/>', name="a"), case("<skipped/>", name="s"),
      case('<failure message="x"/>', name="f")], (1, 2)),
    # a skip and a failure on one case: failed
    ([case('<skipped/><failure message="x"/>', name="a")], (0, 1)),
    # cases from several files, in suites nested in testsuites
    ([case(name="a"), case(name="b")], (2, 0)),
    ([], None),
])
def test_counts_from_junit_files(tmp_path, files, expected):
    paths = []
    for i, text in enumerate([files[:2], files[2:]] if files else []):
        path = tmp_path / f"s{i}.xml"
        path.write_text(f"<testsuites><testsuite name='s{i}'>{''.join(text)}</testsuite></testsuites>")
        paths.append(path)
    found = test_results.counts_from_junit(paths)
    assert (found[:2] if found else None) == expected


def test_the_cases_a_script_writes_read_back_as_it_gave_them(tmp_path):
    lines = "passed\tscripts/a b.sh\nfailed\treplay <x> & \"y\"\tsee the log\nskipped\tc\n"
    out = tmp_path / "fuzz.xml"
    done = subprocess.run([sys.executable, str(ROOT / "scripts" / "lib" / "test_results.py"), "--cases", "fuzz",
                           str(out)], input=lines, text=True, capture_output=True)
    assert done.returncode == 0, done.stderr
    cases = ET.parse(out).getroot().findall("testcase")
    assert [c.get("name") for c in cases] == ["scripts/a b.sh", 'replay <x> & "y"', "c"]
    assert cases[1].find("failure").get("message") == "see the log"
    assert junit(out) == (1, 1, 1)
    bad = subprocess.run([sys.executable, str(ROOT / "scripts" / "lib" / "test_results.py"), "--cases", "fuzz",
                          str(out)], input="ok\tx\n", text=True, capture_output=True)
    assert bad.returncode != 0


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


def test_shellcheck_hands_over_one_case_per_file_it_checked(tmp_path):
    # a shellcheck that finds faults in scripts/fuzz only
    (tmp_path / "shellcheck").write_text('#!/usr/bin/env bash\n[ "$1" != scripts/fuzz ]\n')
    (tmp_path / "shellcheck").chmod(0o755)
    out = tmp_path / "shellcheck.xml"
    environment = dict(os.environ, PATH=f"{tmp_path}:{os.environ['PATH']}", ROVA_JUNIT=str(out))
    done = subprocess.run([str(ROOT / "scripts" / "shellcheck"), "scripts/test", "scripts/fuzz", "scripts/test-e2e"],
                          env=environment, capture_output=True, text=True, timeout=60)
    assert done.returncode == 1
    cases = ET.parse(out).getroot().findall("testcase")
    assert [(c.get("name"), c.find("failure") is not None) for c in cases] == [
        ("scripts/test", False), ("scripts/fuzz", True), ("scripts/test-e2e", False)]
