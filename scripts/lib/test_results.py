"""The results of one scripts/test run: counts per stage, JUnit files, the summary.

scripts/test runs each stage and appends one line per stage to stages.tsv in
the run's results folder (name, outcome, exit code, seconds, kind). Every
stage of kind "junit" hands over what it checked as JUnit files in that
folder: NAME.xml (ctest's --output-junit, pytest's --junitxml, or the
script's own, one case per check it makes) and any NAME.*.xml beside it (a
stage that runs a test runner and checks of its own). This reads that file
once every stage has run and, for each stage, counts its cases: a case with
a failure or an error failed, one with a skipped element was skipped, a case
ctest could not start (notrun without a skipped element) failed. A stage
that handed over no JUnit case, and every "step" (a build, the set-up),
counts one check, decided by its exit code.

A stage that exited non-zero counts at least one failure, whatever its JUnit
says: a runner that died after writing a clean file must not look clean. Its
NAME.exit.xml then says so to whatever reads the JUnit files.

It writes NAME.xml for every stage that handed over none, then summary.txt
(the table and the totals line, "N passed, M failed") and prints the same.
Scripts write their own JUnit through it too:

    python3 scripts/lib/test_results.py RESULTS_DIR
    python3 scripts/lib/test_results.py --cases SUITE FILE <CASES

CASES has one line per check: "passed", "failed" or "skipped", a tab, the
check's name, and for a failure optionally a tab and a message. Standard
library only: this runs on Debian's python3 before anything else is
installed.
"""

import re
import sys
import xml.etree.ElementTree as ET
from dataclasses import dataclass, field
from pathlib import Path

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
    handed_over: bool = False  # its counts came from JUnit files of its own


def junit_files(results, name):
    """The JUnit files a stage handed over: NAME.xml and NAME.*.xml (not the exit note)."""
    files = [results / f"{name}.xml"] + sorted(results.glob(f"{name}.*.xml"))
    return [f for f in files if f.is_file() and f.name != f"{name}.exit.xml"]


def counts_from_junit(paths):
    """(passed, failed, checks) from JUnit files, ctest's, pytest's or a script's; None if no case.

    A case GoogleTest skipped (ctest: notrun, with a skipped element) or
    pytest skipped is neither; one ctest could not start (notrun, nothing
    else) failed, and so did one with a failure or an error (pytest: a
    fixture that broke). A file that cannot be read counts one failure: a
    runner that wrote half a file did not finish.
    """
    checks = []
    for path in paths:
        try:
            root = ET.parse(path).getroot()
        except (OSError, ET.ParseError):
            checks.append(Check(f"{path.name} (unreadable)", False))
            continue
        for case in root.iter("testcase"):
            status = case.get("status", "run")
            if status == "disabled":
                continue
            name = case.get("name", "?")
            broken = case.find("failure") is not None or case.find("error") is not None
            if case.find("skipped") is not None and not broken:
                checks.append(Check(name, False, skipped=True))
                continue
            checks.append(Check(name, not (broken or status in ("fail", "notrun"))))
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
    found = counts_from_junit(junit_files(results, stage.name)) if stage.kind == "junit" else None
    stage.handed_over = found is not None
    if found is None:
        found = (1, 0, []) if stage.exit_code == 0 else (0, 1, [])
    stage.passed, stage.failed, stage.checks = found
    stage.skipped = sum(c.skipped for c in stage.checks)
    if stage.exit_code != 0 and stage.failed == 0:
        stage.failed = 1
        if stage.handed_over:
            write_cases(results / f"{stage.name}.exit.xml", stage.name,
                        [("failed", f"{stage.name} exit code", f"exited with code {stage.exit_code}; see {stage.name}.log")])
    if stage.failed:
        stage.outcome = "failed"


def log_tail(results, stage):
    log = results / f"{stage.name}.log"
    if not log.exists():
        return ""
    lines = ESCAPES.sub("", log.read_text(errors="replace")).splitlines()
    return "\n".join(lines[-LOG_TAIL_LINES:])


def write_cases(path, suite_name, cases):
    """A JUnit file of (outcome, name[, message]) cases, outcome "passed", "failed" or "skipped"."""
    suite = ET.Element("testsuite", name=suite_name)
    suite.set("tests", str(len(cases)))
    suite.set("failures", str(sum(c[0] == "failed" for c in cases)))
    suite.set("skipped", str(sum(c[0] == "skipped" for c in cases)))
    for outcome, name, *message in cases:
        if outcome not in ("passed", "failed", "skipped"):
            raise ValueError(f"{name}: outcome {outcome!r} is none of passed, failed, skipped")
        case = ET.SubElement(suite, "testcase", classname=suite_name, name=name, time="0")
        if outcome == "failed":
            ET.SubElement(case, "failure", message=message[0] if message and message[0] else "failed")
        elif outcome == "skipped":
            ET.SubElement(case, "skipped")
    tree = ET.ElementTree(suite)
    ET.indent(tree)
    tree.write(path, encoding="utf-8", xml_declaration=True)


def read_cases(text):
    cases = []
    for line in text.splitlines():
        if line.strip():
            outcome, _, rest = line.partition("\t")
            name, _, message = rest.partition("\t")
            cases.append((outcome, name, message))
    return cases


def write_junit(stage, results):
    """A JUnit file for a stage that handed over none: one case, from its exit code, or its skip."""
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
        checks = [Check(stage.name, stage.failed == 0)]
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
        if not stage.handed_over:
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
    if len(sys.argv) == 4 and sys.argv[1] == "--cases":
        write_cases(Path(sys.argv[3]), sys.argv[2], read_cases(sys.stdin.read()))
        sys.exit(0)
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(summarise(Path(sys.argv[1])))
