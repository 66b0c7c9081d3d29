"""The results of one scripts/test run: counts per stage, JUnit files, the summary.

scripts/test runs each stage and appends one line per stage to stages.tsv in
the run's results folder (name, outcome, exit code, seconds, kind). This reads
that file once every stage has run and, for each stage, finds how many checks
passed and failed:

  ctest   from the JUnit file ctest wrote (--output-junit NAME.xml)
  script  from the stage's log: its own closing "N passed, M failed" line or
          pytest's ("2 failed, 9 passed, 1 skipped in 8.10s"), or else its
          "ok"/"FAIL" lines, pytest's -v lines and ctest's per-test lines, or
          else the exit code alone (one check)
  step    the exit code alone (a build, the set-up)

A stage that exited non-zero counts at least one failure, whatever its log
says: a script that died before its closing line must not look clean.

It writes a JUnit file for every stage that ctest did not write one for, then
summary.txt (the table and the totals line) and prints the same. Standard
library only: this runs on Debian's python3 before anything else is installed.

    python3 scripts/lib/test_results.py RESULTS_DIR
"""

import re
import sys
import xml.etree.ElementTree as ET
from dataclasses import dataclass, field
from pathlib import Path

# "e2e: 120 passed, 1 failed", "3 passed, 0 failed": a script's own count.
TOTALS_LINE = re.compile(r"^(?:[\w .-]+:\s*)?(\d+) passed, (\d+) failed\s*$")
# "==== 1 failed, 23 passed, 2 warnings in 95.20s (0:01:35) ====", with or
# without the rule around it (-q), or "no tests ran in 0.01s": pytest's count.
PYTEST_TOTALS_LINE = re.compile(
    r"^=*\s*((?:\d+ [a-z]+)(?:, \d+ [a-z]+)*|no tests ran) in [\d.]+s(?: \([\d:]+\))?\s*=*\s*$")
# "tests/packages/test_deb.py::test_purge_leaves_nothing PASSED [ 41%]": one
# case of pytest -v (a case whose teardown fails gets a second line, ERROR).
PYTEST_LINE = re.compile(r"^(?:\S*/)?(\S+::\S.*?)\s+(PASSED|FAILED|ERROR|SKIPPED|XFAIL|XPASS)"
                         r"(?: \(.*\))?(?:\s+\[\s*\d+%\])?\s*$")
# "ok   installed .exe ..." / "  FAIL  the pedal was flashed": one check.
CHECK_LINE = re.compile(r"^\s*(ok|FAIL)\s+(\S.*?)\s*$")
# " 3/8 Test #3: rova_tests_shard_2_of_8 ......***Failed   12.31 sec"
CTEST_LINE = re.compile(r"^\s*\d+/\d+\s+Test\s+#\d+:\s+(\S+)\s+\.*\s*(\S.*?)\s+[\d.]+\s+sec\s*$")
# Terminal colour codes, which some tools print even into a pipe.
ESCAPES = re.compile(r"\x1b\[[0-9;]*[A-Za-z]")

LOG_TAIL_LINES = 60


@dataclass
class Check:
    name: str
    passed: bool
    skipped: bool = False


@dataclass
class Stage:
    name: str
    outcome: str  # passed, failed or skipped, as the runner saw it
    exit_code: int
    seconds: float
    kind: str
    note: str = ""
    passed: int = 0
    failed: int = 0
    skipped: int = 0
    checks: list = field(default_factory=list)


def pytest_totals(words):
    """(passed, failed) from the parts of pytest's closing line: its errors
    (a fixture that failed) are failures, an unexpected pass a pass."""
    counts = {}
    for part in words.split(", "):
        number, _, what = part.partition(" ")
        if number.isdigit():
            counts[what] = int(number)
    return (counts.get("passed", 0) + counts.get("xpassed", 0),
            counts.get("failed", 0) + counts.get("error", 0) + counts.get("errors", 0))


def counts_from_log(text):
    """(passed, failed, checks) from a script's output; (None, None, []) if it shows none."""
    totals = None
    checks = []
    for raw in text.splitlines():
        line = ESCAPES.sub("", raw).rstrip("\r")
        m = TOTALS_LINE.match(line)
        if m:
            totals = (int(m.group(1)), int(m.group(2)))
            continue
        m = PYTEST_TOTALS_LINE.match(line)
        if m:
            totals = pytest_totals(m.group(1))
            continue
        m = PYTEST_LINE.match(line)
        if m:
            outcome = m.group(2)
            checks.append(Check(m.group(1), outcome in ("PASSED", "XPASS"), skipped=outcome in ("SKIPPED", "XFAIL")))
            continue
        m = CHECK_LINE.match(line)
        if m:
            checks.append(Check(m.group(2), m.group(1) == "ok"))
            continue
        m = CTEST_LINE.match(line)
        if m:
            checks.append(Check(m.group(1), m.group(2) == "Passed"))
    if totals is not None:
        # Checks listed are only worth keeping when they are the ones counted.
        listed = (sum(c.passed for c in checks), sum(not c.passed and not c.skipped for c in checks))
        return totals[0], totals[1], checks if listed == totals else []
    if checks:
        return sum(c.passed for c in checks), sum(not c.passed and not c.skipped for c in checks), checks
    return None, None, []


def counts_from_ctest_junit(path):
    """(passed, failed, checks) from the JUnit file ctest writes; None if unreadable or empty.

    A case GoogleTest skipped (ctest: notrun, with a skipped element) is
    neither; one ctest could not start (notrun, nothing else) failed.
    """
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        return None
    checks = []
    for case in root.iter("testcase"):
        status = case.get("status", "run")
        if status == "disabled":
            continue
        name = case.get("name", "?")
        if case.find("skipped") is not None and case.find("failure") is None:
            checks.append(Check(name, False, skipped=True))
            continue
        failed = status in ("fail", "notrun") or case.find("failure") is not None or case.find("error") is not None
        checks.append(Check(name, not failed))
    if not checks:
        return None
    return sum(c.passed for c in checks), sum(not c.passed and not c.skipped for c in checks), checks


def read_stages(results):
    stages = []
    for line in (results / "stages.tsv").read_text().splitlines():
        if not line.strip():
            continue
        name, outcome, code, seconds, kind, *note = line.split("\t")
        stages.append(Stage(name, outcome, int(code or 0), float(seconds or 0), kind, note[0] if note else ""))
    return stages


def count(stage, results):
    if stage.outcome == "skipped":
        return
    found = None
    if stage.kind == "ctest":
        found = counts_from_ctest_junit(results / f"{stage.name}.xml")
    elif stage.kind == "script":
        log = results / f"{stage.name}.log"
        text = log.read_text(errors="replace") if log.exists() else ""
        passed, failed, checks = counts_from_log(text)
        if passed is not None:
            found = (passed, failed, checks)
    if found is None:
        found = (1, 0, []) if stage.exit_code == 0 else (0, 1, [])
    stage.passed, stage.failed, stage.checks = found
    stage.skipped = sum(c.skipped for c in stage.checks)
    if stage.exit_code != 0 and stage.failed == 0:
        stage.failed = 1
        stage.checks = []
    if stage.failed:
        stage.outcome = "failed"


def log_tail(results, stage):
    log = results / f"{stage.name}.log"
    if not log.exists():
        return ""
    lines = ESCAPES.sub("", log.read_text(errors="replace")).splitlines()
    return "\n".join(lines[-LOG_TAIL_LINES:])


def write_junit(stage, results):
    """A JUnit file for a stage ctest wrote none for: its checks, or numbered ones from its counts."""
    suite = ET.Element("testsuite", name=stage.name, time=f"{stage.seconds:.3f}")
    suite.set("tests", str(max(1, stage.passed + stage.failed + stage.skipped)))
    suite.set("failures", str(stage.failed))
    suite.set("skipped", "1" if stage.outcome == "skipped" else str(stage.skipped))
    properties = ET.SubElement(suite, "properties")
    ET.SubElement(properties, "property", name="log", value=f"{stage.name}.log")
    ET.SubElement(properties, "property", name="exit_code", value=str(stage.exit_code))

    if stage.outcome == "skipped":
        case = ET.SubElement(suite, "testcase", classname=stage.name, name=stage.name, time="0")
        ET.SubElement(case, "skipped", message=stage.note or "skipped")
    else:
        checks = stage.checks or (
            [Check(f"{stage.name} #{i + 1}", True) for i in range(stage.passed)]
            + [Check(f"{stage.name} #{stage.passed + i + 1}", False) for i in range(stage.failed)]
        )
        if len(checks) == 1 and not stage.checks:
            checks[0].name = stage.name
        tail = log_tail(results, stage)
        for check in checks:
            case = ET.SubElement(suite, "testcase", classname=stage.name, name=check.name, time="0")
            if check.skipped:
                ET.SubElement(case, "skipped")
            elif not check.passed:
                failure = ET.SubElement(case, "failure", message=f"see {stage.name}.log (exit code {stage.exit_code})")
                failure.text = tail
    out = ET.SubElement(suite, "system-out")
    out.text = f"log: {stage.name}.log"
    tree = ET.ElementTree(suite)
    ET.indent(tree)
    tree.write(results / f"{stage.name}.xml", encoding="utf-8", xml_declaration=True)


def table(stages):
    rows = [("stage", "result", "passed", "failed", "skipped", "time")]
    for s in stages:
        rows.append((s.name, s.outcome, str(s.passed), str(s.failed), str(s.skipped), format_seconds(s.seconds)))
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    lines = []
    for r in rows:
        cells = [r[0].ljust(widths[0]), r[1].ljust(widths[1])] + [c.rjust(w) for c, w in zip(r[2:], widths[2:])]
        lines.append("  ".join(cells).rstrip())
    for s in stages:
        if s.outcome == "skipped":
            lines.append(f"{s.name}: skipped, {s.note}")
    return lines


def format_seconds(seconds):
    if seconds >= 60:
        return f"{int(seconds // 60)} min {int(seconds % 60):02d} s"
    return f"{seconds:.1f} s"


def summarise(results):
    stages = read_stages(results)
    for stage in stages:
        count(stage, results)
        if stage.kind != "ctest" or stage.outcome == "skipped" or not (results / f"{stage.name}.xml").exists():
            write_junit(stage, results)
    passed = sum(s.passed for s in stages)
    failed = sum(s.failed for s in stages)
    bad = [s.name for s in stages if s.outcome != "passed"]
    lines = table(stages)
    lines.append(f"in all {format_seconds(sum(s.seconds for s in stages))}")
    lines.append(f"{passed} passed, {failed} failed")
    (results / "summary.txt").write_text("\n".join(lines) + "\n")
    print("\n".join(lines))
    return 0 if failed == 0 and not bad and stages else 1


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(summarise(Path(sys.argv[1])))
