"""The shipped updater's processes and the display they show on, for
tests/app: its fixtures (conftest.py) and its cases (test_app.py) share these,
and so do the package checks (tests/packages), which start the installed one."""

import os
import re
import select
import signal
import subprocess
import time
from contextlib import contextmanager
from pathlib import Path
from typing import Callable, Iterator, List, Optional, Sequence, Tuple

ROOT = Path(__file__).resolve().parents[2]
DISPLAY_LIB = ROOT / "scripts" / "lib" / "display.sh"

TITLE = "Firmware Updater"
# Every wait looks again this often: short next to the updater's own times
# (a window in about half a second, an exit in a quarter), and costs nothing.
POLL = 0.1
def find_program(build: Path, name: str) -> Optional[Path]:
    """The executable NAME somewhere under the build tree BUILD (the first in
    path order), or None: how every system test finds a build's programs."""
    for path in sorted(Path(build).rglob(name)):
        if path.is_file() and os.access(path, os.X_OK):
            return path
    return None


# How soon the updater is gone once it was told to end (a quit signal, Ctrl-C
# at its console companion, "Stop and close", a close request during a run)
# or lost its display: its exit guard ends it 2.5 s after any ending at the
# latest. Every system test holds it to this one bound.
ENDS_WITHIN_S = 3


def case_notes(request, kept: List[str]) -> Callable[[str], None]:
    """A function that notes what a case found (a time, a size, lines of a
    tool's output): printed with the case's output, and kept in `kept` for the
    session's summary (print_notes)."""
    case = request.node.callspec.id if hasattr(request.node, "callspec") else request.node.name

    def note(text: str):
        lines = text.rstrip("\n").splitlines() or [""]
        block = "\n".join([f"{case}: {lines[0]}"] + [f"    {line}" for line in lines[1:]])
        print(block)
        kept.append(block)

    return note


def print_notes(terminalreporter, title: str, kept: List[str]):
    """The notes of every case, as one section at the end of the session."""
    if kept:
        terminalreporter.section(title)
        for block in kept:
            terminalreporter.write_line(block)


def wine_env(prefix: Path, base_env: Optional[dict] = None) -> dict:
    """The environment every Wine run of the project shares, for PREFIX, as
    scripts/lib/windows.sh defines it (rova_windows_wine_env), over BASE_ENV
    (this process's environment by default)."""
    root = Path(__file__).resolve().parents[2]
    printed = subprocess.run(
        ["bash", "-c", '. "$1" && rova_windows_wine_env "$2" && env -0', "wine-env",
         str(root / "scripts" / "lib" / "windows.sh"), str(prefix)],
        env=base_env, stdout=subprocess.PIPE, check=True,
    ).stdout
    return dict(item.decode().split("=", 1) for item in printed.split(b"\0") if b"=" in item)


def describe(code: Optional[int]) -> str:
    if code is None:
        return "still running"
    if code < 0:
        return f"killed by {signal.Signals(-code).name}"
    return f"exit {code}"


# What marks the verdict of an --autoupdate record: "<seconds> s: result:
# success" or "... result: failure: REASON" (controller/RunRecord.cpp). The
# record writes nothing after it, from whichever thread, and only once.
RESULT_MARK = "result: "
# Every line of the record is led by the seconds since its start; other text
# in the same file (stderr kept with stdout: ALSA's, Wine's, Xlib's lines) is
# not the record's.
RECORD_LINE = re.compile(r"^\d+\.\d{3} s: ")


def record_result_line(text: str) -> Tuple[Optional[str], Optional[str]]:
    """The result line of the record in TEXT, where it is the record's last
    line and its only result line: (that line, None). Otherwise (None, what
    is wrong): no result line, more than one, or record lines after it."""
    lines = [line.rstrip() for line in text.splitlines() if RECORD_LINE.match(line)]
    found = [i for i, line in enumerate(lines) if RESULT_MARK in line]
    if not found:
        return None, f"no result line (last line {lines[-1]!r})" if lines else "no result line (nothing written)"
    faults = []
    if len(found) > 1:
        faults.append(f"{len(found)} result lines: " + ", ".join(repr(lines[i]) for i in found))
    if found[-1] != len(lines) - 1:
        faults.append(f"the result line is not its last line: {len(lines) - 1 - found[-1]} after it, "
                      f"the last {lines[-1]!r}")
    if faults:
        return None, "; ".join(faults)
    return lines[-1], None


def updaters_running() -> List[int]:
    """The pids of every Rova38Updater on this machine. Its single-instance
    lock is machine-wide (an abstract socket), so one started by another
    test run turns ours into a second instance that ends at once with -1."""
    pids = []
    for comm in Path("/proc").glob("[0-9]*/comm"):
        try:
            if comm.read_text().strip() == "Rova38Updater":
                pids.append(int(comm.parent.name))
        except OSError:
            pass
    return sorted(pids)


# What the updater's stdout is: a file next to the case (its text is read
# back), a pipe whose reader has already gone (every write fails, and without
# SIGPIPE ignored the first one kills it), or no descriptor at all.
STDOUT_FILE = "file"
STDOUT_BROKEN_PIPE = "broken-pipe"
STDOUT_CLOSED = "closed"
# A pipe already full that nobody reads: the first write blocks for good, as
# at a stopped terminal or behind a reader that stopped reading.
STDOUT_FULL_PIPE = "full-pipe"


def full_pipe() -> Tuple[int, int]:
    """A pipe whose buffer is full: (read end, write end)."""
    reader, writer = os.pipe()
    os.set_blocking(writer, False)
    try:
        while True:
            os.write(writer, b"x" * 65536)
    except BlockingIOError:
        pass
    os.set_blocking(writer, True)
    return reader, writer


class Updater:
    """One updater process; its output goes to files next to the case."""

    def __init__(self, exe: Path, args, env, logs: Path, stdout: str = STDOUT_FILE, prefix: Sequence[str] = ()):
        """stdout: see STDOUT_*; prefix: a command that execs the updater in its
        own process (so the pid stays the updater's), e.g. to give it a /var/tmp
        of its own."""
        self.args = list(args)
        self.out_path = logs / "stdout.txt"
        self.err_path = logs / "stderr.txt"
        reader = writer = None
        # The read end of a full pipe is kept, unread, until the case ends.
        self.unread = None
        preexec = None
        if stdout == STDOUT_BROKEN_PIPE:
            reader, writer = os.pipe()
            os.close(reader)
        elif stdout == STDOUT_FULL_PIPE:
            self.unread, writer = full_pipe()
        elif stdout == STDOUT_CLOSED:
            def preexec():
                os.close(1)
        try:
            with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
                # A session of its own: a Ctrl-C meant for pytest does not reach it,
                # and the only signals it gets are the ones a case sends.
                self.process = subprocess.Popen(list(prefix) + [str(exe)] + self.args, env=env,
                                                stdin=subprocess.DEVNULL,
                                                stdout=out if writer is None else writer, stderr=err,
                                                start_new_session=True, preexec_fn=preexec)
        finally:
            if writer is not None:
                os.close(writer)
        self.started = time.monotonic()

    @property
    def pid(self) -> int:
        return self.process.pid

    def wait(self, seconds: float) -> Optional[int]:
        """Its exit code once it ends, or None if it still runs after `seconds`."""
        if self.process.poll() is not None:
            return self.process.returncode
        try:
            # Readable once the process has ended: a blocking wait with a deadline.
            fd = os.pidfd_open(self.pid)
        except OSError:
            fd = None
        if fd is not None:
            try:
                select.select([fd], [], [], seconds)
            finally:
                os.close(fd)
        else:
            deadline = time.monotonic() + seconds
            while self.process.poll() is None and time.monotonic() < deadline:
                time.sleep(POLL)
        return self.process.poll()

    def stdout(self) -> str:
        return self.out_path.read_text(errors="replace")

    def quit_signals_blocked(self) -> bool:
        """Whether the program's own first step has run: it blocks the quit
        signals before anything else of it (before that only the dynamic
        loader runs, which no program can keep a signal from)."""
        wanted = (1 << (signal.SIGHUP - 1)) | (1 << (signal.SIGINT - 1)) | (1 << (signal.SIGTERM - 1))
        try:
            status = Path(f"/proc/{self.pid}/status").read_text()
        except OSError:
            return False
        for line in status.splitlines():
            if line.startswith("SigBlk:"):
                return int(line.split()[1], 16) & wanted == wanted
        return False

    def stderr(self) -> str:
        return self.err_path.read_text(errors="replace")

    def end(self) -> str:
        """Ends it if it still runs (SIGKILL: a case may be checking that it
        obeys the gentler signals) and reaps it; says how it went."""
        killed = self.process.poll() is None
        if killed:
            self.process.kill()
        self.process.wait()
        if self.unread is not None:
            os.close(self.unread)
            self.unread = None
        return f"{' '.join(self.args) or '(no argument)'} [pid {self.pid}]: " + \
            ("killed at the end of the case" if killed else describe(self.process.returncode))


class Display:
    """The X display the windowed cases run on. Windows are found by their
    process (_NET_WM_PID, which JUCE sets), never by title alone: the display
    may be shared with other test programs that open windows of the same
    title (a whole-system test running beside these checks, say)."""

    def __init__(self, env, server_log: Optional[Path] = None, server_pid: Optional[int] = None):
        """server_log and server_pid: of an X server this harness started, for
        the account of a display that failed a case."""
        self.env = env
        self.server_log = server_log
        self.server_pid = server_pid

    def account(self) -> str:
        """What the display is like now: whether its server still runs and
        answers a client, and the end of its log. Tells a server that failed
        from a program that could not use a working one."""
        answers = self._run("xdpyinfo")
        lines = [f"display {self.env.get('DISPLAY')}: xdpyinfo exit {answers.returncode}"
                 + (f" ({answers.stderr.strip()})" if answers.returncode else "")]
        if self.server_pid is not None:
            lines.append(f"its X server (pid {self.server_pid}) "
                         + ("runs" if Path(f"/proc/{self.server_pid}").exists() else "is gone"))
        if self.server_log is not None and self.server_log.exists():
            lines += ["its log:"] + ["  " + line for line in self.server_log.read_text(errors="replace").splitlines()[-15:]]
        return "\n".join(lines)

    def _run(self, *command, env=None) -> subprocess.CompletedProcess:
        return subprocess.run(command, env=env or self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=30)

    def windows(self, pid: int) -> List[str]:
        """The ids of the main windows that process `pid` shows now."""
        found = self._run("xdotool", "search", "--all", "--pid", str(pid), "--name", f"^{TITLE}$")
        return found.stdout.split()

    def find_window(self, pid: int, seconds: float) -> Optional[str]:
        """The id of process `pid`'s main window, waiting for it up to `seconds`."""
        deadline = time.monotonic() + seconds
        while True:
            ids = self.windows(pid)
            if ids:
                return ids[0]
            if time.monotonic() >= deadline:
                return None
            time.sleep(POLL)

    def close_request(self, window: str):
        """WM_DELETE_WINDOW, as the title bar's close button sends it."""
        self._run("wmctrl", "-i", "-c", window)

    def screenshot(self, path: Path) -> bool:
        return self._run("import", "-window", "root", str(path)).returncode == 0

    def admits(self, xauthority: Path) -> bool:
        """Whether a client with only the cookies in `xauthority` gets in."""
        return self._run("xdpyinfo", env=dict(self.env, XAUTHORITY=str(xauthority))).returncode == 0


# Bash stays the tool for the display: scripts/lib/display.sh keeps a DISPLAY
# that already has a window manager, or starts Xvfb and openbox of its own.
# It prints what to use, then holds them until its stdin closes; its EXIT trap
# stops them (by PID, as their parent). If pytest dies, the pipe closes too.
HOLD_DISPLAY = """
. "$1"
rova_start_display || exit 1
printf '%s\\n%s\\n' "$DISPLAY" "${XAUTHORITY-}"
read -r _ || true
"""


class NoDisplay(RuntimeError):
    pass


@contextmanager
def held_display() -> Iterator[Display]:
    """A display with a window manager for the length of the block; one this
    started is stopped at its end, however the block ends."""
    holder = subprocess.Popen(["bash", "-c", HOLD_DISPLAY, "hold-display", str(DISPLAY_LIB)], cwd=ROOT,
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        name = holder.stdout.readline().strip()
        xauthority = holder.stdout.readline().strip()
        if not name:
            _, err = holder.communicate(timeout=60)
            raise NoDisplay(f"no display with a window manager:\n{err}")
        env = dict(os.environ, DISPLAY=name)
        if xauthority:
            env["XAUTHORITY"] = xauthority
        yield Display(env)
    finally:
        holder.stdin.close()
        try:
            # rova_stop_display waits for Xvfb and openbox to go.
            holder.wait(timeout=60)
        except subprocess.TimeoutExpired:
            holder.kill()
            holder.wait()


# An X server of one case's own, without a window manager, that the case may
# kill (the display lost): its PID is printed after DISPLAY and XAUTHORITY.
HOLD_XSERVER = """
. "$1"
rova_start_xserver || exit 1
printf '%s\\n%s\\n%s\\n%s\\n' "$DISPLAY" "${XAUTHORITY-}" "$ROVA_XVFB_PID" "$ROVA_DISPLAY_DIR/xvfb.log"
read -r _ || true
"""


@contextmanager
def own_xserver() -> Iterator[Tuple[Display, int]]:
    """A display of the block's own and its X server's PID, for a case that
    kills the server; stopped at the end of the block if still up."""
    holder = subprocess.Popen(["bash", "-c", HOLD_XSERVER, "hold-xserver", str(DISPLAY_LIB)], cwd=ROOT,
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        name = holder.stdout.readline().strip()
        xauthority = holder.stdout.readline().strip()
        pid = holder.stdout.readline().strip()
        log = holder.stdout.readline().strip()
        if not name or not pid:
            _, err = holder.communicate(timeout=60)
            raise NoDisplay(f"no X server:\n{err}")
        env = dict(os.environ, DISPLAY=name)
        if xauthority:
            env["XAUTHORITY"] = xauthority
        yield Display(env, Path(log), int(pid)), int(pid)
    finally:
        holder.stdin.close()
        try:
            holder.wait(timeout=60)
        except subprocess.TimeoutExpired:
            holder.kill()
            holder.wait()

