"""Runs the rows of a plan where the sequencer is: in a guest, in one boot.

    python3 guest_runner.py RESULTS_DIR [GUEST]

RESULTS_DIR holds plan.json (written by the pytest session on this machine:
the rows, from tests/e2e/scenarios.py, the programs' paths and, when the rows
are shared out between guests booted side by side, which guest runs which).
With GUEST only that guest's rows run, and the session's own files (ports.txt,
Wine's start) go to RESULTS_DIR/GUEST/ instead of RESULTS_DIR. Each row runs
from its data and leaves its files in RESULTS_DIR/<row>/: pedal.log (its
text, for people), pedal.events (its JSON lines), pedal.json, pedal.exit, updater.out, updater.exit, updater.start/.end,
updater.rusage.json, row.json (the steps done, and an error if the row's
script broke off), pictures (*.xwd) and whatever its steps note; a row that
runs the updater again keeps the first updater's files in first/, and a row
with a second pedal has that pedal's files in pedal.second/. Verdicts
are made afterwards on this machine, from those files alone.

Every process a row starts is ended when the row ends, whatever happened
(the pedal, the updater and its helpers); the Wine session's wineserver when
the session ends. The display is the caller's (tests/e2e/guest-session).

Waits block: on the pedal's event pipe, on the updater's exit (a thread
parked in wait4), on events with time limits. Only the looks for a window
(every half second, until it shows; for the question a close brings up,
every fifth of a second) and at the kernel's sequencer listing
(/proc, every tenth of a second: a USB pedal's port, the end of the
updater's port search) poll. Pictures are taken only where a row asks for
one.

Standard library only: it runs under the guest's read-only view of this
machine's Debian python3.
"""

import contextlib
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import threading
import time
import traceback
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import pedal_events  # noqa: E402
from layout import read_layout  # noqa: E402
from scenarios import DECOY_PEDAL_FOLDER, SECOND_PEDAL_FOLDER, USB_APPLICATION_PORT, USB_BOOT_PORT  # noqa: E402

# The pedal's events the steps wait for (by their names in
# pedal_events.WAITS) say when to act, never what the verdict is (that comes
# from pedal.json).

# The first updater's files, kept when a row runs the updater again: every
# file of the row's folder but the pedal's, which the one pedal of the row
# goes on writing.
PEDAL_FILES = re.compile(r"^(pedal\.|ports|identify\.txt$)")
FIRST_RUN_DIR = "first"

# The pedal loses a data message that arrives sooner than its minimum gap,
# but it stamps messages when its MIDI input thread gets them, and in the
# guest that thread is held up now and then, after which queued messages
# arrive back to back although they were sent 100 ms apart. So here it takes
# every message that comes in order and intact; the pace is judged from the
# gaps it reports.
PEDAL_OPTIONS = ["--min-gap-ms", "0"]
PEDAL_TIMEOUT_S = 900

CGROUP_ROOT = Path("/sys/fs/cgroup")
TOOL_LIMIT_S = 120
# How long the updater gets to end after SIGTERM before it is killed.
END_GRACE_S = 5
# Where every thread of an updater that did not end in time was just before
# it was ended, in its row's folder; gdb gets this long to attach and tell.
UPDATER_STACKS = "updater-stacks.txt"
GDB_LIMIT_S = 20
# How long the question a close brings up is looked at before it is answered.
QUESTION_SETTLE_S = 1.0


def now():
    return time.time()


def say(message):
    print(f"e2e: {message}", flush=True)


def stamp(path, at=None):
    Path(path).write_text(f"{now() if at is None else at:.6f}\n")


def tool(*command, limit=TOOL_LIMIT_S, output=None):
    """A helper program's output ("" when it failed or is missing)."""
    try:
        done = subprocess.run(
            command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=limit
        )
    except subprocess.TimeoutExpired:
        say(f"{' '.join(command)}: no end within {limit} s")
        return ""
    except OSError:
        return ""
    text = done.stdout.decode(errors="replace")
    if output is not None:
        Path(output).write_text(text)
    return text if done.returncode == 0 else ""


def succeeded(*command, limit=TOOL_LIMIT_S):
    try:
        return subprocess.run(
            command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=limit
        ).returncode == 0
    except subprocess.TimeoutExpired:
        say(f"{' '.join(command)}: no end within {limit} s")
        return False
    except OSError:
        return False


def exit_code(status):
    """As the shell reports it: the code, or 128 + the signal."""
    code = os.waitstatus_to_exitcode(status)
    return code if code >= 0 else 128 - code


def proc_sample(pid):
    """A process's CPU time and each thread's (name, voluntary context
    switches) by its id now, from /proc; None once it has gone."""
    if pid is None:
        return None
    ticks = os.sysconf("SC_CLK_TCK")
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        threads = {}
        for task in Path(f"/proc/{pid}/task").iterdir():
            with contextlib.suppress(OSError):
                status = (task / "status").read_text()
                m = re.search(r"^voluntary_ctxt_switches:\s*(\d+)", status, re.M)
                if m:
                    threads[task.name] = ((task / "comm").read_text().strip(), int(m.group(1)))
    except (OSError, IndexError):
        return None
    # utime and stime: fields 14 and 15 of stat, 12 and 13 after the command.
    return {
        "cpuS": (int(fields[11]) + int(fields[12])) / ticks,
        "threads": threads,
    }


def thread_stacks(pid):
    """Where every thread of process PID is, as text: for each thread a line
    "thread TID NAME: state S, wchan W", its /proc stat and its kernel stack
    where this process may read it; then gdb's backtrace of every thread,
    where gdb is there (the guest has this machine's programs)."""
    try:
        tasks = sorted(Path(f"/proc/{pid}/task").iterdir(), key=lambda t: int(t.name))
    except OSError:
        return f"process {pid} was gone before its threads could be read\n"
    lines = []
    for task in tasks:
        read = {}
        for name in ("comm", "wchan", "stat", "stack"):
            with contextlib.suppress(OSError):
                read[name] = (task / name).read_text(errors="replace").strip()
        stat = read.get("stat", "")
        state = stat.rsplit(")", 1)[1].split()[0] if ")" in stat else "?"
        lines.append(f"thread {task.name} {read.get('comm', '?')}: state {state}, wchan {read.get('wchan') or '?'}")
        lines.append(f"  stat: {stat or '?'}")
        if read.get("stack"):
            lines += ["  kernel stack:"] + [f"    {line}" for line in read["stack"].splitlines()]
    gdb = shutil.which("gdb")
    if gdb is None:
        lines.append("gdb: not on PATH, so no backtraces")
        return "\n".join(lines) + "\n"
    # No symbol server: the guest has no network, and a lookup would only
    # spend the time the backtraces have.
    command = [gdb, "-nx", "-batch", "-iex", "set debuginfod enabled off", "-p", str(pid), "-ex", "thread apply all bt"]
    lines.append("$ " + " ".join(command))
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=GDB_LIMIT_S)
        lines += done.stdout.decode(errors="replace").splitlines()
    except subprocess.TimeoutExpired as timed_out:
        lines += (timed_out.stdout or b"").decode(errors="replace").splitlines()
        lines.append(f"gdb: no whole backtrace within {GDB_LIMIT_S} s")
    except OSError as error:
        lines.append(f"gdb: {error}")
    return "\n".join(lines) + "\n"


def measured(plan, usage_file, command):
    """COMMAND under the plan's rova_run_measured, which writes the program's
    own CPU and peak memory to USAGE_FILE: forked from this process, a
    program's peak counts this process's memory until its exec. True with it
    when the command is so wrapped; without the tool (stand-ins) the command
    as it is, and this process's wait4 gives the figures."""
    tool = plan.get("run_measured")
    if not tool:
        return list(command), False
    return [tool, "--out", str(usage_file)] + list(command), True


def sequencer_as(how, command):
    """COMMAND so that it finds the ALSA sequencer's device as HOW says
    (scenarios.Updater.sequencer). Each wrapper ends in an exec of the
    program, so the measured process is the program itself."""
    if how == "there":
        return list(command)
    if how == "missing":
        # An empty /dev/snd in a mount namespace of its own.
        return ["unshare", "--mount", "--", "sh", "-c", 'mount -t tmpfs none /dev/snd && exec "$0" "$@"'] + list(command)
    if how == "forbidden":
        # nobody, in no group but its own: the device is the audio group's.
        return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"] + list(command)
    raise ValueError(f"unknown sequencer state {how!r}")


def usage_json(usage):
    return json.dumps({"userS": usage.ru_utime, "systemS": usage.ru_stime, "maxRssKiB": usage.ru_maxrss}) + "\n"


def child_of(pid, proc=Path("/proc")):
    """The one child of process PID (the program under rova_run_measured), or
    None. From the kernel's list where it keeps one (CONFIG_PROC_CHILDREN),
    else from every process's parent; None once PID has gone, whose
    children, if any are left, are no longer its own."""
    try:
        children = (proc / str(pid) / "task" / str(pid) / "children").read_text().split()
        return int(children[0]) if children else None
    except OSError:
        if not (proc / str(pid)).exists():
            return None
    # Every process may end between the listing and the read of its stat.
    for entry in proc.iterdir():
        if entry.name.isdigit():
            with contextlib.suppress(OSError, IndexError, ValueError):
                if int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1]) == pid:
                    return int(entry.name)
    return None


def wine_program_pids(program, prefix, group=None, proc=Path("/proc")):
    """The processes of the Windows program PROGRAM (its file name) that this
    runner started, not start.exe's that names it: Wine shows a Windows
    command line as its process's own. Those in the row's control group
    GROUP where there is one: what Wine starts for a program stays in its
    group, though Wine forks it away from its parent. Without one, those
    whose environment names the session's Wine prefix PREFIX, so that
    another Wine session's copy of the program is never taken."""
    if group is not None:
        try:
            candidates = (group / "cgroup.procs").read_text().split()
        except OSError:
            return []
    else:
        candidates = [entry.name for entry in proc.iterdir() if entry.name.isdigit()]
    ours = os.path.realpath(prefix)
    found = []
    for pid in candidates:
        # Any of them may end before or between these reads.
        try:
            args = (proc / pid / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
            if program not in args or "start.exe" in args or "start /wait" in args:
                continue
            if group is None:
                environ = (proc / pid / "environ").read_bytes().split(b"\0")
                named = [item[len(b"WINEPREFIX="):].decode(errors="replace")
                         for item in environ if item.startswith(b"WINEPREFIX=")]
                if not named or os.path.realpath(named[0]) != ours:
                    continue
        except OSError:
            continue
        found.append(int(pid))
    return sorted(found)


def seq_ports():
    """(client name, port name) pairs from the kernel's sequencer listing."""
    pairs = []
    client = None
    try:
        text = Path("/proc/asound/seq/clients").read_text(errors="replace")
    except OSError:
        return pairs
    for line in text.splitlines():
        m = re.match(r'^Client\s+\d+ : "(.*)"', line)
        if m:
            client = m.group(1)
            continue
        m = re.match(r'^\s+Port\s+\d+ : "(.*)"', line)
        if m:
            pairs.append((client, m.group(1)))
    return pairs


#------------------------------------------------------------------------------
# Control groups: the CPU of a Windows program with every process Wine starts
# for it (Wine forks its programs away from their parents, so wait4 sees
# none of them), and a way to end all of them at once.


def cgroup_make(name):
    if not (CGROUP_ROOT / "cgroup.procs").exists():
        subprocess.run(["mount", "-t", "cgroup2", "cgroup2", str(CGROUP_ROOT)], stderr=subprocess.DEVNULL)
    if not (CGROUP_ROOT / "cgroup.procs").exists():
        return None
    group = CGROUP_ROOT / name
    try:
        group.mkdir(exist_ok=True)
    except OSError:
        return None
    return group


def cgroup_cpu(group):
    """(user s, system s) of everything that ran in GROUP."""
    try:
        fields = dict(line.split() for line in (group / "cpu.stat").read_text().splitlines())
    except (OSError, TypeError, ValueError):
        return None
    return int(fields["user_usec"]) / 1e6, int(fields["system_usec"]) / 1e6


def in_cgroup(group, command):
    """COMMAND, made to enter GROUP before it runs (as it is without one).
    A shell does it, not a preexec_fn: this process has threads, and a
    child forked from it should run no Python before its exec."""
    if group is None:
        return list(command)
    return ["sh", "-c", 'echo $$ >"$1/cgroup.procs" && shift && exec "$@"', "sh", str(group)] + list(command)


def run_quietly(command, limit):
    """Runs COMMAND to its end or LIMIT s, its output nowhere; never raises."""
    with contextlib.suppress(OSError, subprocess.TimeoutExpired):
        subprocess.run(
            command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=limit
        )


def cgroup_end(group):
    if group is None:
        return
    kill = group / "cgroup.kill"
    if kill.exists():
        kill.write_text("1\n")
        return
    with contextlib.suppress(OSError):
        for pid in (group / "cgroup.procs").read_text().split():
            with contextlib.suppress(OSError):
                os.kill(int(pid), signal.SIGKILL)


def cgroup_remove(group, limit=10):
    if group is None:
        return
    deadline = now() + limit
    while now() < deadline:
        try:
            group.rmdir()
            return
        except FileNotFoundError:
            return
        except OSError:
            time.sleep(0.2)


#------------------------------------------------------------------------------
# The pedal


class Pedal:
    """rova38_pedal, its events read through a pipe into pedal.events.

    The pedal writes its text for people to pedal.log and its events, one
    JSON line each (flushed as it writes them), to a pipe; a reader thread
    takes each event as it comes and wakes whoever waits on the row's
    condition. Both files are in the row's local folder, never on the
    share, whose writes can stall.
    """

    def __init__(self, row, options):
        self.row = row
        self.options = list(options)
        self.events = []
        # The waits look at the events from here on: a row that runs the
        # updater again waits only on what the pedal did for the new one.
        self.since = 0
        self.ended = False
        self.process = None
        self.reader = None

    def start(self):
        d = self.row.dir
        command = []
        # Where allowed (root in the guest) a real-time policy, so that the
        # window system, the updater's GUI and the pictures do not hold up
        # the pedal's MIDI input thread.
        if succeeded("chrt", "-f", "10", "true"):
            command = ["chrt", "-f", "10"]
        read_end, write_end = os.pipe()
        command += [self.row.plan["pedal"], "--image", self.row.plan["image"], "--report", str(d / "pedal.json")]
        # /proc, not /dev/fd: the guest has no /dev/fd.
        command += ["--events", f"/proc/self/fd/{write_end}"]
        command += ["--timeout", str(PEDAL_TIMEOUT_S)] + PEDAL_OPTIONS + self.options
        if self.row.data["pedal"]["transport"] == "usb":
            command.append("--usb")
        try:
            with open(d / "pedal.log", "wb") as log, open(d / "pedal.err", "wb") as err:
                self.process = subprocess.Popen(
                    command, stdin=subprocess.DEVNULL, stdout=log, stderr=err, pass_fds=(write_end,)
                )
        finally:
            # Only the pedal holds the write end: its end is the pipe's.
            os.close(write_end)
        self.reader = threading.Thread(target=self._read, args=(os.fdopen(read_end, "rb"),), daemon=True)
        self.reader.start()
        if not self.wait_for("ports-up", 60):
            return False
        # When its ports were seen up: dates the pedal's own clock.
        stamp(d / "pedal.up")
        if self.row.data["pedal"]["transport"] == "usb":
            port = USB_APPLICATION_PORT if "--not-in-boot" in self.options else USB_BOOT_PORT
            if not self.row.wait_seq_port(port, 60):
                return False
            tool("aconnect", "-l", output=d / "ports.txt")
        return True

    def _read(self, pipe):
        with pipe, open(self.row.dir / "pedal.events", "wb") as out:
            for raw in pipe:
                out.write(raw)
                out.flush()
                event = pedal_events.parse(raw.decode(errors="replace"))
                if event is None:
                    continue
                with self.row.changed:
                    self.events.append(event)
                    self.row.changed.notify_all()
        with self.row.changed:
            self.ended = True
            self.row.changed.notify_all()

    def seen(self, event, after=None):
        """Whether an event that meets the wait EVENT is among those waited
        on; with AFTER, only among those after the first that meets AFTER."""
        events = self.events[self.since:]
        if after is not None:
            test = pedal_events.WAITS[after]
            first = next((i for i, e in enumerate(events) if test(e)), None)
            if first is None:
                return False
            events = events[first + 1:]
        return pedal_events.first(events, event) is not None

    def wait_for(self, event, seconds, after=None):
        """Until the pedal tells EVENT (after it told AFTER); false when it
        ends, when this row's updater has ended (nothing more reaches the
        pedal then) or after SECONDS."""
        deadline = now() + seconds
        with self.row.changed:
            while True:
                if self.seen(event, after):
                    return True
                if self.ended:
                    say(f"the pedal ended without telling '{event}'")
                    return False
                updater = self.row.updater
                if updater is not None and updater.has_ended():
                    say(f"the pedal told no '{event}' before the updater ended")
                    return False
                left = deadline - now()
                if left <= 0:
                    say(f"the pedal told no '{event}' within {seconds} s")
                    return False
                self.row.changed.wait(left)

    def input_port(self):
        """The pedal's input port as aconnect names it ("128:0")."""
        with self.row.changed:
            return pedal_events.input_port(self.events)

    def stop(self):
        """Ends the pedal, which writes its report; keeps its exit code."""
        if self.process is None:
            return
        if self.row.data["pedal"]["transport"] == "usb":
            # The host's view of the pedal at the end: back as "Rova38" or not.
            tool("aconnect", "-l", output=self.row.dir / "ports-end.txt")
        with contextlib.suppress(ProcessLookupError):
            self.process.terminate()
        try:
            code = self.process.wait(60)
        except subprocess.TimeoutExpired:
            say("the pedal did not end within 60 s of SIGTERM; killing it")
            self.process.kill()
            code = self.process.wait()
        if code < 0:
            code = 128 - code
        (self.row.dir / "pedal.exit").write_text(f"{code}\n")
        self.reader.join(10)
        self.process = None


class BesidePlace:
    """Where a row's second pedal or a decoy runs: to the Pedal above it is
    the row, with the row's condition, plan and updater, but a folder of its
    own (SECOND_PEDAL_FOLDER, DECOY_PEDAL_FOLDER) and its own pedal's data."""

    def __init__(self, row, folder, pedal):
        self.row = row
        self.plan = row.plan
        self.changed = row.changed
        self.data = {"pedal": pedal}
        self.dir = row.dir / folder
        self.dir.mkdir(exist_ok=True)

    @property
    def updater(self):
        return self.row.updater

    def wait_seq_port(self, name, seconds):
        return self.row.wait_seq_port(name, seconds)


#------------------------------------------------------------------------------
# The updater


class Updater:
    """The shipped updater: the Linux build directly (its exit code and
    resource use from wait4), or the Windows build through "wine start /wait
    /unix", which returns the program's own exit code (Wine started directly
    often crashed at process exit), or through its console companion
    Rova38Updater.com, in a control group of its own."""

    def __init__(self, row, data):
        self.row = row
        self.data = data
        self.windows = data["build"] == "windows"
        self.process = None
        self.group = None
        self.ended_event = threading.Event()
        self.code = None
        self.end_time = None
        self.threads = []
        self.own_xserver = None
        # Under rova_run_measured the program is its child, found once.
        self.measured = False
        self.program_pid = None
        # When the updater's sequencer client last held a port (see
        # _watch_search); None before it ever has.
        self.port_held_at = None

    def start_own_xserver(self):
        """An X server for this updater alone, with no window manager, that a
        step may kill (the display lost) without taking the session's
        display away from the rows after it. Returns its DISPLAY and
        XAUTHORITY. As scripts/lib/display.sh starts one: Xvfb binds a free
        number itself (-displayfd), the one atomic test of a free number, and
        admits only clients with the cookie in the row's file, so nothing
        else that finds the number gets onto it."""
        d = self.row.dir
        xauthority = d / "own-xserver.xauthority"
        # One entry for any display number (family "wild", no address, no
        # number): the number is known only once the server runs.
        name = b"MIT-MAGIC-COOKIE-1"
        xauthority.write_bytes(b"\xff\xff" + bytes(4) + len(name).to_bytes(2, "big") + name
                               + (16).to_bytes(2, "big") + os.urandom(16))
        read_end, write_end = os.pipe()
        with open(d / "own-xserver.log", "wb") as log:
            self.own_xserver = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-auth", str(xauthority),
                 "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=log,
                pass_fds=(write_end,),
            )
        os.close(write_end)
        # Written once the server takes connections; the pipe ends empty if
        # it fails first.
        with os.fdopen(read_end, "rb") as numbers:
            ready, _, _ = select.select([numbers], [], [], TOOL_LIMIT_S)
            number = numbers.readline().strip() if ready else b""
        if not number.isdigit():
            self.kill_own_xserver()
            raise RuntimeError(f"the updater's own X server gave no display number within {TOOL_LIMIT_S} s: "
                               + (d / "own-xserver.log").read_text(errors="replace")[-2000:])
        return f":{number.decode()}", str(xauthority)

    def stop_own_xserver(self):
        """SIGSTOP: the server keeps its connections and answers nothing.
        kill_own_xserver ends it all the same at the row's end."""
        if self.own_xserver is None or self.own_xserver.poll() is not None:
            return False
        self.own_xserver.send_signal(signal.SIGSTOP)
        return True

    def kill_own_xserver(self):
        if self.own_xserver is None or self.own_xserver.poll() is not None:
            return False
        self.own_xserver.kill()
        self.own_xserver.wait(30)
        return True

    def start(self):
        d = self.row.dir
        env = dict(os.environ)
        if not self.data["display"]:
            env.pop("DISPLAY", None)
            env.pop("XAUTHORITY", None)
        elif self.data.get("own_display"):
            env["DISPLAY"], env["XAUTHORITY"] = self.start_own_xserver()
            (d / "own-display").write_text(env["DISPLAY"] + "\n")
        if self.windows:
            self.group = cgroup_make(f"rova-{self.row.name}")
            cpu = cgroup_cpu(self.row.session.wine_group) if self.row.session.wine_group else None
            (d / "wine-services.before").write_text("" if cpu is None else "%.2f %.2f\n" % cpu)
            exe = self.row.plan["windows_updater"]
            if self.data.get("via") == "companion":
                # Its console companion beside it, as a command prompt runs
                # `Rova38Updater`: it waits for the run and hands on its exit
                # code, and the record comes through its stdout.
                command = ["wine", str(Path(exe).with_suffix(".com"))] + list(self.data["args"])
            else:
                command = ["wine", "start", "/wait", "/unix", exe] + list(self.data["args"])
            command = in_cgroup(self.group, command)
        else:
            command, self.measured = measured(
                self.row.plan, d / "updater.rusage.json",
                sequencer_as(self.data.get("sequencer", "there"),
                             [self.row.plan[self.data.get("program", "updater")]] + list(self.data["args"])),
            )
        reader_lines = self.data.get("stdout_lines")
        out = open(d / "updater.out", "wb")
        err = open(d / "updater.err", "wb") if self.data.get("stderr_apart") else None
        started = now()
        self.process = subprocess.Popen(
            command,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE if reader_lines else out,
            stderr=err or (subprocess.STDOUT if not reader_lines else out),
            env=env,
        )
        out.close()
        if err is not None:
            err.close()
        self.start_time = started
        stamp(d / "updater.start", started)
        reaper = threading.Thread(target=self._reap, daemon=True)
        reaper.start()
        self.threads.append(reaper)
        if reader_lines:
            self.background(self._read_then_go, reader_lines)
        if self.windows:
            self.background(self._sample_windows_memory)
        elif self.row.plan.get("sequencer_client"):
            self.background(self._watch_search, self.row.plan["sequencer_client"])

    def _watch_search(self, name):
        """While the updater tries a port pair its sequencer client holds a
        port of that pair's name; between searches it holds none. Watched
        from the updater's start: on a busy guest the start-up search can
        be over before the window shows, and a step that only began to look
        then would wait for a search that had already ended."""
        while not self.ended_event.is_set():
            if any(client == name for client, _ in seq_ports()):
                self.port_held_at = now()
            self.ended_event.wait(0.05)

    def _read_then_go(self, lines):
        """A reader of the record that takes LINES lines into reader.out and
        goes: the pipe's read end closes (reader.closed dates it), and every
        later write of the updater's fails."""
        with open(self.row.dir / "reader.out", "wb") as kept:
            for _ in range(lines):
                line = self.process.stdout.readline()
                if not line:
                    break
                kept.write(line)
        self.process.stdout.close()
        stamp(self.row.dir / "reader.closed")

    def _reap(self):
        # Parked in the kernel until the updater ends: its exact end time and
        # its own resource use, with no polling.
        _, status, usage = os.wait4(self.process.pid, 0)
        self.end_time = now()
        self.code = exit_code(status)
        self.process.returncode = self.code
        if not self.windows and not self.measured:
            (self.row.dir / "updater.rusage.json").write_text(usage_json(usage))
        with self.row.changed:
            self.ended_event.set()
            self.row.changed.notify_all()

    def has_ended(self):
        return self.ended_event.is_set()

    def wait_ended(self, seconds):
        return self.ended_event.wait(seconds)

    def background(self, target, *args):
        thread = threading.Thread(target=target, args=args, daemon=True)
        thread.start()
        self.threads.append(thread)

    def pids(self):
        """The processes that own the updater's window: the updater itself, or
        under Wine the Windows program's own process (not start.exe)."""
        if not self.windows:
            if not self.measured:
                return [self.process.pid]
            if self.program_pid is None:
                self.program_pid = child_of(self.process.pid)
            return [self.program_pid] if self.program_pid is not None else []
        return wine_program_pids(Path(self.row.plan["windows_updater"]).name, self.row.plan["wineprefix"], self.group)

    def own_pid(self):
        pids = self.pids()
        return pids[0] if pids else None

    def _sample_windows_memory(self):
        """The Windows program's peak resident memory (kB) into updater.hwm."""
        peak = 0
        while not self.ended_event.wait(1.0):
            pid = self.own_pid()
            if pid is None:
                continue
            try:
                status = Path(f"/proc/{pid}/status").read_text()
            except OSError:
                continue
            m = re.search(r"^VmHWM:\s*(\d+) kB", status, re.M)
            if m and int(m.group(1)) > peak:
                peak = int(m.group(1))
                (self.row.dir / "updater.hwm").write_text(f"{peak}\n")

    def end(self):
        """A signal first, as a user's kill would send; then for good."""
        if self.windows and self.group is not None:
            cgroup_end(self.group)
            return
        # rova_run_measured hands a SIGTERM on; a SIGKILL goes to the program
        # itself, after which its parent writes its figures and ends.
        with contextlib.suppress(ProcessLookupError):
            os.kill(self.process.pid, signal.SIGTERM)
        if not self.ended_event.wait(END_GRACE_S):
            with contextlib.suppress(ProcessLookupError, TypeError):
                os.kill(self.own_pid() if self.measured else self.process.pid, signal.SIGKILL)
            if self.measured and not self.ended_event.wait(END_GRACE_S):
                with contextlib.suppress(ProcessLookupError):
                    os.kill(self.process.pid, signal.SIGKILL)

    def finish(self, limit):
        """Waits LIMIT s for the updater to end by itself, else ends it and
        records 124; then writes updater.exit and updater.end."""
        d = self.row.dir
        code = None
        if not self.ended_event.wait(limit):
            say(f"the updater did not end within {limit} s; its threads' stacks into {UPDATER_STACKS}, then ending it")
            # gdb holds the process while it reads the stacks: the window's
            # timing ends before, or that hold would count as its silence.
            self.row.stop_probe(wait_s=0)
            self.record_stacks()
            self.end()
            if not self.ended_event.wait(30):
                say("the updater was still there 30 s after it was ended")
            code = 124
        if code is None:
            code = self.code
        (d / "updater.exit").write_text(f"{code}\n")
        stamp(d / "updater.end", self.end_time if self.end_time is not None else now())
        for thread in self.threads:
            thread.join(30)
        if self.windows:
            # What the program left running (Wine's conhost, say) ends with it.
            time.sleep(1)
            cpu = cgroup_cpu(self.group) if self.group else None
            (d / "updater.cpu").write_text("" if cpu is None else "%.2f %.2f\n" % cpu)
            wine = cgroup_cpu(self.row.session.wine_group) if self.row.session.wine_group else None
            (d / "wine-services.after").write_text("" if wine is None else "%.2f %.2f\n" % wine)
            with contextlib.suppress(OSError):
                left = (self.group / "cgroup.procs").read_text().split() if self.group else []
                if left:
                    say(f"Wine processes still in {self.group}: {' '.join(left)}")

    def record_stacks(self):
        """Where each thread of the updater's own process was, before it is
        ended for not ending in time (UPDATER_STACKS in the row's folder);
        the threads' names and states in the runner's output too."""
        pids = self.pids()
        taken = [(pid, thread_stacks(pid)) for pid in pids]
        (self.row.dir / UPDATER_STACKS).write_text(
            "".join(f"process {pid}, {now() - self.start_time:.1f} s after the updater's start\n{text}\n"
                    for pid, text in taken)
            or "no process of the updater's was there to be read\n"
        )
        for pid, text in taken:
            threads = [line[len("thread "):] for line in text.splitlines() if line.startswith("thread ")]
            say(f"the updater's process {pid} before it was ended: " + "; ".join(threads))

    def cleanup(self):
        """Whatever happened: nothing of this updater outlives its row."""
        self.kill_own_xserver()
        if self.process is None:
            return
        if not self.ended_event.is_set():
            self.end()
            self.ended_event.wait(30)
        if self.windows:
            cgroup_end(self.group)
            cgroup_remove(self.group)


#------------------------------------------------------------------------------
# A row


class Row:
    def __init__(self, session, data, folder):
        self.session = session
        self.plan = session.plan
        self.data = data
        self.name = data["name"]
        self.dir = folder
        self.changed = threading.Condition()
        self.pedal = None
        self.second_pedal = None
        self.updater = None
        # Every updater the row started; the last is self.updater.
        self.updaters = []
        self.steps_done = []
        self.layout = None
        self.wid = None
        self.answers = None

    # The window, found by its process (_NET_WM_PID, which JUCE and Wine set).

    def window_id(self):
        """The updater's main window once it shows; found once, then kept
        (a look costs the guest a process start, which a close request's
        timing would feel)."""
        if self.updater is None or self.updater.has_ended():
            return None
        if self.wid is None:
            self.wid = next(iter(self.updater_windows()), None)
        return self.wid

    def updater_windows(self):
        """Every window the updater shows now, by its process (_NET_WM_PID)."""
        found = []
        for pid in self.updater.pids():
            found += tool("xdotool", "search", "--onlyvisible", "--pid", str(pid), limit=30).split()
        return found

    def wait_window(self, seconds, every=0.5):
        deadline = now() + seconds
        while now() < deadline:
            wid = self.window_id()
            if wid:
                if not (self.dir / "window.at").exists():
                    stamp(self.dir / "window.at")
                (self.dir / "window.id").write_text(wid + "\n")
                return wid
            if self.updater is None or self.updater.wait_ended(every):
                break
        say(f"no window of the updater's within {seconds} s")
        return None

    def picture(self, name, wid=None):
        wid = wid or self.window_id()
        if not wid:
            return False
        part = self.dir / f".{name}.xwd"
        if not succeeded("xwd", "-id", wid, "-silent", "-out", str(part), limit=60):
            return False
        if not part.exists() or part.stat().st_size == 0:
            return False
        part.replace(self.dir / f"{name}.xwd")
        return True

    def pictures_until_exit(self, pause):
        wid = None
        while wid is None:
            wid = self.window_id()
            if wid is None and self.updater.wait_ended(0.5):
                return
        (self.dir / "window.id").write_text(wid + "\n")
        frame = 0
        while not self.updater.has_ended():
            if self.picture("final", wid) and self.plan.get("keep_frames"):
                frame += 1
                shutil.copy(self.dir / "final.xwd", self.dir / f"frame-{frame:03d}.xwd")
            if self.updater.wait_ended(pause):
                return

    def wait_seq_port(self, name, seconds):
        deadline = now() + seconds
        while now() < deadline:
            if any(port.rstrip() == name for _, port in seq_ports()):
                return True
            time.sleep(0.1)
        say(f'no port "{name}" within {seconds} s')
        return False

    def click(self, x, y):
        wid = self.window_id()
        if not wid:
            return False
        return succeeded("xdotool", "mousemove", "--sync", "--window", wid, str(x), str(y), "click", "1", limit=60)

    def close_window(self):
        # By id: JUCE gives the title as UTF8_STRING WM_NAME only, which
        # wmctrl does not read.
        wid = self.window_id()
        if not wid:
            return False
        return succeeded("wmctrl", "-i", "-c", wid, limit=60)

    # Steps

    def step(self, step):
        kind = step["do"]
        handler = getattr(self, "do_" + kind.replace("-", "_"))
        return handler(step) is not False

    def do_wait_pedal(self, step):
        return self.pedal is not None and self.pedal.wait_for(step["event"], step["seconds"], step.get("after"))

    def do_wait_window(self, step):
        return self.wait_window(step["seconds"], step.get("every", 0.5)) is not None

    def do_wait_pedal_end(self, step):
        if self.pedal is None:
            return False
        deadline = now() + step["seconds"]
        with self.changed:
            while not self.pedal.ended:
                left = deadline - now()
                if left <= 0:
                    say(f"the pedal was still there after {step['seconds']} s")
                    return False
                self.changed.wait(left)
        return True

    def do_say(self, step):
        say(step["text"])

    def do_sleep(self, step):
        time.sleep(step["seconds"])

    def do_sleep_until_after_start(self, step):
        left = self.updater.start_time + step["seconds"] - now()
        if left > 0:
            time.sleep(left)

    def do_picture(self, step):
        return self.picture(step["name"])

    def do_pictures_until_exit(self, step):
        self.updater.background(self.pictures_until_exit, step["pause"])

    def do_look_for_window(self, step):
        wid = self.window_id()
        (self.dir / "window.id").write_text(f"{wid}\n" if wid else "")

    def do_mark(self, step):
        stamp(self.dir / step["name"])

    def do_still_running(self, step):
        if self.updater is not None and not self.updater.has_ended():
            (self.dir / step["name"]).write_text("yes\n")

    def do_close_window(self, step):
        # The time counts from the moment wmctrl has handed the request over:
        # in the guest, starting the tools and the window manager's handling
        # of the request can take seconds of their own.
        stamp(self.dir / "close.at")
        ok = self.close_window()
        stamp(self.dir / "ended.at")
        return ok

    def do_close_until_gone(self, step):
        # As a user would click again: every 20 s, three times at most.
        for _ in range(3):
            if self.updater.has_ended():
                return True
            with open(self.dir / "close-requests", "a") as f:
                f.write(f"{now():.6f}\n")
            self.close_window()
            if self.updater.wait_ended(20):
                return True
        if not self.updater.has_ended():
            say("the updater was still there 20 s after the third close request")
        return self.updater.has_ended()

    def do_kill_display(self, step):
        # SIGKILL: the server goes at once, as when an SSH -X session drops.
        stamp(self.dir / "ended.at")
        stamp(self.dir / "display-killed.at")
        return self.updater is not None and self.updater.kill_own_xserver()

    def do_stop_display(self, step):
        stamp(self.dir / "display-stopped.at")
        return self.updater is not None and self.updater.stop_own_xserver()

    def do_probe_window(self, step):
        """rova_window_answers on the updater's window from the moment it
        shows until it is gone (window-answers.json); ended with the row."""
        probe = self.plan.get("window_probe")
        wid = self.wait_window(180)
        if not probe or not wid:
            say("no window, or no rova_window_answers in the build: the window's answers are not timed")
            return False
        with open(self.dir / "window-answers.txt", "wb") as out:
            self.answers = subprocess.Popen(
                [probe, "--window", wid, "--out", str(self.dir / "window-answers.json"), "--period-ms", "100"],
                stdin=subprocess.DEVNULL,
                stdout=out,
                stderr=subprocess.STDOUT,
            )

    def stop_probe(self, wait_s=10):
        """The probe ends by itself when the window goes; else at the row's
        end, after WAIT_S s."""
        if self.answers is None:
            return
        try:
            self.answers.wait(wait_s)
        except subprocess.TimeoutExpired:
            say(f"rova_window_answers did not end within {wait_s} s of the row's end (its window still there?); ending it")
            self.answers.terminate()
            try:
                self.answers.wait(10)
            except subprocess.TimeoutExpired:
                say("rova_window_answers did not end within 10 s of SIGTERM; killing it")
                self.answers.kill()
                self.answers.wait()
        self.answers = None

    def do_close_and_stop(self, step):
        """The window manager's close during a run, then "Stop and close" in
        the question it brings up, as a user answers it from the keyboard (the
        focus starts on "Keep updating"; Tab moves it on, Return presses).
        close.at and ended.at around the close request, question.at when the
        question showed, answered.at after the answer (Return pressed)."""
        main = self.window_id()
        if not main:
            return False
        stamp(self.dir / "close.at")
        ok = self.close_window()
        requested = now()
        stamp(self.dir / "ended.at", requested)
        deadline = requested + step["seconds"]
        while now() < deadline and not self.updater.has_ended():
            question = next((w for w in self.updater_windows() if w != main), None)
            if question:
                stamp(self.dir / "question.at")
                # Keys sent the moment the question is mapped can come before
                # JUCE has put the focus on its first button (in the emulated
                # guest a Return then went to the question itself, which is
                # "Keep updating"): a user's pause, then the keys as typed.
                time.sleep(QUESTION_SETTLE_S)
                return ok and self.answer_stop_and_close(question)
            self.updater.wait_ended(0.2)
        if self.updater.has_ended():
            say(f"the updater ended {self.updater.end_time - requested:.1f} s after the close request without a question")
        else:
            say(f"no question of the updater's within {step['seconds']} s of the close request")
        return ok

    def answer_stop_and_close(self, question):
        """Tab to "Stop and close" and Return, once the input focus has stayed
        on the question, as a user types who sees the question focused. Typed
        once: keys that a focused question drops, or that land on "Keep
        updating", are the updater's fault, which the row's checks must see.
        answered.at is stamped at the Return; what came of it, for the
        report, in answer-attempts.txt."""
        focused = succeeded("xdotool", "windowfocus", "--sync", question, limit=60)
        steady, deadline = 0, now() + 5
        while steady < 3 and now() < deadline:
            steady = steady + 1 if tool("xdotool", "getwindowfocus", limit=10).strip() == question else 0
            time.sleep(0.1)
        keys = focused and succeeded("xdotool", "key", "Tab", limit=60)
        time.sleep(0.5)
        keys = keys and succeeded("xdotool", "key", "Return", limit=60)
        stamp(self.dir / "answered.at")
        gone, until = False, now() + 2
        while now() < until and not (gone or self.updater.has_ended()):
            gone = question not in self.updater_windows()
            time.sleep(0.1)
        gone = gone or self.updater.has_ended()
        (self.dir / "answer-attempts.txt").write_text(
            f"focus {'steady' if steady >= 3 else 'never steady'} on the question, keys {'sent' if keys else 'not sent'}, "
            f"the question {'gone' if gone else 'still there 2 s later'}\n")
        return keys

    def do_signal(self, step):
        pid = self.updater.own_pid()
        stamp(self.dir / "ended.at")
        if pid is None or self.updater.has_ended():
            return False
        os.kill(pid, getattr(signal, "SIG" + step["signal"]))

    def do_signal_after_record(self, step):
        deadline = now() + step["seconds"]
        record = self.dir / "updater.out"
        while now() < deadline and not self.updater.has_ended():
            text = record.read_text(errors="replace") if record.exists() else ""
            if step["text"] in text:
                pid = self.updater.own_pid()
                if pid is None or self.updater.has_ended():
                    return False
                os.kill(pid, getattr(signal, "SIG" + step["signal"]))
                stamp(self.dir / "signal.sent")
                return True
            # The updater lives a few hundred milliseconds past its verdict.
            time.sleep(0.002)
        say(f"the record never said {step['text']!r} while the updater ran")
        return False

    def do_click_update(self, step):
        if step["ready_wait"]:
            self.wait_window(180)
            self.pedal.wait_for("identified", 180)
        # The update button is enabled once the device line shows the boot
        # loader; a second click only if the first brought no erase.
        time.sleep(step["settle_first"])
        for attempt in (1, 2):
            time.sleep(step["settle_each"])
            stamp(self.dir / f"clicked.{attempt}")
            self.click(*self.layout["update_button_centre"])
            if self.pedal.wait_for("erase", 40):
                return True
        return False

    def do_wait_search_end(self, step):
        # Between two pairs the client holds no port for a moment too, so the
        # search counts as ended only after half a second without one.
        # The client's name is the application's, as the build wrote it.
        if not self.plan.get("sequencer_client"):
            say("the plan names no sequencer client of the updater's: its search is not watched")
            return False
        deadline = now() + step["seconds"]
        while now() < deadline:
            held = self.updater.port_held_at
            if held is not None and now() - held >= 0.5:
                return True
            time.sleep(0.1)
        held = self.updater.port_held_at
        say(f"saw no end of the updater's start-up search within {step['seconds']} s: "
            + ("its sequencer client never held a port" if held is None
               else f"it last held a port {now() - held:.1f} s ago"))
        return False

    def do_rerun_updater(self, step):
        """The owner runs the updater again: the first run is waited for
        (within the row's limit) and its files go to first/; a new updater
        starts, and from now on the pedal's waits see only its lines."""
        first = self.updater
        limit = self.data["updater"]["limit_s"]
        first.finish(limit)
        first.cleanup()
        kept = self.dir / FIRST_RUN_DIR
        kept.mkdir()
        for path in list(self.dir.iterdir()):
            if path != kept and not PEDAL_FILES.match(path.name):
                path.replace(kept / path.name)
        self.wid = None
        if self.pedal is not None:
            with self.changed:
                self.pedal.since = len(self.pedal.events)
        self.updater = Updater(self, self.data["updater"])
        self.updaters.append(self.updater)
        self.updater.start()

    def do_start_pedal(self, step):
        self.pedal = Pedal(self, self.data["pedal"]["options"])
        return self.pedal.start()

    def do_start_second_pedal(self, step):
        pedal = self.data["second_pedal"]
        self.second_pedal = Pedal(BesidePlace(self, SECOND_PEDAL_FOLDER, pedal), pedal["options"])
        return self.second_pedal.start()

    def do_sample_idle(self, step):
        """Wakeups and CPU of the updater's process over the step's seconds
        (idle.json), and each thread's wakeups by its name."""
        pid = self.updater.own_pid() if self.updater is not None else None
        before = proc_sample(pid)
        if before is None or self.updater.wait_ended(step["seconds"]):
            say("the updater was not there to be sampled while idle")
            return False
        after = proc_sample(pid)
        if after is None:
            return False
        # Per thread: one that started meanwhile counts from nothing; one that
        # ended meanwhile is gone with its count.
        threads = {}
        for tid, (name, switches) in after["threads"].items():
            was = before["threads"].get(tid, (name, 0))
            threads[f"{name} ({tid})"] = switches - was[1]
        (self.dir / "idle.json").write_text(
            json.dumps(
                {
                    "seconds": step["seconds"],
                    "wakeups": sum(threads.values()),
                    "cpuS": after["cpuS"] - before["cpuS"],
                    "threads": threads,
                },
                indent=1,
            )
            + "\n"
        )

    def do_sample_rss(self, step):
        self.updater.background(self._sample_rss)

    def _sample_rss(self):
        """The updater's resident memory about once a second, as "SECONDS KiB
        HUGE-KiB" lines since its start, read from /proc (no process
        started). HUGE is what of it sits in transparent huge pages: the
        kernel's khugepaged can fold a 2 MiB range into one at any moment,
        and the resident figure then jumps by up to 2 MiB that the program
        never asked for."""
        with open(self.dir / "rss.txt", "w") as out:
            while not self.updater.wait_ended(1.0):
                pid = self.updater.own_pid()
                try:
                    status = Path(f"/proc/{pid}/status").read_text()
                    rollup = Path(f"/proc/{pid}/smaps_rollup").read_text()
                except (OSError, TypeError):
                    continue
                m = re.search(r"^VmRSS:\s*(\d+) kB", status, re.M)
                huge = re.search(r"^AnonHugePages:\s*(\d+) kB", rollup, re.M)
                if m:
                    out.write(f"{now() - self.updater.start_time:.1f} {m.group(1)} {huge.group(1) if huge else '-'}\n")
                    out.flush()

    def do_identify_round_trips(self, step):
        probe = self.plan.get("probe")
        if not probe:
            return True
        tool(
            probe, "client", "--name", step["port"], "--rounds", "20", "--wait", "30", "--identify-only",
            output=self.dir / "identify.txt",
        )

    def do_amidi(self, step):
        """The image sent by amidi through the last VirMIDI port: the erase,
        then the rest INTERVAL ms apart (amidi -i), under wait4's accounting."""
        d = self.dir
        cards = Path("/proc/asound/cards").read_text() if Path("/proc/asound/cards").exists() else ""
        m = re.search(r"^\s*(\d+)\s.*VirMIDI", cards, re.M)
        card = m.group(1) if m else None
        client = None
        if card is not None:
            m = re.search(rf"^client (\d+): 'Virtual Raw MIDI {card}-3'", tool("aconnect", "-o"), re.M)
            client = m.group(1) if m else None
        if card is None or client is None:
            say("no VirMIDI card")
            return False
        subprocess.run(["aconnect", f"{client}:0", self.pedal.input_port()], check=True, timeout=60)
        image = Path(self.plan["image"]).read_bytes()
        (d / "erase.syx").write_bytes(image[:9])
        (d / "rest.syx").write_bytes(image[9:])
        subprocess.run(["amidi", "-p", f"hw:{card},3", "-s", str(d / "erase.syx")], check=True, timeout=60)
        time.sleep(2)
        stamp(d / "amidi.start")
        command, wrapped = measured(
            self.plan, d / "amidi.rusage.json",
            ["amidi", "-p", f"hw:{card},3", "-s", str(d / "rest.syx"), "-i", str(step["interval"])],
        )
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = exit_code(status)
        stamp(d / "amidi.end")
        if not wrapped:
            (d / "amidi.rusage.json").write_text(usage_json(usage))
        self.pedal.wait_for("finish", 20)

    # The whole row

    def run(self):
        data = self.data
        steps = list(data["steps"])
        late_pedal = any(s["do"] == "start-pedal" for s in steps)
        late_second_pedal = any(s["do"] == "start-second-pedal" for s in steps)
        if any(s["do"] == "click-update" for s in steps):
            self.layout = read_layout(self.plan["layout"])
        with contextlib.ExitStack() as stack:
            # One after the other, so that the sequencer lists their ports
            # in this order, the row's pedal's last.
            for k in range(1, data.get("decoys", 0) + 1):
                decoy = Pedal(BesidePlace(self, DECOY_PEDAL_FOLDER.format(k), data["pedal"]), ["--no-identify"])
                stack.callback(decoy.stop)
                if not decoy.start():
                    raise RuntimeError(f"decoy {k} did not come up")
            if data["pedal"] is not None and not late_pedal:
                self.pedal = Pedal(self, data["pedal"]["options"])
                stack.callback(self.pedal.stop)
                if not self.pedal.start():
                    raise RuntimeError("the pedal did not come up")
            else:
                stack.callback(lambda: self.pedal and self.pedal.stop())
            stack.callback(lambda: self.second_pedal and self.second_pedal.stop())
            if data.get("second_pedal") is not None and not late_second_pedal:
                if not self.do_start_second_pedal({}):
                    raise RuntimeError("the second pedal did not come up")
            for step in data["before"]:
                self.note(step, self.step(step))
            if data["updater"] is not None:
                self.updater = Updater(self, data["updater"])
                self.updaters.append(self.updater)
                stack.callback(self.cleanup_updaters)
                # Run before the updaters' clean-up: by then the updater has
                # normally ended (finish below) and the probe with its window;
                # a row that broke off gets its probe ended here.
                stack.callback(self.stop_probe)
                self.updater.start()
            for step in steps:
                ok = self.step(step)
                self.note(step, ok)
                if not ok and step.get("needed"):
                    say(f"{self.name}: '{step['do']}' failed; the row's other steps are left out")
                    break
            if self.updater is not None:
                self.updater.finish(data["updater"]["limit_s"])

    def cleanup_updaters(self):
        for updater in self.updaters:
            updater.cleanup()

    def note(self, step, ok):
        self.steps_done.append({"step": step, "ok": ok, "at": now()})


#------------------------------------------------------------------------------
# The session


class Session:
    def __init__(self, results, guest=None):
        self.results = Path(results)
        self.plan = json.loads((self.results / "plan.json").read_text())
        self.rows = self.plan["rows"]
        # Where the session's own files go; each guest has its own.
        self.files = self.results
        self.guest = guest
        if guest is not None:
            names = self.plan.get("guests", {}).get(guest)
            if names is None:
                raise SystemExit(f"guest_runner: plan.json names no guest {guest!r}")
            self.rows = [r for r in self.rows if r["name"] in names]
            self.files = self.results / guest
            self.files.mkdir(exist_ok=True)
        self.wine_group = None
        self.live = Path(os.environ.get("TMPDIR", "/tmp")) / f"rova-e2e.{os.getpid()}"

    @contextlib.contextmanager
    def wine(self):
        """One wineserver for the whole boot, Wine's services and its desktop
        process up: without them every Wine start costs 25 to 50 s more, and
        a program that makes the first window under a slow desktop start is
        left without a display driver."""
        prefix = self.plan["wineprefix"]
        os.environ.update(
            {
                "WINEPREFIX": prefix,
                "WINEARCH": "win64",
                "WINEDEBUG": "-all",
                # No Mono or Gecko dialogs, no menu entries, no debugger: a
                # crash ends the program at once instead of waiting in winedbg.
                "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe,winedbg.exe=d",
            }
        )
        started = now()
        self.wine_group = cgroup_make("rova-wine")
        try:
            run_quietly(in_cgroup(self.wine_group, ["wineserver", "-p"]), 300)
            # Wine's services keep the pipes they inherit open: output nowhere.
            run_quietly(in_cgroup(self.wine_group, ["wine", "cmd", "/c", "exit"]), 600)
            self.wine_desktop()
            (self.files / "wine.start").write_text(f"{now() - started:.1f}\n")
            say(f"wineserver and Wine's services up in {now() - started:.1f} s")
            yield
        finally:
            run_quietly(["wineserver", "-k"], 120)
            cgroup_end(self.wine_group)
            cgroup_remove(self.wine_group)

    def wine_desktop(self):
        """Wine's desktop process (explorer.exe /desktop) loads the X11 driver
        for every program of the prefix; the first program that makes a window
        starts it and waits only 10 s. Started here by a program that makes a
        hidden window, until one comes up with a driver (six tries)."""
        log = self.files / "wine-desktop.log"
        env = dict(os.environ, WINEDEBUG="-all,err+winediag")
        for attempt in range(1, 7):
            # The log is a file: the desktop process keeps what it inherits open.
            with open(log, "wb") as out, contextlib.suppress(subprocess.TimeoutExpired):
                subprocess.run(
                    in_cgroup(self.wine_group, ["wine", "rundll32.exe", "user32.dll,GetDesktopWindow"]),
                    env=env, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=600,
                )
            if "nodrv_CreateWindow" not in log.read_text(errors="replace"):
                if attempt > 1:
                    say(f"Wine's desktop came up at attempt {attempt}")
                return True
        say("Wine's desktop process did not come up")
        return False

    def run(self):
        tool("aconnect", "-l", output=self.files / "ports.txt")
        rows = self.rows
        with contextlib.ExitStack() as stack:
            if any(r["updater"] and r["updater"]["build"] == "windows" for r in rows):
                stack.enter_context(self.wine())
            for data in rows:
                self.run_row(data)
        shutil.rmtree(self.live, ignore_errors=True)

    def run_row(self, data):
        name = data["name"]
        # A row writes into local storage and is copied into the results at
        # its end: a write to the guest's share can stall its writer for a
        # good part of a second, and the pedal logs from its MIDI input thread.
        live = self.live / name
        shutil.rmtree(live, ignore_errors=True)
        live.mkdir(parents=True)
        say(f"{name}: {data['setup']}: {data['expected']}")
        row = Row(self, data, live)
        record = {"name": name, "guest": self.guest, "started": now(), "completed": False, "error": None}
        try:
            row.run()
            record["completed"] = True
        except Exception:
            record["error"] = traceback.format_exc()
            say(f"{name}: the row's script broke off:\n{record['error']}")
        finally:
            record["ended"] = now()
            record["steps"] = row.steps_done
            (live / "row.json").write_text(json.dumps(record, indent=1) + "\n")
            out = self.results / name
            shutil.rmtree(out, ignore_errors=True)
            shutil.copytree(live, out)
            shutil.rmtree(live, ignore_errors=True)
            say(f"{name}: done in {record['ended'] - record['started']:.1f} s")


def main(argv):
    if len(argv) not in (1, 2):
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    Session(argv[0], argv[1] if len(argv) == 2 else None).run()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
