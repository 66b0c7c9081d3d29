"""The end-to-end session: one results folder, the selected rows shared out
between guests booted side by side, one boot each.

The rows (tests/e2e/scenarios.py) are the parametrised cases of
test_scenarios.py; --e2e-rows (scenarios.py's selection, "default" unless
given, the one scripts/test-e2e builds for) or --e2e-only names the rows, and
-m and -k choose among those (a -k that is a row's whole name picks that row
alone). Once pytest has
chosen, the session fixture e2e_run shares the chosen rows out between the
guests (tests/e2e/guests.py), writes them as plan.json into a new results
folder with its manifest, boots the guests at once, each running its own rows
(tests/e2e/guest-session), and each row's test then judges that row from its
folder, whichever guest ran it. With --e2e-judge DIR nothing runs: the rows
of DIR's manifest are judged again from DIR alone.

Standard library and Debian's python3-pytest only.
"""

import datetime
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE))
# The helpers the system-test suites share (Wine's environment among them).
sys.path.append(str(ROOT / "tests" / "app"))

from app_harness import wine_env  # noqa: E402
from guests import is_windows, share_out  # noqa: E402
from results import Run  # noqa: E402
from runs import boot_guests, git_commit, has_own_sequencer, missing_from, utc_stamp, write_json, write_plan  # noqa: E402
from scenarios import BY_NAME, SELECTIONS, selection  # noqa: E402

# Guests booted side by side for one run: each mostly sleeps on the pedal's
# schedule, so three share a 2-core machine. The pace checks hold them to it;
# the Linux rows kept their figures beside the other guests, while
# windows-auto, Wine on top of the emulation, came to a median gap of 105 ms
# (102 ms alone), the edge of its check.
DEFAULT_GUESTS = 3

SELECTED = pytest.StashKey[list]()
VERDICTS = pytest.StashKey[list]()
RUN_DIR = pytest.StashKey[Path]()

GUEST_TEST = "test_guest_session"


def pytest_addoption(parser):
    group = parser.getgroup("e2e", "end-to-end runs")
    group.addoption("--e2e-only", metavar="A,B", help="exactly these rows (names as in --list)")
    group.addoption(
        "--e2e-rows",
        default="default",
        choices=[s for s in SELECTIONS if s != "only"],
        help="the rows a run without --e2e-only chooses (tests/e2e/scenarios.py's selection); default: default",
    )
    group.addoption("--e2e-judge", metavar="DIR", help="judge the results in DIR again; run nothing")
    group.addoption("--e2e-out", metavar="DIR", help="the new run's results folder (default build/test-e2e/<UTC time>)")
    group.addoption(
        "--e2e-build",
        metavar="DIR",
        default=os.environ.get("ROVA_E2E_BUILD_DIR", str(ROOT / "build" / "plain")),
        help="the build with Rova38Updater, rova38_pedal, view-layout.sh and product-schedule.sh",
    )
    group.addoption("--e2e-windows-updater", metavar="EXE", help="Rova38Updater.exe for the windows rows")
    group.addoption(
        "--e2e-wineprefix",
        metavar="DIR",
        help="the Wine prefix, made here once per Wine version; it must be on the guest's share "
        "(default: wineprefix beside the run folders)",
    )
    group.addoption("--e2e-timeout", type=int, default=3600, help="each guest's limit in seconds, boot included")
    group.addoption(
        "--e2e-guests",
        type=int,
        default=int(os.environ.get("ROVA_E2E_GUESTS", DEFAULT_GUESTS)),
        help=f"guests booted side by side, the rows shared out between them (default {DEFAULT_GUESTS}, "
        "or ROVA_E2E_GUESTS; always 1 where this machine has a sequencer of its own)",
    )
    group.addoption(
        "--e2e-probe",
        metavar="PROGRAM",
        default=os.environ.get("E2E_PROBE"),
        help="midi_port_probe: identify round trips before auto and usb-auto (measuring only)",
    )


def pytest_configure(config):
    config.stash[VERDICTS] = []


def row_of(item):
    callspec = getattr(item, "callspec", None)
    scenario = callspec.params.get("scenario") if callspec else None
    return scenario.name if scenario is not None else None


@pytest.hookimpl(hookwrapper=True)
def pytest_collection_modifyitems(session, config, items):
    # The guest session's own check goes with whatever rows are left after
    # -m and -k, so it is kept out of their way and put back afterwards.
    guest = [item for item in items if item.originalname == GUEST_TEST]
    for item in guest:
        items.remove(item)
    yield
    wanted = None
    # -k matches parts of ids, so "-k usb-auto" would also pick
    # windows-usb-auto; a -k that is a row's whole name means that row alone.
    keyword = (config.getoption("keyword") or "").strip()
    if keyword in BY_NAME:
        wanted = [keyword]
    # The rows a run chooses are scenarios.selection's, which scripts/test-e2e
    # reads too; -m and -k choose among them.
    only = config.getoption("--e2e-only")
    try:
        if only:
            wanted = selection("only", only)
        elif wanted is None and not config.getoption("--e2e-judge"):
            wanted = selection(config.getoption("--e2e-rows"))
    except ValueError as e:
        raise pytest.UsageError(str(e)) from None
    judged = config.getoption("--e2e-judge")
    if judged:
        in_run = Run(judged).rows()
        wanted = [n for n in (wanted or in_run) if n in in_run]
    if wanted is not None:
        dropped = [item for item in items if row_of(item) is not None and row_of(item) not in wanted]
        if dropped:
            config.hook.pytest_deselected(items=dropped)
            items[:] = [item for item in items if item not in dropped]
    rows = [row_of(item) for item in items if row_of(item) is not None]
    config.stash[SELECTED] = rows
    if rows:
        items.extend(guest)


@pytest.fixture(scope="session")
def wine_prefix(request):
    """A Wine prefix for the windows rows, made on this machine (seconds here,
    minutes in the guest) and kept while Wine's version stays; used in place
    on the guest's share. The wineserver that making it starts here is ended
    when the session ends."""
    prefix = Path(request.config.getoption("--e2e-wineprefix") or share_of(request.config) / "wineprefix").resolve()
    env = wine_env(prefix)
    version = subprocess.run(["wine", "--version"], stdout=subprocess.PIPE, text=True).stdout.strip()
    mark = prefix / ".rova-wine"
    quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    try:
        if not ((prefix / "system.reg").exists() and mark.exists() and mark.read_text().strip() == version):
            # Only a prefix of ours (its mark) or none at all is made anew: a
            # prefix somebody named that holds other things is not wiped.
            if prefix.exists() and any(prefix.iterdir()) and not mark.exists():
                pytest.fail(f"{prefix} is no Wine prefix of the tests' (no {mark.name} in it); name an empty folder or none")
            started = datetime.datetime.now()
            shutil.rmtree(prefix, ignore_errors=True)
            prefix.mkdir(parents=True)
            subprocess.run(["wineboot", "-i"], env=env, timeout=900, **quiet)
            subprocess.run(["wineserver", "-w"], env=env, timeout=900, **quiet)
            if not (prefix / "system.reg").exists():
                pytest.fail(f"wineboot made no prefix in {prefix}")
            mark.write_text(version + "\n")
            took = (datetime.datetime.now() - started).total_seconds()
            with request.config.pluginmanager.getplugin("capturemanager").global_and_fixture_disabled():
                print(f"test-e2e: Wine prefix ready in {took:.1f} s", flush=True)
        yield prefix
    finally:
        subprocess.run(["wineserver", "-k"], env=env, timeout=120, **quiet)


def run_folder(config):
    """The new run's results folder (made by e2e_run)."""
    if RUN_DIR not in config.stash:
        chosen = config.getoption("--e2e-out")
        config.stash[RUN_DIR] = Path(chosen).resolve() if chosen else ROOT / "build" / "test-e2e" / utc_stamp()
    return config.stash[RUN_DIR]


def share_of(config):
    """The guest's share: the folder the run folders go in, so that the Wine
    prefix kept beside them is writable in the guest too."""
    return run_folder(config).parent


@pytest.fixture(scope="session")
def e2e_run(request):
    """The run every row is judged from: made now (the chosen rows shared
    out between guests booted side by side), or with --e2e-judge an earlier
    one, as it is."""
    config = request.config
    judged = config.getoption("--e2e-judge")
    if judged:
        config.stash[RUN_DIR] = Path(judged)
        yield Run(judged)
        return

    names = config.stash[SELECTED]
    rows = [BY_NAME[n] for n in names]
    build = Path(config.getoption("--e2e-build")).resolve()
    missing = missing_from(build)
    if missing:
        pytest.fail(f"{', '.join(missing)} missing under {build}: scripts/test-e2e builds them")

    extra = {"probe": config.getoption("--e2e-probe")}
    if any(is_windows(r) for r in rows):
        exe = config.getoption("--e2e-windows-updater")
        if not exe:
            found = sorted(p for p in (ROOT / "build" / "windows").rglob("Rova38Updater.exe") if "_artefacts" in str(p))
            exe = found[0] if found else None
        if not exe:
            pytest.fail("no Rova38Updater.exe under build/windows: scripts/test-e2e builds it for the windows rows")
        extra["windows_updater"] = str(Path(exe).resolve())
        extra["wineprefix"] = str(request.getfixturevalue("wine_prefix"))
    guests = share_out(rows, guest_count(config))
    out = run_folder(config)
    plan = write_plan(out, rows, build, guests, **extra)
    write_json(
        out / "manifest.json",
        {
            "rows": names,
            "guests": [{"name": g.name, "rows": list(g.rows), "estimate_s": g.seconds} for g in guests],
            "created": utc_stamp(),
            "commit": git_commit(),
            "build": {"dir": str(build), "updater": plan["updater"], "pedal": plan["pedal"], "image": plan["image"],
                      "windowsUpdater": plan.get("windows_updater")},
            "layout": "view-layout.sh",
            "schedule": "product-schedule.sh",
            "plan": "plan.json",
        },
    )
    latest = out.parent / "latest"
    if latest.is_symlink():
        latest.unlink()
    if not latest.exists():
        latest.symlink_to(out.name)

    with config.pluginmanager.getplugin("capturemanager").global_and_fixture_disabled():
        boot_guests(out, guests, config.getoption("--e2e-timeout"))
    yield Run(out)


def guest_count(config):
    wanted = config.getoption("--e2e-guests")
    if wanted < 1:
        raise pytest.UsageError(f"--e2e-guests must be at least 1, not {wanted}")
    return 1 if has_own_sequencer() else wanted


def pytest_terminal_summary(terminalreporter, exitstatus, config):
    verdicts = config.stash[VERDICTS]
    if not verdicts:
        return
    text = "\n".join(v.text() for v in verdicts)
    terminalreporter.section("e2e: checks and figures per row")
    terminalreporter.write_line(text)
    out = config.stash.get(RUN_DIR, None)
    if out is not None and out.is_dir():
        # A run's own report stays as the run left it; judging it again
        # writes a report of its own beside it.
        name = f"report-judged-{utc_stamp()}.txt" if config.getoption("--e2e-judge") else "report.txt"
        (out / name).write_text(text + "\n")
    stats = terminalreporter.stats
    passed = len([r for r in stats.get("passed", []) if r.when == "call"])
    failed = len(stats.get("failed", [])) + len(stats.get("error", []))
    terminalreporter.write_line(f"e2e: {passed} passed, {failed} failed")
