"""The shipped updater, started and ended as a user does, on a display with a
window manager and without any MIDI service (as on these machines):

- the window opens with the pedal not found;
- --autoupdate (any case) ends by itself with exit code -1 (255), also when
  its stdout is a pipe nobody reads any more or no descriptor at all;
- --help and --version print their text and exit 0, and --autoupdate with
  anything else on the line is refused with one line on stderr and 255: all
  three without a window, without touching MIDI (here that would show as the
  ALSA library's complaint on stderr) and beside a running updater too;
- anything else stays open until the window manager asks the window to close,
  then exits 0;
- SIGTERM, SIGINT and SIGHUP end it like a close: exit 0 with no run begun,
  within 3 s;
- a second instance started while one runs exits -1 at once, windowless,
  with one line on stderr (and with --autoupdate its record's result line),
  also where JUCE's old lock file in /var/tmp cannot be opened;
- without a usable display (DISPLAY unset, naming no server, or refused for
  want of a cookie) --autoupdate runs without a window and ends with -1 and
  "result: failure: no MIDI service (...)" on stdout (what is missing on
  stderr too); interactive mode says so in one line on stderr and ends with
  -1; neither ends by a signal;
- a display lost while the window shows ends the updater within 3 s with -1,
  never Xlib's exit 1.

Its exit codes come from Application::shutdown(), which no in-process test
runs. One row per case; `pytest -k sigterm` runs one, `-m quick` the ones that
need no display.
"""

import os
import re
import signal
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Dict, Optional, Tuple

import pytest

from app_harness import (ENDS_WITHIN_S, POLL, STDOUT_BROKEN_PIPE, STDOUT_CLOSED, STDOUT_FILE, STDOUT_FULL_PIPE, Display,
                         NoDisplay, Updater, describe, own_xserver, record_result_line, updaters_running)

pytestmark = pytest.mark.app

# Every run is bounded, so a hang shows as a failure of its own case.
HEADLESS_LIMIT = 30
WINDOW_LIMIT = 20


def ms_since(start: float) -> int:
    return round((time.monotonic() - start) * 1000)


def expect_exit(code: Optional[int], expected: int, how: str):
    if code != expected:
        others = updaters_running()
        pytest.fail(f"{describe(code)} {how}, expected exit {expected}"
                    + (f" (updaters running now: pids {others})" if others else ""), pytrace=False)


# --- without a usable display -------------------------------------------------

UNSET = "unset"
NO_SERVER = "no-server"
REFUSED = "refused"


def unused_display_number() -> str:
    """A display that no server here answers to."""
    number = 59321
    while Path(f"/tmp/.X11-unix/X{number}").exists():
        number += 1
    return f":{number}"


@dataclass(frozen=True)
class Headless:
    id: str
    args: Tuple[str, ...]
    display: str  # UNSET, NO_SERVER or REFUSED
    result_line: Optional[str] = None  # the record's result line, its last and only one, matches this
    stderr_only_line: Optional[str] = None  # stderr is this one line
    stderr_first_line: Optional[str] = None  # stderr starts with this line
    stdout: str = STDOUT_FILE  # what its stdout is (app_harness.Updater)


# The run's record on stdout: seconds since the start, then the outcome.
# Without the ALSA sequencer's device (as on these machines) the search
# names what is missing; where it is there, no pedal answers.
SEQUENCER = "/dev/snd/seq"
NOTHING_FOUND = (r"[0-9.]* s: result: failure: (no pedal|no MIDI service \(/dev/snd/seq: permission denied; .*\))"
                 if os.path.exists(SEQUENCER) else
                 r"[0-9.]* s: result: failure: no MIDI service \(/dev/snd/seq: missing; is the snd-seq kernel module loaded\?\)")
NO_DISPLAY = r"no display for the updater.s window.*"

HEADLESS = [
    Headless("autoupdate-headless-unset", ("--autoupdate",), UNSET, result_line=NOTHING_FOUND),
    Headless("interactive-headless-unset", (), UNSET, stderr_only_line=NO_DISPLAY),
    Headless("autoupdate-headless-no-server", ("--autoupdate",), NO_SERVER, result_line=NOTHING_FOUND),
    Headless("interactive-headless-no-server", (), NO_SERVER, stderr_only_line=NO_DISPLAY),
    Headless("autoupdate-headless-refused", ("--autoupdate",), REFUSED, result_line=NOTHING_FOUND),
    Headless("interactive-headless-refused", (), REFUSED, stderr_only_line=NO_DISPLAY),
    # a mistyped option is named before anything else is said
    Headless("mistyped-autoupdate-headless", ("--autoupdate=1",), UNSET,
             stderr_first_line=re.escape('ignoring unrecognised argument "--autoupdate=1"; starting interactive mode')),
    # a reader that has gone, or no stdout at all: the run still ends with its
    # verdict, never by SIGPIPE (141)
    Headless("autoupdate-stdout-broken-pipe", ("--autoupdate",), UNSET, stdout=STDOUT_BROKEN_PIPE),
    Headless("autoupdate-stdout-closed", ("--autoupdate",), UNSET, stdout=STDOUT_CLOSED),
]


def headless_params():
    for row in HEADLESS:
        # A refused display needs a real one that asks for a cookie.
        marks = [] if row.display == REFUSED else [pytest.mark.quick]
        yield pytest.param(row, id=row.id, marks=marks)


@pytest.fixture
def headless_env(request, tmp_path) -> Callable[[str], Dict[str, str]]:
    def env_for(kind: str) -> Dict[str, str]:
        if kind == UNSET:
            env = dict(os.environ)
            env.pop("DISPLAY", None)
            return env
        if kind == NO_SERVER:
            return dict(os.environ, DISPLAY=unused_display_number())
        display = request.getfixturevalue("display")
        empty_cookies = tmp_path / "empty-xauthority"
        empty_cookies.write_bytes(b"")
        if display.admits(empty_cookies):
            pytest.skip(f"{display.env['DISPLAY']} admits clients without a cookie, so it cannot refuse one")
        return dict(display.env, XAUTHORITY=str(empty_cookies))

    return env_for


@pytest.mark.parametrize("row", headless_params())
def test_without_display(row: Headless, headless_env, start_updater):
    updater = start_updater(row.args, headless_env(row.display), row.stdout)

    expect_exit(updater.wait(HEADLESS_LIMIT), 255, f"after {HEADLESS_LIMIT} s")
    out, err = updater.stdout(), updater.stderr()
    if row.result_line:
        line, fault = record_result_line(out)
        assert line is not None and re.fullmatch(row.result_line, line), \
            f"{fault or 'not the result expected'}; stdout was:\n{out}"
    if row.stderr_only_line:
        lines = err.splitlines()
        assert len(lines) == 1 and re.fullmatch(row.stderr_only_line, lines[0]), f"stderr was:\n{err}"
    if row.stderr_first_line:
        first = err.splitlines()[0] if err else ""
        assert re.fullmatch(row.stderr_first_line, first), f"stderr was:\n{err}"


# --- a signal from the first moment, a display that never answers ------------

# Where the signal comes: as soon as the program has blocked the quit signals
# (its very first step), or this many seconds after the start.
AT_THE_BLOCK = None
SIGNALLED = r"[0-9.]* s: result: failure: signal"
# Without a MIDI service the run ends within a few milliseconds; a signal
# after that keeps that first ending.
SIGNALLED_OR_NOTHING_FOUND = f"({SIGNALLED}|{NOTHING_FOUND})"
SILENT = "silent"  # DISPLAY at a listener that takes the connection and never answers
SHOWN = "shown"  # the tests' display with its window manager: the window is being made
# A display that does not complete its connection counts as none after 5 s
# (app/DisplayCheck.h); then the run goes on as without one.
DISPLAY_LIMIT_S = 5


@dataclass(frozen=True)
class Cut:
    id: str
    args: Tuple[str, ...]
    display: str  # UNSET, SILENT or SHOWN
    signal: Optional[signal.Signals]  # None: nothing is sent
    at: Optional[float]  # AT_THE_BLOCK or seconds after the start
    within: float  # from the signal (or the start, without one) to the end
    result_line: Optional[str] = None  # the record's one result line, last
    stderr_line: Optional[str] = None  # a line stderr holds
    stdout: str = STDOUT_FILE
    exit: int = 255


CUTS = [
    *(Cut(f"autoupdate-{sig.name.lower()}-at-the-block", ("--autoupdate",), UNSET, sig, AT_THE_BLOCK, ENDS_WITHIN_S,
          result_line=SIGNALLED) for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)),
    *(Cut(f"autoupdate-{sig.name.lower()}-at-{int(at * 1000)}-ms", ("--autoupdate",), UNSET, sig, at, ENDS_WITHIN_S,
          result_line=SIGNALLED_OR_NOTHING_FOUND)
      for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP) for at in (0.02, 0.08)),
    # A stalled SSH tunnel or a hung X server: bounded, and a signal meanwhile
    # ends the run that never began.
    Cut("autoupdate-silent-display", ("--autoupdate",), SILENT, None, None, DISPLAY_LIMIT_S + ENDS_WITHIN_S,
        result_line=NOTHING_FOUND),
    Cut("interactive-silent-display", (), SILENT, None, None, DISPLAY_LIMIT_S + ENDS_WITHIN_S, stderr_line=NO_DISPLAY),
    Cut("autoupdate-sigterm-while-the-display-is-silent", ("--autoupdate",), SILENT, signal.SIGTERM, 1.0, ENDS_WITHIN_S,
        result_line=SIGNALLED),
    # While JUCE makes the window (it shows some 100 ms after the start, and
    # more on a busy machine): interactive, nothing has run, so a signal
    # ends it as a close does, with 0; --autoupdate ends 255 with the first
    # ending, the signal or the search's.
    *(Cut(f"interactive-sigterm-at-{int(at * 1000)}-ms-with-a-display", (), SHOWN, signal.SIGTERM, at, ENDS_WITHIN_S,
          exit=0) for at in (0.02, 0.05, 0.1, 0.2)),
    *(Cut(f"autoupdate-sigterm-at-{int(at * 1000)}-ms-with-a-display", ("--autoupdate",), SHOWN, signal.SIGTERM, at,
          ENDS_WITHIN_S, result_line=SIGNALLED_OR_NOTHING_FOUND) for at in (0.02, 0.05)),
    # A stdout that takes nothing holds no ending: the record's lines are
    # lost, the run, its bound and its exit code are not.
    Cut("autoupdate-stdout-full-pipe-sigterm", ("--autoupdate",), UNSET, signal.SIGTERM, 0.05, ENDS_WITHIN_S,
        stdout=STDOUT_FULL_PIPE),
]


class SilentListener:
    """A TCP display on the loopback that takes every connection and says
    nothing: X's port 6000 + N for a free N far above real servers."""

    def __init__(self):
        import socket
        self.socket = None
        for number in range(4000, 4100):
            candidate = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                candidate.bind(("127.0.0.1", 6000 + number))
                candidate.listen(8)
            except OSError:
                candidate.close()
                continue
            self.socket, self.name = candidate, f"127.0.0.1:{number}"
            return
        raise RuntimeError("no free loopback port for a silent display")

    def close(self):
        self.socket.close()


@pytest.mark.parametrize("row", [pytest.param(row, id=row.id, marks=[] if row.display == SHOWN else [pytest.mark.quick])
                                 for row in CUTS])
def test_cut_short_or_held_up(row: Cut, start_updater, figure, request):
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    listener = None
    if row.display == SHOWN:
        env = dict(request.getfixturevalue("display").env)
    if row.display == SILENT:
        listener = SilentListener()
        env["DISPLAY"] = listener.name
    try:
        updater = start_updater(row.args, env, row.stdout)
        sent = updater.started
        if row.signal is not None:
            if row.at is AT_THE_BLOCK:
                deadline = time.monotonic() + 5
                while not updater.quit_signals_blocked() and updater.wait(0) is None and time.monotonic() < deadline:
                    pass
            else:
                time.sleep(max(0.0, updater.started + row.at - time.monotonic()))
            sent = time.monotonic()
            os.kill(updater.pid, row.signal)
        code = updater.wait(row.within)
        how = f"{row.within} s after {row.signal.name if row.signal else 'the start'}"
        figure(f"{describe(code)} {ms_since(sent)} ms after {row.signal.name if row.signal else 'the start'}")
        expect_exit(code, row.exit, how)
        if row.result_line:
            line, fault = record_result_line(updater.stdout())
            assert line is not None and re.fullmatch(row.result_line, line), \
                f"{fault or 'another result'}; stdout was:\n{updater.stdout()}"
        if row.stderr_line:
            assert any(re.fullmatch(row.stderr_line, line) for line in updater.stderr().splitlines()), \
                f"stderr was:\n{updater.stderr()}"
    finally:
        if listener is not None:
            listener.close()


# --- lines decided before anything starts --------------------------------------

EARLY_LIMIT = 10
VERSION = r"Rova38Updater [0-9]+(\.[0-9]+)*, carrying Rova38 firmware 1\.0\.8 \(revision 268578817\)\n"
# The whole text: each option, each exit code and the last record line named.
HELP = (r"Usage: Rova38Updater \[--autoupdate \| --help \| --version\]\n.*"
        r"\n  --autoupdate .*\n  --help .*\n  --version .*"
        r"\n  0 .*\n  255 .*\"result: success\" or \"result: failure: REASON\"\.\n")


def refused(*others: str) -> str:
    return re.escape("not understood: " + " ".join(f'"{o}"' for o in others)
                     + " (--autoupdate takes no other argument); nothing was done") + "\n"


@dataclass(frozen=True)
class Early:
    id: str
    args: Tuple[str, ...]
    exit: int
    stdout: str  # the whole of stdout matches this
    stderr: str  # and the whole of stderr this
    beside_running: bool = False  # started while an interactive updater shows its window


EARLY = [
    Early("help", ("--help",), 0, HELP, ""),
    Early("help-uppercase", ("--HELP",), 0, HELP, ""),
    Early("version", ("--version",), 0, VERSION, ""),
    Early("autoupdate-empty-argument", ("--autoupdate", ""), 255, "", refused("")),
    Early("autoupdate-and-flag", ("--autoupdate", "-v"), 255, "", refused("-v")),
    Early("autoupdate-extra-argument", ("--autoupdate", "x"), 255, "", refused("x")),
    Early("flag-and-autoupdate", ("-v", "--AUTOUPDATE"), 255, "", refused("-v")),
    # JUCE's start-up would make these a silent second instance (255)
    Early("help-beside-running", ("--help",), 0, HELP, "", beside_running=True),
    Early("version-beside-running", ("--version",), 0, VERSION, "", beside_running=True),
    Early("autoupdate-and-flag-beside-running", ("--autoupdate", "-v"), 255, "", refused("-v"), beside_running=True),
]


@pytest.mark.parametrize("row", [pytest.param(row, id=row.id) for row in EARLY])
def test_decided_before_start(row: Early, display, start_updater, figure):
    running = None
    if row.beside_running:
        running = start_updater((), display.env)
        assert display.find_window(running.pid, WINDOW_LIMIT), f"the running one showed no window within {WINDOW_LIMIT} s"

    updater = start_updater(row.args, display.env)
    seen = set()
    deadline = updater.started + EARLY_LIMIT
    while True:
        seen.update(display.windows(updater.pid))
        code = updater.wait(POLL)
        if code is not None or time.monotonic() >= deadline:
            break
    figure(f"{describe(code)} after {ms_since(updater.started)} ms")

    expect_exit(code, row.exit, f"{EARLY_LIMIT} s after the start")
    assert not seen, f"it showed windows {sorted(seen)}"
    out, err = updater.stdout(), updater.stderr()
    assert re.fullmatch(row.stdout, out, re.S), f"stdout was:\n{out}"
    assert re.fullmatch(row.stderr, err, re.S), f"stderr was:\n{err}"
    if running:
        assert running.wait(0) is None, f"the running one ended: {describe(running.wait(0))}"


# --- with a window ------------------------------------------------------------


@dataclass
class Run:
    """What an action works with: the updater under test and the means to
    start another, its display, and where its figures go."""
    updater: Updater
    display: Display
    start_updater: Callable
    figure: Callable[[str], None]


def ends_by_itself(run: Run) -> Tuple[Optional[int], str]:
    """Nothing is done: the search finds no pedal and the run ends itself."""
    code = run.updater.wait(30)
    run.figure(f"{describe(code)} by itself after {ms_since(run.updater.started)} ms")
    return code, "30 s after its window showed"


def close_requests(run: Run) -> Tuple[Optional[int], str]:
    """WM_DELETE_WINDOW to the window as it is now, up to 3 times. The main
    window is made, shown, and then made again for its native title bar, so an
    id taken during start-up can belong to a window already gone (under
    AddressSanitizer on a busy machine about one run in 20 found the first
    one, and its close reached nobody)."""
    for requests in range(1, 4):
        window = run.display.find_window(run.updater.pid, 5)
        if window:
            run.display.close_request(window)
        code = run.updater.wait(10)
        if code is not None:
            break
    how = f"after {requests} close request{'' if requests == 1 else 's'}"
    run.figure(f"{describe(code)} {how}")
    return code, how


def quit_signal(sig: signal.Signals) -> Callable[[Run], Tuple[Optional[int], str]]:
    """The system's request to end: like a close, within 3 s."""

    def send(run: Run):
        start = time.monotonic()
        os.kill(run.updater.pid, sig)
        code = run.updater.wait(ENDS_WITHIN_S)
        run.figure(f"{sig.name}: {describe(code)} after {ms_since(start)} ms")
        return code, f"{ENDS_WITHIN_S} s after {sig.name}"

    return send


ANOTHER_RUNNING = "another Rova38 updater is running"
ANOTHER_RUNNING_RESULT = r"[0-9.]* s: result: failure: another updater is running"

# JUCE's own single-instance lock was a file in /var/tmp; one that this user
# cannot open (another user's, say) made JUCE count the lock as its own, so
# two updaters ran side by side. Each updater of the row gets a /var/tmp of
# its own in which that file cannot be opened (a directory in its place: not
# even root opens that for writing); the updater's lock must not care.
UNOPENABLE_JUCE_LOCK = ("unshare", "--mount", "sh", "-c",
                        'mount -t tmpfs rova-var-tmp /var/tmp && mkdir "/var/tmp/juceAppLock_Gravelin by Orvenna" '
                        '&& exec "$0" "$@"')


def second_instance(args: Tuple[str, ...], prefix: Tuple[str, ...] = ()) -> Callable[[Run], Tuple[Optional[int], str]]:
    """A second instance ends at once with -1, says so in one line on stderr
    (--autoupdate: and in its record's result line) and never shows a window
    (it is watched while it runs: a second --autoupdate that missed the first
    one would end by itself with -1 too, after a window); the first one goes
    on as before and closes as usual."""

    def start_second(run: Run):
        start = time.monotonic()
        second = run.start_updater(args, run.display.env, prefix=prefix)
        seen = set()
        deadline = start + 10
        while True:
            seen.update(run.display.windows(second.pid))
            code = second.wait(POLL)
            if code is not None or time.monotonic() >= deadline:
                break
        run.figure(f"second instance: {describe(code)} after {ms_since(start)} ms")
        expect_exit(code, 255, "10 s after the second start")
        assert not seen, f"the second instance showed windows {sorted(seen)}"
        err_lines = second.stderr().splitlines()
        assert ANOTHER_RUNNING in err_lines, f"stderr was:\n{second.stderr()}"
        if "--autoupdate" in args:
            line, fault = record_result_line(second.stdout())
            assert line is not None and re.fullmatch(ANOTHER_RUNNING_RESULT, line), \
                f"{fault or 'not the result expected'}; stdout was:\n{second.stdout()}"
        windows = run.display.windows(run.updater.pid) + run.display.windows(second.pid)
        assert len(windows) == 1, f"{len(windows)} windows between the two instances"
        return close_requests(run)

    return start_second


@dataclass(frozen=True)
class Windowed:
    id: str
    args: Tuple[str, ...]
    act: Callable[[Run], Tuple[Optional[int], str]]  # what is done to it; its exit code, and how it came
    exit: int
    stays_open: bool = False  # still running 3 s after its window shows
    screenshot: Optional[str] = None
    prefix: Tuple[str, ...] = ()  # what the updater is started under
    stdout: str = STDOUT_FILE  # what its stdout is (app_harness.Updater)


WINDOWED = [
    Windowed("autoupdate", ("--autoupdate",), ends_by_itself, 255, screenshot="autoupdate-no-pedal.png"),
    Windowed("autoupdate-uppercase", ("--AUTOUPDATE",), ends_by_itself, 255),
    # the X connection must not take the closed descriptor's number and get the record
    Windowed("autoupdate-stdout-closed-window", ("--autoupdate",), ends_by_itself, 255, stdout=STDOUT_CLOSED),
    Windowed("autoupdate-stdout-broken-pipe-window", ("--autoupdate",), ends_by_itself, 255,
             stdout=STDOUT_BROKEN_PIPE),
    Windowed("single-dash-autoupdate", ("-autoupdate",), close_requests, 0, stays_open=True),
    Windowed("no-argument", (), close_requests, 0, stays_open=True, screenshot="interactive-no-pedal.png"),
    Windowed("second-instance", (), second_instance(("--autoupdate",)), 0),
    Windowed("second-instance-interactive", (), second_instance(()), 0),
    Windowed("second-instance-beside-unopenable-juce-lock", (), second_instance(("--autoupdate",), UNOPENABLE_JUCE_LOCK), 0,
             prefix=UNOPENABLE_JUCE_LOCK),
    Windowed("sigterm", (), quit_signal(signal.SIGTERM), 0),
    Windowed("sigint", (), quit_signal(signal.SIGINT), 0),
    Windowed("sighup", (), quit_signal(signal.SIGHUP), 0),
]


@pytest.mark.parametrize("row", [pytest.param(row, id=row.id) for row in WINDOWED])
def test_with_window(row: Windowed, display, start_updater, screens, figure):
    updater = start_updater(row.args, display.env, row.stdout, row.prefix)

    window = display.find_window(updater.pid, WINDOW_LIMIT)
    assert window, f"no window within {WINDOW_LIMIT} s"
    figure(f"window shown after {ms_since(updater.started)} ms")
    if row.stays_open:
        code = updater.wait(3)
        assert code is None, f"ended by itself ({describe(code)}) within 3 s"
    if row.screenshot:
        assert display.screenshot(screens / row.screenshot), f"no screenshot {row.screenshot}"

    code, how = row.act(Run(updater, display, start_updater, figure))

    expect_exit(code, row.exit, how)


# --- the display lost ---------------------------------------------------------


@dataclass(frozen=True)
class Lost:
    id: str
    args: Tuple[str, ...]


# Xlib ends a program whose X server goes with exit 1 unless the program
# ends first: the updater ends within 3 s with -1, by no signal. (--autoupdate
# without a pedal ends by itself before a loss could be staged; the end-to-end
# row auto-display-lost loses the display in the middle of a transfer.)
LOST = [
    Lost("display-lost-interactive", ()),
]


@pytest.mark.parametrize("row", [pytest.param(row, id=row.id) for row in LOST])
def test_display_lost(row: Lost, start_updater, figure):
    try:
        with own_xserver() as (display, server):
            updater = start_updater(row.args, display.env)
            window = display.find_window(updater.pid, WINDOW_LIMIT)
            assert window, f"no window within {WINDOW_LIMIT} s\n{display.account()}\nupdater's stderr:\n{updater.stderr()}"
            start = time.monotonic()
            os.kill(server, signal.SIGKILL)
            code = updater.wait(ENDS_WITHIN_S)
            figure(f"{describe(code)} {ms_since(start)} ms after the X server was killed")
            expect_exit(code, 255, f"within {ENDS_WITHIN_S} s of the X server's end")
    except NoDisplay as missing:
        pytest.fail(str(missing), pytrace=False)

