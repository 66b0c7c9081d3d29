"""Making a run on this machine: its results folder with the plan the guest
runner reads, and the guests booted side by side to run it.

The end-to-end session (conftest.py), the bench (bench.py) and the demo
(demo.py) make their runs here, so that a row runs the same way whichever of
them chose it: the same plan, the same guest session, the same account of
each guest (guest.log, guest.exit and its .guest folder in the guest's own
folder of the run).

Standard library only.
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

sys.path.insert(0, str(Path(__file__).resolve().parent))
# The helpers every system-test suite shares (tests/app/app_harness.py).
sys.path.append(str(Path(__file__).resolve().parents[1] / "app"))
from app_harness import find_program  # noqa: E402
from schedule import read_client_name  # noqa: E402

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
GUEST_RUN = ROOT / "scripts" / "guest" / "run"
GUEST_SESSION = HERE / "guest-session"

# The programs a plan can name, by their key in plan.json and their name in
# a build tree (rows choose among them by Updater.program).
PROGRAMS = {
    "updater": "Rova38Updater",
    "pedal": "rova38_pedal",
    "window_probe": "rova_window_answers",
    "empty_window": "rova_empty_window",
    "pace_bench": "rova_pace_bench",
    # The small parent a program is measured under (Updater.start).
    "run_measured": "rova_run_measured",
}
# What the build writes for the harness beside its programs, copied into
# every run folder: where the window's widgets are, and the updater's schedule.
BUILD_FILES = ("view-layout.sh", "product-schedule.sh")


def find_image(environ=None):
    """The firmware image the runs send: ROVA_E2E_IMAGE, else the checkout's."""
    environ = os.environ if environ is None else environ
    if environ.get("ROVA_E2E_IMAGE"):
        return Path(environ["ROVA_E2E_IMAGE"])
    images = sorted((ROOT / "model" / "firmware").glob("*.syx"))
    return images[0] if images else None


def utc_stamp():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")


def load_average():
    """This machine's load average now: "1-min 5-min 15-min"."""
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


def git_commit():
    """The checkout's commit, or None outside a git checkout."""
    done = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "HEAD"], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True)
    return done.stdout.strip() or None


def write_json(path, value):
    Path(path).write_text(json.dumps(value, indent=1) + "\n")


def missing_from(build, needs=("updater", "pedal")):
    """What a run of BUILD would lack: the programs NEEDS names, the image and
    the build's files for the harness, by name; empty when all are there."""
    missing = [PROGRAMS[key] for key in needs if find_program(build, PROGRAMS[key]) is None]
    missing += ["the image"] if find_image() is None else []
    missing += [name for name in BUILD_FILES if not (Path(build) / name).exists()]
    return missing


def write_plan(out, rows, build, guests, **extra):
    """A new results folder OUT for ROWS (scenarios) of BUILD, shared out as
    GUESTS (guests.Guest) say: the build's files copied in and plan.json,
    with every program of PROGRAMS the build has. Returns the plan."""
    out = Path(out)
    out.mkdir(parents=True, exist_ok=False)
    for name in BUILD_FILES:
        shutil.copy(Path(build) / name, out / name)
    plan = {"rows": [r.plan() for r in rows]}
    for key, name in PROGRAMS.items():
        found = find_program(build, name)
        plan[key] = str(found) if found else None
    plan["image"] = str(find_image())
    plan["layout"] = str(out / "view-layout.sh")
    plan["keep_frames"] = os.environ.get("E2E_KEEP_FRAMES") == "1"
    try:
        plan["sequencer_client"] = read_client_name(Path(build) / "product-schedule.sh")
    except ValueError:
        plan["sequencer_client"] = None
    plan["guests"] = {g.name: list(g.rows) for g in guests}
    plan.update(extra)
    write_json(out / "plan.json", plan)
    return plan


def has_own_sequencer():
    """Whether scripts/guest/run runs the rows directly on this machine's
    sequencer, where rows side by side would meet each other."""
    return subprocess.run([str(GUEST_RUN), "--uses-guest"]).returncode != 0


def control_folder(out, guest):
    """The guest's control folder on the share (out's parent), its own among
    the guests of this run and of any other run in the same place."""
    return f".guest-{out.name}-{guest.name}"


def show_line(line):
    sys.stdout.write(line)
    sys.stdout.flush()


def boot_guests(out, guests, timeout_s, guest_options=(), show=show_line, label="test-e2e"):
    """Every guest booted at once, each running its own rows of OUT's plan;
    their output shown as it comes (SHOW, a line at a time), each line under
    its guest's name, and kept in the guest's folder (guest.log, guest.exit,
    its .guest account). GUEST_OPTIONS go to scripts/guest/run (--guest: a
    guest even where this machine has a sequencer). Every guest is ended if
    the caller is cut short. LABEL starts the lines of its own. Returns each
    guest's exit code by its name."""
    out = Path(out)
    # Built once here, not by each guest at once.
    if os.environ.get("ROVA_GUEST_SETUP", "1") != "0" and not has_own_sequencer():
        subprocess.run([str(ROOT / "scripts" / "guest" / "setup"), "--quick", "--quiet"], check=True)
    load_before = load_average()
    printing = threading.Lock()
    started = datetime.datetime.now()
    processes = []
    codes = {}

    def say(line):
        with printing:
            show(line)

    def follow(guest, process, folder):
        prefix = f"[{guest.name}] " if len(guests) > 1 else ""
        with open(folder / "guest.log", "w") as log:
            for line in process.stdout:
                say(prefix + line)
                log.write(line)
            status = process.wait()
            took = (datetime.datetime.now() - started).total_seconds()
            line = f"{label}: {guest.name} took {took:.1f} s (exit code {status}; rows {', '.join(guest.rows)})\n"
            say(line)
            log.write(line)
        codes[guest.name] = status
        (folder / "guest.exit").write_text(f"{status}\n")

    # A TERM (scripts/test interrupted, CI's limit) would end this process
    # without its clean-up and leave the guests running for their whole
    # limit: it is turned into the interruption that the finally below ends
    # them on.
    def terminated(signum, frame):
        raise KeyboardInterrupt(f"signal {signum}")

    previous = signal.signal(signal.SIGTERM, terminated)
    threads = []
    try:
        for guest in guests:
            folder = out / guest.name
            folder.mkdir()
            command = [
                str(GUEST_RUN), *guest_options,
                "--share", str(out.parent),
                "--control", control_folder(out, guest),
                "--timeout", str(timeout_s),
                str(GUEST_SESSION), str(out), guest.name,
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
    load_after = load_average()
    say(
        f"{label}: the guest part took {took:.1f} s in {len(guests)} guest(s) side by side; load average on "
        f"this machine before: {load_before}, after: {load_after}\n"
    )
    # Each guest's own account (its exit code, console, the script's output)
    # goes with the run, which is judged from its own folder alone.
    for guest in guests:
        control = out.parent / control_folder(out, guest)
        if control.is_dir():
            shutil.copytree(control, out / guest.name / ".guest", dirs_exist_ok=True)
            shutil.rmtree(control, ignore_errors=True)
    return codes


def run_here(out, guest, own_display=True):
    """OUT's plan run on this machine (no guest): GUEST's rows, by the guest
    session on a display of its own, or with OWN_DISPLAY false by the guest
    runner alone on the caller's display (a desktop's, where the windows are
    to be seen). Returns the exit code."""
    env = dict(os.environ)
    if own_display:
        env.pop("DISPLAY", None)
        env.pop("XAUTHORITY", None)
        command = [str(GUEST_SESSION), str(out), guest]
    else:
        command = ["/usr/bin/python3", "-B", "-u", str(HERE / "guest_runner.py"), str(out), guest]
    folder = Path(out) / guest
    folder.mkdir(exist_ok=True)
    with open(folder / "guest.log", "w") as log:
        process = subprocess.Popen(
            command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env,
        )
        for line in process.stdout:
            show_line(line)
            log.write(line)
        status = process.wait()
    (folder / "guest.exit").write_text(f"{status}\n")
    return status
