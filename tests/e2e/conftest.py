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
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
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


def find_program(build, name):
    for path in sorted(Path(build).rglob(name)):
        if path.is_file() and os.access(path, os.X_OK):
            return path
    return None


def utc_stamp():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")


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


def write_json(path, value):
    path.write_text(json.dumps(value, indent=1) + "\n")


def git_commit():
    done = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "HEAD"], stdout=subprocess.PIPE, text=True)
    return done.stdout.strip() or None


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
    updater = find_program(build, "Rova38Updater")
    pedal = find_program(build, "rova38_pedal")
    window_probe = find_program(build, "rova_window_answers")
    layout = build / "view-layout.sh"
    schedule = build / "product-schedule.sh"
    images = sorted((ROOT / "model" / "firmware").glob("*.syx"))
    image = Path(os.environ["ROVA_E2E_IMAGE"]) if os.environ.get("ROVA_E2E_IMAGE") else (images[0] if images else None)
    missing = [what for what, path in (("Rova38Updater", updater), ("rova38_pedal", pedal), ("the image", image)) if path is None]
    missing += [f.name for f in (layout, schedule) if not f.exists()]
    if missing:
        pytest.fail(f"{', '.join(missing)} missing under {build}: scripts/test-e2e builds them")

    out = run_folder(config)
    out.mkdir(parents=True, exist_ok=False)
    shutil.copy(layout, out / "view-layout.sh")
    shutil.copy(schedule, out / "product-schedule.sh")

    plan = {
        "rows": [r.plan() for r in rows],
        "updater": str(updater),
        "pedal": str(pedal),
        "image": str(image),
        "layout": str(out / "view-layout.sh"),
        "probe": config.getoption("--e2e-probe"),
        "window_probe": str(window_probe) if window_probe else None,
        "keep_frames": os.environ.get("E2E_KEEP_FRAMES") == "1",
    }
    if any(is_windows(r) for r in rows):
        exe = config.getoption("--e2e-windows-updater")
        if not exe:
            found = sorted(p for p in (ROOT / "build" / "windows").rglob("Rova38Updater.exe") if "_artefacts" in str(p))
            exe = found[0] if found else None
        if not exe:
            pytest.fail("no Rova38Updater.exe under build/windows: scripts/test-e2e builds it for the windows rows")
        plan["windows_updater"] = str(Path(exe).resolve())
        plan["wineprefix"] = str(request.getfixturevalue("wine_prefix"))
    guests = share_out(rows, guest_count(config))
    plan["guests"] = {g.name: list(g.rows) for g in guests}
    write_json(out / "plan.json", plan)
    write_json(
        out / "manifest.json",
        {
            "rows": names,
            "guests": [{"name": g.name, "rows": list(g.rows), "estimate_s": g.seconds} for g in guests],
            "created": utc_stamp(),
            "commit": git_commit(),
            "build": {"dir": str(build), "updater": str(updater), "pedal": str(pedal), "image": str(image),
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

    boot_guests(config, out, guests)
    yield Run(out)


def has_own_sequencer():
    """Whether scripts/guest/run runs the rows directly on this machine's
    sequencer, where rows side by side would meet each other."""
    return subprocess.run([str(ROOT / "scripts" / "guest" / "run"), "--uses-guest"]).returncode != 0


def guest_count(config):
    wanted = config.getoption("--e2e-guests")
    if wanted < 1:
        raise pytest.UsageError(f"--e2e-guests must be at least 1, not {wanted}")
    return 1 if has_own_sequencer() else wanted


def boot_guests(config, out, guests):
    """Every guest booted at once, each running its own rows; their output
    shown as it comes, each line under its guest's name, and kept in the
    guest's folder (guest.log, guest.exit, its .guest account). Every guest
    is ended if the session is cut short."""
    # Built once here, not by each guest at once.
    if os.environ.get("ROVA_GUEST_SETUP", "1") != "0" and not has_own_sequencer():
        subprocess.run([str(ROOT / "scripts" / "guest" / "setup"), "--quick", "--quiet"], check=True)
    load_before = Path("/proc/loadavg").read_text().split()[:3]
    capture = config.pluginmanager.getplugin("capturemanager")
    printing = threading.Lock()
    started = datetime.datetime.now()
    processes = []

    def show(line):
        with printing:
            sys.stdout.write(line)
            sys.stdout.flush()

    def follow(guest, process, folder):
        prefix = f"[{guest.name}] " if len(guests) > 1 else ""
        with open(folder / "guest.log", "w") as log:
            for line in process.stdout:
                show(prefix + line)
                log.write(line)
            status = process.wait()
            took = (datetime.datetime.now() - started).total_seconds()
            line = f"test-e2e: {guest.name} took {took:.1f} s (exit code {status}; rows {', '.join(guest.rows)})\n"
            show(line)
            log.write(line)
        (folder / "guest.exit").write_text(f"{status}\n")

    # A TERM (scripts/test interrupted, CI's limit) would end this process
    # without its clean-up and leave the guests running for their whole
    # limit: it is turned into the interruption that the finally below ends
    # them on.
    def terminated(signum, frame):
        raise KeyboardInterrupt(f"signal {signum}")

    previous = signal.signal(signal.SIGTERM, terminated)
    with capture.global_and_fixture_disabled():
        threads = []
        try:
            for guest in guests:
                folder = out / guest.name
                folder.mkdir()
                command = [
                    str(ROOT / "scripts" / "guest" / "run"),
                    "--share", str(out.parent),
                    "--control", control_folder(out, guest),
                    "--timeout", str(config.getoption("--e2e-timeout")),
                    str(HERE / "guest-session"), str(out), guest.name,
                ]
                process = subprocess.Popen(
                    command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                    env=dict(os.environ, ROVA_GUEST_SETUP="0"),
                )
                processes.append(process)
                thread = threading.Thread(target=follow, args=(guest, process, folder), daemon=True)
                thread.start()
                threads.append(thread)
            for thread in threads:
                thread.join()
        finally:
            for process in processes:
                if process.poll() is None:
                    process.terminate()
            for process in processes:
                try:
                    process.wait(60)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            signal.signal(signal.SIGTERM, previous)
        took = (datetime.datetime.now() - started).total_seconds()
        load_after = Path("/proc/loadavg").read_text().split()[:3]
        show(
            f"test-e2e: the guest part took {took:.1f} s in {len(guests)} guest(s) side by side; load average on "
            f"this machine before: {' '.join(load_before)}, after: {' '.join(load_after)}\n"
        )
    # Each guest's own account (its exit code, console, the script's output)
    # goes with the run, which is judged from its own folder alone.
    for guest in guests:
        control = out.parent / control_folder(out, guest)
        if control.is_dir():
            shutil.copytree(control, out / guest.name / ".guest", dirs_exist_ok=True)
            shutil.rmtree(control, ignore_errors=True)


def control_folder(out, guest):
    """The guest's control folder on the share (out's parent), its own among
    the guests of this run and of any other run in the same place."""
    return f".guest-{out.name}-{guest.name}"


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
