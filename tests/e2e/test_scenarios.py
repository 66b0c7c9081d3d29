"""Every end-to-end scenario, one parametrised case per row of scenarios.ROWS.

    scripts/test-e2e                     the default rows, in guests side by side
    python3 -m pytest tests/e2e/test_scenarios.py -k usb-auto
    python3 -m pytest tests/e2e/test_scenarios.py -m quick
    python3 -m pytest tests/e2e/test_scenarios.py --e2e-judge build/test-e2e/latest

Each case judges its row from the run's folder (conftest.e2e_run); its
checks and figures are printed together after the run and kept in the
folder's report.txt.
"""

import pytest

from checks import judge
from conftest import VERDICTS
from layout import read_layout
from scenarios import ROWS


class Context:
    """What a row's checks may look at besides its own folder: the run it
    belongs to (the session's ports, another row of the same run)."""

    def __init__(self, run, scenario):
        self.run = run
        self.scenario = scenario

    def layout(self):
        if self.run.layout is None:
            raise AssertionError(f"no view-layout.sh in {self.run.dir}")
        return read_layout(self.run.layout)

    def in_run(self, name):
        return name in self.run.rows() and self.run.row(name).ran_to_its_end()

    def other(self, name):
        return self.run.row(name)


@pytest.mark.parametrize(
    "scenario",
    [pytest.param(row, id=row.name, marks=[getattr(pytest.mark, m) for m in row.markers]) for row in ROWS],
)
def test_scenario(scenario, e2e_run, request, record_property):
    verdict = judge(scenario, e2e_run.row(scenario.name), Context(e2e_run, scenario))
    request.config.stash[VERDICTS].append(verdict)
    for passed, description in verdict.labelled():
        record_property("ok" if passed else "FAIL", description)
    for line in verdict.lines:
        record_property("figure", line)
    failed = verdict.failures()
    assert not failed, "\n".join(["failed checks:"] + failed)


def test_guest_session(e2e_run):
    """The guest ran the session to its end (every row's files came back)."""
    failure = e2e_run.guest_failure()
    assert failure is None, failure
