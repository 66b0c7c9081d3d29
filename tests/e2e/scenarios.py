"""The end-to-end scenarios: one row each, and nothing about a scenario anywhere else.

A row says what runs (the pedal's transport and faults, the updater's build,
arguments and environment), what is done while it runs (steps, in order), what
it must end with (exit code, the pedal's state, the updater's record) and which
further named checks its verdict needs (tests/e2e/checks.py). The guest side
(tests/e2e/guest_runner.py) runs the rows from this data; pytest
(tests/e2e/test_scenarios.py) judges each row from its results folder.

Run as a program it prints the rows for scripts/test-e2e:

    python3 tests/e2e/scenarios.py --list            names and what each checks
    python3 tests/e2e/scenarios.py --names [default|quick|windows|all]
    python3 tests/e2e/scenarios.py --names only A,B  the rows named, checked
    python3 tests/e2e/scenarios.py --markdown        the table of docs/testing.md

Adding to it, in as few places as there are:
- A row that recombines what exists (pedal options, the updater's arguments,
  steps, checks): one Scenario in ROWS below; then
  `python3 tests/e2e/scenarios.py --markdown` is docs/testing.md's table
  (tests/e2e/test_harness.py fails until the two agree).
- A new pedal fault: its field in pedal/PedalOptions.h, its option in
  pedal/PedalCommandLine.cpp, what the pedal then does in pedal/PedalCore.cpp
  (the simulated pedal of the unit tests and rova38_pedal in the guest run
  the same core); then a row that passes the option.
- A new check: one function under @named("what-it-checks") in
  tests/e2e/checks.py, a case in tests/e2e/test_checks.py that shows it
  failing on made-up results, and its name in the rows that need it.

Standard library only: the guest runs this file with the Debian python3.
"""

import os
import sys
from dataclasses import asdict, dataclass, field

# The revision the test image carries: the pedal exits 0 only when it was
# flashed with it.
IMAGE_REVISION = 268578817

# The pedal's exit codes (rova38_pedal --help).
PEDAL_FLASHED = 0
PEDAL_NOT_FLASHED = 3
PEDAL_OTHER_REVISION = 4

# A row's second pedal writes the first one's files (pedal.json, pedal.log,
# pedal.exit) into this folder of the row's.
SECOND_PEDAL_FOLDER = "pedal.second"
# ... and its decoys into these, numbered from 1.
DECOY_PEDAL_FOLDER = "pedal.decoy-{}"

# The updater's exit code for every failure (-1 as a byte).
FAILED = 255
# As the shell reports an updater ended by SIGKILL.
KILLED = 137


@dataclass(frozen=True)
class Pedal:
    """The simulated pedal: "virtual" ALSA sequencer ports or a "usb" gadget."""

    transport: str = "virtual"
    options: tuple = ()


@dataclass(frozen=True)
class Updater:
    """The shipped updater: the "linux" build, or the "windows" one under Wine.

    display=False starts it with no DISPLAY at all (a factory station over SSH).
    """

    build: str = "linux"
    # The Linux program the row runs, by its key in the plan: the updater, or
    # one of the bench's programs in its place ("empty_window", "pace_bench").
    program: str = "updater"
    args: tuple = ()
    display: bool = True
    # An X server of the row's own instead of the session's (no window
    # manager), which the kill_display step can take away.
    own_display: bool = False
    # The Windows build: "start" runs the .exe with `wine start /wait`,
    # "companion" through its console companion Rova38Updater.com, as a
    # command prompt runs `Rova38Updater`.
    via: str = "start"
    # Its stdout piped into a reader that takes this many lines of the record
    # and then goes (closes the pipe), as `| head -n 2` would; None: a file.
    stdout_lines: int = None
    # Its stderr into updater.err instead of with its stdout in updater.out
    # (for a program whose stdout is a JSON summary).
    stderr_apart: bool = False
    # How long it may take to end by itself once the steps are done; then it
    # is ended (TERM, then KILL) and its exit code recorded as 124.
    limit_s: int = 240
    # The ALSA sequencer's device as the Linux build finds it: "there";
    # "missing" (hidden from it in a mount namespace of its own, as on a
    # machine without the snd-seq module); "forbidden" (it runs as a user
    # outside the audio group).
    sequencer: str = "there"


@dataclass(frozen=True)
class Expect:
    """What every row is held to; None where a row does not say."""

    exit: int = None
    pedal_exit: int = None
    record: str = None


@dataclass(frozen=True)
class Scenario:
    name: str
    setup: str  # the updater and the pedal, for people (docs/testing.md's middle column)
    expected: str  # the verdict, for people (docs/testing.md's last column)
    markers: tuple
    pedal: Pedal = None
    # Another pedal beside the first, started after it and ended with it; on
    # "usb", the guest's second device controller, a socket of its own.
    second_pedal: Pedal = None
    # That many pedals of the row's pedal's name that never answer identify
    # ("virtual" only), started one after the other before it, so that its
    # ports are listed last; ended with it.
    decoys: int = 0
    updater: Updater = None
    # Before the updater starts (the pedal's own steps: identify round trips).
    before: tuple = ()
    steps: tuple = ()
    expect: Expect = field(default_factory=Expect)
    checks: tuple = ()
    # About how long the row takes in the emulated guest, in seconds (its
    # "done in" line of a full run, three guests side by side): what the rows
    # are shared out between guests by (tests/e2e/guests.py), nothing else.
    guest_s: int = 60

    @property
    def description(self):
        return f"{self.setup}: {self.expected}"

    def plan(self):
        """The row as the guest runner reads it (plain JSON types)."""
        return asdict(self)


# Steps. Each is a small dict the guest runner dispatches on "do". A step with
# "needed" set ends the row's steps when it fails (what follows depends on
# it); the updater is still waited for and everything is stopped.


def wait_pedal(event, seconds, needed=True, after=None):
    """Until the pedal logs EVENT (guest_runner.PEDAL_EVENTS); with AFTER,
    EVENT after the pedal's first AFTER."""
    step = {"do": "wait-pedal", "event": event, "seconds": seconds, "needed": needed}
    if after is not None:
        step["after"] = after
    return step


def wait_window(seconds, look_every_s=0.5):
    """Until the updater's window shows (window.id; window.at when it was
    first seen, to within LOOK_EVERY_S)."""
    return {"do": "wait-window", "seconds": seconds, "every": look_every_s, "needed": False}


def sleep(seconds):
    return {"do": "sleep", "seconds": seconds}


def picture(name="final"):
    """One picture of the updater's window now, as NAME.xwd."""
    return {"do": "picture", "name": name}


def pictures_until_exit(pause_s=1.0):
    """Pictures of the window until the updater ends, with a pause between.

    Only in rows that measure nothing: a picture costs the guest over a second
    of CPU.
    """
    return {"do": "pictures-until-exit", "pause": pause_s}


def look_for_window():
    """Notes in window.id whether the updater shows a window now (one look)."""
    return {"do": "look-for-window"}


def mark(name):
    """The time now into NAME (seconds since the epoch)."""
    return {"do": "mark", "name": name}


def still_running(name):
    """Writes NAME if the updater is still running."""
    return {"do": "still-running", "name": name}


def close_window():
    """The window manager's close request, once (close.at before, ended.at after)."""
    return {"do": "close-window"}


def close_until_gone():
    """Close requests every 20 s while the updater runs, three at most (close-requests)."""
    return {"do": "close-until-gone"}


def kill_display():
    """Kills the updater's own X server (Updater.own_display), its time in
    display-killed.at."""
    return {"do": "kill-display"}


def stop_display():
    """Stops the updater's own X server (Updater.own_display) with SIGSTOP:
    it keeps its connections and answers nothing, as a hung server or a
    stalled SSH tunnel does; its time in display-stopped.at."""
    return {"do": "stop-display"}


def probe_window():
    """Once the window shows, its round trips through the X server timed
    until it is gone (rova_window_answers, window-answers.json)."""
    return {"do": "probe-window"}


def close_and_stop(seconds=200):
    """The window manager's close during a run, and "Stop and close" in the
    question it brings up, as soon as that shows (within SECONDS)."""
    return {"do": "close-and-stop", "seconds": seconds}


def signal(name):
    """A signal to the updater's own process, its time in ended.at."""
    return {"do": "signal", "signal": name}


def signal_after_record(text, name, seconds):
    """SIG<name> to the updater as soon as its record holds a line that
    contains TEXT (looked for every 2 ms, up to SECONDS), as a supervisor
    that ends the updater once it has read the verdict; signal.sent dates
    it when the updater still ran."""
    return {"do": "signal-after-record", "text": text, "signal": name, "seconds": seconds}


def click_update(ready_wait=True, settle_first_s=5, settle_each_s=0):
    """The update button at its centre (clicked.N per click; a second click
    only if no erase came within 40 s). READY_WAIT first waits for the window
    and the pedal's identify answer; then SETTLE_FIRST_S before the first
    click and SETTLE_EACH_S before each, for the button to be enabled."""
    return {"do": "click-update", "ready_wait": ready_wait, "settle_first": settle_first_s, "settle_each": settle_each_s}


def wait_search_end(seconds):
    """Until the updater's start-up port search has ended."""
    return {"do": "wait-search-end", "seconds": seconds}


def sleep_until_after_start(seconds):
    """Until SECONDS after the updater's start."""
    return {"do": "sleep-until-after-start", "seconds": seconds}


def rerun_updater():
    """The updater run again, as its failure text asks: the first run is
    waited for (the row's limit) and its files kept in first/; a new one
    starts with the same arguments, and the pedal's waits that follow see
    only what the pedal did from then on."""
    return {"do": "rerun-updater"}


def start_pedal():
    """Starts the row's pedal now (for a pedal plugged in late)."""
    return {"do": "start-pedal"}


def start_second_pedal():
    """Starts the row's second pedal now, not with the row's pedal."""
    return {"do": "start-second-pedal"}


def sample_rss():
    """The updater's resident memory about once a second into rss.txt."""
    return {"do": "sample-rss"}


def sample_idle(seconds):
    """The updater's wakeups and CPU over SECONDS while it only waits
    (idle.json): the voluntary context switches of all its threads and its
    CPU time, from /proc, before and after."""
    return {"do": "sample-idle", "seconds": seconds}


def wait_pedal_end(seconds):
    """Until the pedal ends by itself (rova38_pedal --exit-after-flash)."""
    return {"do": "wait-pedal-end", "seconds": seconds}


def say(text):
    """A line for whoever watches the run (e2e: TEXT), as it happens."""
    return {"do": "say", "text": text}


def amidi(interval_ms):
    """The reference: amidi sends the image through a VirMIDI port."""
    return {"do": "amidi", "interval": interval_ms}


def identify_round_trips(port):
    """With E2E_PROBE set: 20 identify round trips through JUCE (identify.txt)."""
    return {"do": "identify-round-trips", "port": port}


# The pedal's ports in its boot loader (rova38_pedal), and as the kernel's
# USB audio driver names the pedal's USB-MIDI port: "<product> MIDI 1".
BOOT_PORT = "Rova38 boot"
USB_BOOT_PORT = f"{BOOT_PORT} MIDI 1"
# A USB pedal started in its application (--not-in-boot), as the host names it.
USB_APPLICATION_PORT = "Rova38 MIDI 1"
# A second USB pedal, on the guest's second device controller (the first one
# is left to the first pedal, also while it is unbound for its restart), in
# its application and already on the image's revision: taken for the flashed
# one, it would verify.
SECOND_USB_PEDAL = ("--usb-controller", "dummy_udc.1", "--not-in-boot", "--holds-revision", str(IMAGE_REVISION))

AUTO = ("--autoupdate",)

# Named checks (tests/e2e/checks.py) that go together.
FLASHED = ("flashed-intact",)
PACED_100 = ("flashed-intact", "paced-100")
PACED_125 = ("flashed-intact", "paced-125")
USB_SEEN = ("usb-ports-seen",)
USB_BACK = ("usb-ports-seen", "usb-back-as-rova38")

# What an interactive update does: the button clicked once the pedal answered,
# the verdict painted, the window closed.
INTERACTIVE_STEPS = (
    click_update(),
    wait_pedal("revision-answered", 400, needed=False),
    # The verdict, the full bar and the enabled state are painted by now.
    sleep(5),
    picture(),
    close_until_gone(),
)

# A whole flash under --autoupdate: nothing is done to the updater, and no
# picture is taken (nothing would be checked in it, and each costs the guest
# over a second of CPU that the pace and the reconnect would feel).
AUTO_FLASH_STEPS = (wait_pedal("finish", 400, needed=False),)

# Auto mode meeting two answering pedals: refused, nothing sent to either.
REFUSES_TWO_PEDALS = dict(
    updater=Updater(args=AUTO, limit_s=180),
    steps=(pictures_until_exit(),),
    expect=Expect(exit=FAILED, pedal_exit=PEDAL_NOT_FLASHED, record="result: failure: more than one pedal answers"),
    checks=("both-pedals-asked", "nothing-sent-to-either"),
    guest_s=10,
)

# The Windows build: its window pictured once, in the erase wait, when
# nothing is sent, for its device line.
WINDOWS_ERASING = (
    wait_pedal("erase", 600),
    sleep(3),
    picture("erasing"),
)

def no_midi_service_row(name, how, sequencer, cause):
    """`--autoupdate` without a display where the sequencer's device is not
    to be had (Updater.sequencer): the reason in the record and on stderr."""
    record = f"result: failure: no MIDI service (/dev/snd/seq: {cause})"
    return Scenario(
        name,
        f"`--autoupdate`, no display, {how}",
        f"exit 255, record ends in `{record}`, the same words on stderr",
        ("quick",),
        updater=Updater(args=AUTO, display=False, sequencer=sequencer, stderr_apart=True, limit_s=60),
        expect=Expect(exit=FAILED, record=record),
        checks=("says-why-on-stderr",),
        guest_s=8,
    )


ROWS = (
    Scenario(
        "no-pedal",
        "`--autoupdate`, only Midi Through and VirMIDI ports",
        "exit 255, record ends in `result: failure: no pedal`",
        ("quick",),
        updater=Updater(args=AUTO, limit_s=180),
        steps=(pictures_until_exit(),),
        expect=Expect(exit=FAILED, record="result: failure: no pedal"),
        checks=("other-pairs-listed",),
        guest_s=13,
    ),
    no_midi_service_row("no-midi-service", "the sequencer's device missing (hidden from the updater)", "missing",
                        "missing; is the snd-seq kernel module loaded?"),
    no_midi_service_row("no-midi-service-forbidden", "run by a user outside the audio group", "forbidden",
                        "permission denied; is the user in the audio group?"),
    Scenario(
        "silent-pedal",
        "`--autoupdate`, ports that never answer identify",
        "exit 255, nothing sent",
        ("quick",),
        pedal=Pedal(options=("--no-identify",)),
        updater=Updater(args=AUTO, limit_s=180),
        steps=(pictures_until_exit(),),
        expect=Expect(exit=FAILED),
        checks=("identify-asked", "nothing-sent"),
        guest_s=11,
    ),
    Scenario(
        "not-in-boot",
        "no option, pedal in its application",
        'still waiting after 15 s, "Device is not in boot mode"; window closed by the window manager: exit 0',
        ("quick",),
        pedal=Pedal(options=("--not-in-boot",)),
        updater=Updater(limit_s=60),
        steps=(
            wait_window(180),
            wait_pedal("identified", 180, needed=False),
            # Interactive mode waits for the user to bring the pedal into its
            # boot loader: it must still be there well after the device line.
            sleep(15),
            still_running("waited"),
            picture(),
            close_until_gone(),
        ),
        expect=Expect(exit=0),
        checks=("waited", ("window-says", "not in boot mode"), "identify-answered", "nothing-sent"),
        guest_s=30,
    ),
    Scenario(
        "auto-not-in-boot",
        "`--autoupdate`, pedal in its application",
        "ends by itself: exit 255, record ends in `result: failure: pedal not in its boot loader`, nothing sent",
        ("quick",),
        pedal=Pedal(options=("--not-in-boot",)),
        updater=Updater(args=AUTO, limit_s=180),
        steps=(pictures_until_exit(),),
        expect=Expect(exit=FAILED, record="result: failure: pedal not in its boot loader"),
        checks=("identify-answered", "nothing-sent"),
        guest_s=7,
    ),
    Scenario(
        "two-pedals",
        "`--autoupdate`, a pedal in its boot loader that would never come back after flashing, and beside it a "
        "second pedal of the same MIDI id in its application, already holding 268578817",
        "exit 255, never success: record ends in `result: failure: more than one pedal answers`; both pedals asked "
        "to identify, neither sent an erase or a data message",
        ("quick",),
        pedal=Pedal(options=("--never-back",)),
        # Answering the revision request as the flashed pedal would: taken
        # for it, the run would end in success.
        second_pedal=Pedal(options=("--not-in-boot", "--holds-revision", str(IMAGE_REVISION))),
        **REFUSES_TWO_PEDALS,
    ),
    Scenario(
        "two-pedals-apart",
        "`--autoupdate`, two pedals in their boot loaders, the second answering identify 30 ms after the first",
        "exit 255: record ends in `result: failure: more than one pedal answers`; both asked, neither sent an erase "
        "or a data message",
        ("quick",),
        pedal=Pedal(options=("--never-back",)),
        second_pedal=Pedal(options=("--identify-delay-ms", "32")),
        **REFUSES_TWO_PEDALS,
    ),
    Scenario(
        "two-usb-pedals",
        "`--autoupdate`, the USB pedal flashed and back; a second USB pedal on the other host controller, in its "
        "application and already on 268578817, plugged in as the first restarts",
        "exit 0, the first pedal verified; the second never asked for its revision, sent no erase or data message",
        ("usb", "slow"),
        pedal=Pedal(transport="usb"),
        second_pedal=Pedal(transport="usb", options=SECOND_USB_PEDAL),
        updater=Updater(args=AUTO, display=False, limit_s=300),
        steps=(wait_pedal("finish", 400), start_second_pedal()),
        expect=Expect(exit=0, pedal_exit=PEDAL_FLASHED, record="result: success"),
        checks=USB_SEEN + FLASHED + ("second-pedal-left-alone",),
        guest_s=100,
    ),
    Scenario(
        "two-usb-pedals-first-never-back",
        "as `two-usb-pedals`, the first pedal never back after flashing",
        "exit 255, record ends in `result: failure: pedal did not come back`; the second pedal never taken for the "
        "first",
        ("usb", "slow"),
        pedal=Pedal(transport="usb", options=("--never-back",)),
        second_pedal=Pedal(transport="usb", options=SECOND_USB_PEDAL),
        updater=Updater(args=AUTO, display=False, limit_s=300),
        steps=(wait_pedal("finish", 400), start_second_pedal()),
        expect=Expect(exit=FAILED, pedal_exit=PEDAL_FLASHED, record="result: failure: pedal did not come back"),
        checks=USB_SEEN + ("second-pedal-never-taken",),
        guest_s=130,
    ),
    Scenario(
        "ten-pairs-one-pedal",
        '`--autoupdate`, ten port pairs all named "Rova38 boot": nine pedals that never answer identify, and the '
        "answering pedal's ports listed last",
        "exit 0, 268578817 flashed; every pedal asked to identify, none of the nine sent an erase or a data message",
        (),
        pedal=Pedal(),
        decoys=9,
        updater=Updater(args=AUTO, limit_s=240),
        steps=AUTO_FLASH_STEPS,
        expect=Expect(exit=0, pedal_exit=PEDAL_FLASHED),
        checks=FLASHED + ("decoys-asked-sent-nothing",),
        guest_s=95,
    ),
    Scenario(
        "auto",
        "`--autoupdate`, healthy pedal",
        "exit 0; 540 messages intact, 268578817 flashed; median data gap within 5 % of 100 ms, no message ahead of the pace",
        ("slow",),
        pedal=Pedal(),
        updater=Updater(args=AUTO, limit_s=240),
        before=(identify_round_trips(BOOT_PORT),),
        steps=AUTO_FLASH_STEPS,
        expect=Expect(exit=0, pedal_exit=PEDAL_FLASHED),
        checks=PACED_100 + ("figures-run", "figures-startup", "figures-gaps"),
        guest_s=88,
    ),
    Scenario(
        "auto-stdout-closed",
        "`--autoupdate`, healthy pedal; the record piped into a reader that goes after two lines",
        "the run goes on to its verdict: exit 0, 268578817 flashed; the reader had the record's first two lines",
        ("slow",),
        pedal=Pedal(),
        updater=Updater(args=AUTO, limit_s=240, stdout_lines=2),
        steps=AUTO_FLASH_STEPS,
        expect=Expect(exit=0, pedal_exit=PEDAL_FLASHED),
        checks=(("reader-gone", 2), "figures-run"),
        guest_s=88,
    ),
    Scenario(
        "interactive",
        "no option; the update button clicked with xdotool",
        '"Firmware upgrade successful", full teal bar; closed: exit 0',
        ("slow",),
        pedal=Pedal(),
        updater=Updater(limit_s=60),
        steps=INTERACTIVE_STEPS,
        expect=Expect(exit=0, pedal_exit=PEDAL_FLASHED),
        checks=PACED_125
        + (("window-says", "upgrade successful"), "clicked-once", "bar-full-teal", "figures-run", "figures-gaps"),
        guest_s=112,
    ),
    Scenario(
        "ten-pairs-interactive",
        'no option; ten port pairs all named "Rova38 boot": nine pedals that never answer identify, the answering '
        "pedal's ports listed last; the update button clicked",
        '"Firmware upgrade successful"; closed: exit 0, 268578817 flashed; none of the nine sent an erase or a data '
        "message",
        (),
        pedal=Pedal(),
        decoys=9,
        updater=Updater(limit_s=60),
        steps=INTERACTIVE_STEPS,
        expect=Expect(exit=0, pedal_exit=PEDAL_FLASHED),
        checks=FLASHED + (("window-says", "upgrade successful"), "clicked-once", "decoys-asked-sent-nothing"),
        guest_s=120,
    ),
    Scenario(
        "late-pedal",
        "no option and no pedal; the pedal program starts 5 s later; the update button clicked once it is enabled",
        '"Not found" before the pedal; "Firmware upgrade successful"; closed: exit 0, pedal flashed with 268578817',
        ("slow",),
        pedal=Pedal(),
        updater=Updater(limit_s=60),
        steps=(
            wait_window(180),
            probe_window(),
            # The pedal must come after the start-up search, or that search
            # would find it; in a busy guest the window shows long before the
            # search ends.
            wait_search_end(180),
            sleep_until_after_start(5),
            # Gives the window time to paint what the search found.
            sleep(5),
            picture("before"),
            mark("pedal.start"),
            start_pedal(),
            wait_pedal("identified", 120, needed=False),
            mark("identified"),
            # The window enables the button 300 ms after the pedal answered
            # (the link's identify wait): a click a second later must do; a
            # second click would mean it was not enabled by then.
            click_update(ready_wait=False, settle_first_s=0, settle_each_s=1),
            # Where the transfer ends and the reconnect begins, for the
            # window's figures.
            wait_pedal("finish", 400, needed=False),
            mark("finish.at"),
            wait_pedal("revision-answered", 400, needed=False),
            sleep(5),
            picture(),
            close_until_gone(),
        ),
        expect=Expect(exit=0, pedal_exit=PEDAL_FLASHED),
        checks=FLASHED
        + (
            ("window-says-before", "not found"),
            ("window-says", "upgrade successful"),
            "clicked-once",
            "figures-late-pedal",
            "window-answered-throughout",
        ),
        guest_s=133,
    ),
    Scenario(
        "amidi",
        "none: `amidi -s -i 125` through a VirMIDI port",
        "reference for the transfer phase",
        ("slow",),
        pedal=Pedal(options=("--erase-ms", "1000")),
        steps=(amidi(125),),
        expect=Expect(pedal_exit=PEDAL_FLASHED),
        checks=("figures-amidi", "figures-gaps"),
        guest_s=76,
    ),
    Scenario(
        "wrong-revision",
        "`--autoupdate`, pedal reports its old revision",
        "exit 255",
        ("slow",),
        pedal=Pedal(options=("--wrong-revision",)),
        updater=Updater(args=AUTO, limit_s=240),
        steps=AUTO_FLASH_STEPS,
        expect=Expect(exit=FAILED, pedal_exit=PEDAL_OTHER_REVISION),
        checks=("revision-asked-again",),
        guest_s=92,
    ),
    Scenario(
        "never-back",
        "`--autoupdate`, pedal never comes back",
        "exit 255, pedal flashed",
        ("slow",),
        pedal=Pedal(options=("--never-back",)),
        # 30 attempts, one a second, for the pedal to come back.
        updater=Updater(args=AUTO, limit_s=300),
        steps=AUTO_FLASH_STEPS,
        expect=Expect(exit=FAILED, pedal_exit=PEDAL_FLASHED),
        checks=("never-came-back",),
        guest_s=169,
    ),
    Scenario(
        "second-pedal-during-run",
        "`--autoupdate`, a pedal that never comes back after flashing; after data message 300 a second pedal of "
        "the same MIDI id is plugged in, in its boot loader and already holding 268578817",
        "exit 255, never success: record ends in `result: failure: pedal did not come back`; the second pedal was "
        "never asked for its revision nor sent an erase or a data message",
        ("slow",),
        pedal=Pedal(options=("--never-back",)),
        # Answering the revision request as the flashed pedal would: taken
        # for it after the restart, the run would end in success.
        second_pedal=Pedal(options=("--holds-revision", str(IMAGE_REVISION))),
        updater=Updater(args=AUTO, limit_s=300),
        steps=(wait_pedal("data-300", 400), start_second_pedal(), wait_pedal("finish", 400, needed=False)),
        expect=Expect(exit=FAILED, pedal_exit=PEDAL_FLASHED, record="result: failure: pedal did not come back"),
        checks=("second-pedal-never-taken",),
        guest_s=175,
    ),
    Scenario(
        "interactive-never-back",
        "no option, pedal never comes back; the update button clicked; 10 s into the reconnect the window "
        'manager closes the window and "Stop and close" is chosen',
        "the window answered throughout (no stretch of 1 s without an answer); the question within 3 s of "
        "the close, the updater gone within 3 s of the answer: exit 255, pedal flashed",
        ("slow",),
        pedal=Pedal(options=("--never-back",)),
        updater=Updater(limit_s=60),
        steps=(
            probe_window(),
            click_update(),
            wait_pedal("finish", 400),
            mark("finish.at"),
            # The reconnect tries again for 30 s and more.
            sleep(10),
            close_and_stop(),
        ),
        expect=Expect(exit=FAILED, pedal_exit=PEDAL_FLASHED),
        checks=("never-came-back", "window-answered-throughout", "stopped-within-3-s", "figures-close"),
        guest_s=130,
    ),
    Scenario(
        "interactive-stopped-mid-erase",
        'no option, healthy pedal; the update button clicked; 5 s into the erase wait the window manager closes '
        'the window and "Stop and close" is chosen',
        "the question within 3 s of the close, the updater gone within 3 s of the answer: exit 255, "
        "nothing but the erase sent",
        ("slow",),
        pedal=Pedal(),
        updater=Updater(limit_s=60),
        steps=(click_update(), sleep(5), close_and_stop(60)),
        expect=Expect(exit=FAILED, pedal_exit=PEDAL_NOT_FLASHED),
        checks=("stopped-within-3-s", "only-the-erase-sent", "figures-close"),
        guest_s=16,
    ),
    Scenario(
        "auto-closed-mid-transfer",
        "`--autoupdate`, the window manager closes the window 30 s into the transfer",
        "exit 255 within 3 s, pedal not flashed",
        ("slow",),
        pedal=Pedal(),
        updater=Updater(args=AUTO, limit_s=60),
        steps=(
            wait_window(180),
            # 30 s into the transfer at the 100 ms pace the pedal has taken
            # its 300th data message (it logs every 100th).
            wait_pedal("data-300", 400),
            close_window(),
        ),
        expect=Expect(exit=FAILED, pedal_exit=PEDAL_NOT_FLASHED),
        checks=("gone-within-3-s", "transfer-under-way", "figures-close"),
        guest_s=62,
    ),
    Scenario(
        "auto-display-lost",
        "`--autoupdate`, its X server killed after data message 300",
        "exit 255 within 3 s, never 1 or a signal, record ends in `result: failure: display lost`; pedal not flashed",
        ("slow",),
        pedal=Pedal(),
        updater=Updater(args=AUTO, own_display=True, limit_s=60),
        steps=(wait_pedal("data-300", 400), kill_display()),
        expect=Expect(exit=FAILED, pedal_exit=PEDAL_NOT_FLASHED, record="result: failure: display lost"),
        checks=("gone-within-3-s-of-the-display", "transfer-under-way"),
        guest_s=62,
    ),
    Scenario(
        "auto-display-stalled",
        "`--autoupdate`, its X server stopped (SIGSTOP) after data message 300",
        "exit 255 within 10 s of the stall, never a signal's code, record ends in "
        "`result: failure: display does not answer`; pedal not flashed",
        ("slow",),
        pedal=Pedal(),
        updater=Updater(args=AUTO, own_display=True, limit_s=60),
        steps=(wait_pedal("data-300", 400), stop_display()),
        expect=Expect(exit=FAILED, pedal_exit=PEDAL_NOT_FLASHED, record="result: failure: display does not answer"),
        checks=("gone-within-10-s-of-the-stall", "transfer-under-way"),
        guest_s=70,
    ),
    Scenario(
        "auto-sigterm",
        "`--autoupdate`, SIGTERM during the erase wait",
        "exit 255 within 3 s, pedal not flashed",
        ("slow",),
        pedal=Pedal(),
        updater=Updater(args=AUTO, limit_s=60),
        steps=(wait_pedal("erase", 400), sleep(5), signal("TERM")),
        expect=Expect(exit=FAILED, pedal_exit=PEDAL_NOT_FLASHED),
        checks=("gone-within-3-s", "only-the-erase-sent"),
        guest_s=12,
    ),
    Scenario(
        "auto-headless",
        "`--autoupdate` with no `DISPLAY` (no X server to reach); SIGTERM as soon as the record says "
        "`result: success`, as a station's supervisor sends it",
        "exit 0, no window, record ends in `result: success` (the signal after the verdict keeps it); pedal flashed intact",
        ("slow",),
        pedal=Pedal(),
        updater=Updater(args=AUTO, display=False, limit_s=400),
        # One look for a window of the updater's, in the erase wait (it would
        # have shown one long before).
        steps=(wait_pedal("erase", 400), look_for_window(), wait_pedal("finish", 400, needed=False),
               signal_after_record("result: success", "TERM", 120)),
        expect=Expect(exit=0, pedal_exit=PEDAL_FLASHED, record="result: success"),
        checks=("no-window",) + FLASHED + ("figures-run", "signalled-while-running"),
        guest_s=84,
    ),
    Scenario(
        "auto-revision-unreadable",
        '`--autoupdate`, pedal flashed but answering the revision request with 0xFFFFFFFF ("-1")',
        "ends by itself: exit 255, `result: failure: revision unreadable`",
        ("slow",),
        pedal=Pedal(options=("--report-revision", "-1")),
        updater=Updater(args=AUTO, limit_s=300),
        steps=AUTO_FLASH_STEPS,
        expect=Expect(exit=FAILED, pedal_exit=PEDAL_OTHER_REVISION, record="result: failure: revision unreadable"),
        checks=("whole-image-sent", "revision-asked"),
        guest_s=88,
    ),
    Scenario(
        "slow-identify",
        "`--autoupdate`, pedal answering identify after 800 ms, before and after its restart",
        "exit 0, `result: success`; pedal flashed intact",
        ("slow",),
        pedal=Pedal(options=("--identify-delay-ms", "800")),
        updater=Updater(args=AUTO, limit_s=300),
        steps=AUTO_FLASH_STEPS,
        expect=Expect(exit=0, pedal_exit=PEDAL_FLASHED, record="result: success"),
        checks=FLASHED + ("identify-asked-twice", "figures-run"),
        guest_s=92,
    ),
    Scenario(
        "reply-flood",
        "`--autoupdate`, pedal sending an unasked revision reply every 5 ms throughout",
        "exit 0, `result: success`; pedal flashed intact; memory flat, peak RSS within 6 MiB of `auto`'s",
        ("slow",),
        pedal=Pedal(options=("--reply-flood-ms", "5")),
        updater=Updater(args=AUTO, limit_s=300),
        steps=(sample_rss(),) + AUTO_FLASH_STEPS,
        expect=Expect(exit=0, pedal_exit=PEDAL_FLASHED, record="result: success"),
        checks=FLASHED + ("chattered", "memory-flat", "peak-rss-as-auto", "figures-run"),
        guest_s=88,
    ),
    Scenario(
        "usb-auto",
        "as `auto`, the pedal on USB",
        'as `auto`; the search met "Rova38 boot MIDI 1" and "f_midi"; back as "Rova38"',
        ("slow", "usb"),
        pedal=Pedal(transport="usb"),
        updater=Updater(args=AUTO, limit_s=240),
        before=(identify_round_trips(USB_BOOT_PORT),),
        steps=AUTO_FLASH_STEPS,
        expect=Expect(exit=0, pedal_exit=PEDAL_FLASHED),
        checks=USB_BACK + PACED_100 + ("figures-run", "figures-gaps"),
        guest_s=97,
    ),
    Scenario(
        "usb-interactive",
        "as `interactive`, the pedal on USB",
        "as `interactive`",
        ("slow", "usb"),
        pedal=Pedal(transport="usb"),
        updater=Updater(limit_s=60),
        steps=INTERACTIVE_STEPS,
        expect=Expect(exit=0, pedal_exit=PEDAL_FLASHED),
        checks=USB_BACK
        + PACED_125
        + (("window-says", "upgrade successful"), "clicked-once", "bar-full-teal", "figures-run", "figures-gaps"),
        guest_s=124,
    ),
    Scenario(
        "rerun-after-unplug",
        "`--autoupdate`, the USB pedal unplugged after data message 200 (20 s into the transfer) and plugged in "
        "again 5 s later, in its boot loader; then `--autoupdate` once more",
        "the first run ends by itself: exit 255 within 220 s of the unplug, `result: failure: link lost during the "
        "transfer`; the second: exit 0, its 540 messages intact, 268578817 flashed by the second attempt only",
        ("slow", "usb"),
        pedal=Pedal(transport="usb", options=("--unplug-after", "200", "--replug-after-ms", "5000")),
        updater=Updater(args=AUTO, limit_s=400),
        # The host's port stays listed while the updater holds it open.
        steps=(wait_pedal("unplugged", 400), mark("unplugged.at"), rerun_updater(), wait_pedal("flashed", 400, needed=False)),
        expect=Expect(exit=0, pedal_exit=PEDAL_FLASHED, record="result: success"),
        checks=USB_SEEN
        + (
            ("first-run-exit", FAILED),
            ("first-run-record", "result: failure: link lost during the transfer"),
            "gone-within-unplug-limit",
            ("cut-off-then-flashed", 200),
        ),
        guest_s=169,
    ),
    Scenario(
        "rerun-after-kill",
        "`--autoupdate` killed (SIGKILL) after data message 300, the pedal's ports staying; then `--autoupdate` once more",
        "the first run killed (137); the second: exit 0, `result: success`, its 540 messages intact, 268578817 flashed "
        "by the second attempt only",
        ("slow",),
        pedal=Pedal(),
        updater=Updater(args=AUTO, limit_s=240),
        steps=(wait_pedal("data-300", 400), signal("KILL"), rerun_updater(), wait_pedal("flashed", 400, needed=False)),
        expect=Expect(exit=0, pedal_exit=PEDAL_FLASHED, record="result: success"),
        checks=(("first-run-exit", KILLED), ("cut-off-then-flashed", 300)),
        guest_s=139,
    ),
    Scenario(
        "rerun-interactive",
        "no option; the update button clicked, the cable pulled after data message 200 and put back 5 s later; "
        "the window closed, the updater started again and its button clicked",
        'the first window says "Firmware upgrade failed", closed: exit 255; the second "Firmware upgrade successful", '
        "full teal bar, closed: exit 0; 268578817 flashed by the second attempt only",
        ("slow",),
        pedal=Pedal(options=("--unplug-after", "200", "--replug-after-ms", "5000")),
        updater=Updater(limit_s=60),
        steps=(
            click_update(),
            wait_pedal("unplugged", 400),
            # The first run finds the pedal again after the rest of the image
            # (sent into nothing) and gives up at once: its failure is shown.
            wait_pedal("identified", 120, needed=False, after="unplugged"),
            sleep(5),
            picture("failed"),
            close_until_gone(),
            rerun_updater(),
        )
        + INTERACTIVE_STEPS,
        expect=Expect(exit=0, pedal_exit=PEDAL_FLASHED),
        checks=(
            ("first-run-exit", FAILED),
            ("first-window-says", "upgrade failed"),
            ("cut-off-then-flashed", 200),
            ("window-says", "upgrade successful"),
            "clicked-once",
            "bar-full-teal",
        ),
        guest_s=225,
    ),
    Scenario(
        "usb-never-back",
        "`--autoupdate`, the USB pedal not plugged in again after flashing",
        "exit 255, pedal flashed",
        ("slow", "usb"),
        pedal=Pedal(transport="usb", options=("--never-back",)),
        updater=Updater(args=AUTO, limit_s=300),
        steps=AUTO_FLASH_STEPS,
        expect=Expect(exit=FAILED, pedal_exit=PEDAL_FLASHED),
        checks=USB_SEEN + ("never-came-back",),
        guest_s=173,
    ),
    Scenario(
        "windows-no-pedal",
        "the Windows build under Wine, `--autoupdate`, no pedal",
        "exit 255, window shown",
        ("windows",),
        updater=Updater(build="windows", args=AUTO, limit_s=600),
        steps=(pictures_until_exit(),),
        expect=Expect(exit=FAILED),
        checks=("window-shown",),
        guest_s=60,
    ),
    Scenario(
        "windows-auto",
        "the Windows build under Wine through its console companion `Rova38Updater.com`, `--autoupdate`, "
        "healthy pedal that keeps its ports through its restart",
        "as `auto`, the companion's exit code and record: 0, `result: success`; the window's device line names the pedal",
        ("windows", "slow"),
        # Wine lists the sequencer's ports once per process, so the pedal is
        # up before the updater and keeps its ports through its restart
        # (silent meanwhile), standing in for Windows' own device refresh.
        pedal=Pedal(options=("--keep-ports-on-restart",)),
        # Through the console companion, as a prompt runs it: its exit code
        # and the record are the companion's.
        updater=Updater(build="windows", args=AUTO, limit_s=300, via="companion"),
        steps=WINDOWS_ERASING + (wait_pedal("finish", 400),),
        expect=Expect(exit=0, pedal_exit=PEDAL_FLASHED, record="result: success"),
        checks=PACED_100 + ("revision-asked-after-restart", "device-line-names-pedal", "figures-windows", "figures-startup", "figures-gaps"),
        guest_s=152,
    ),
    Scenario(
        "windows-usb-auto",
        "as `windows-auto`, the pedal on USB; the window manager closes the window 10 s into the transfer "
        "(the whole flash under Wine is `windows-auto`'s, on USB `usb-auto`'s)",
        'the search met "Rova38 boot MIDI 1" and the device line names the pedal; the first 100 data messages '
        "intact at the 100 ms pace; closed: exit 255, pedal not flashed",
        ("windows", "usb", "slow"),
        pedal=Pedal(transport="usb"),
        updater=Updater(build="windows", args=AUTO, limit_s=60),
        steps=WINDOWS_ERASING + (wait_pedal("data-100", 400), close_window()),
        expect=Expect(exit=FAILED, pedal_exit=PEDAL_NOT_FLASHED),
        checks=USB_SEEN
        + ("device-line-names-pedal", "arrived-intact", "paced-100", "gone-within-3-s")
        + ("figures-close", "figures-windows", "figures-startup", "figures-gaps"),
        guest_s=103,
    ),
)

BY_NAME = {row.name: row for row in ROWS}


SELECTIONS = ("default", "quick", "windows", "all", "only")


def selection(which, only="", environ=None):
    """The row names a run chooses, for scripts/test-e2e and the pytest session
    alike: "default" (every row; ROVA_E2E_WINDOWS=0 in environ, the process's
    environment unless given, leaves the Windows ones out: most pedal owners
    run Windows, so a run checks them unless told not to), "quick" (the faults
    that need no transfer), "windows", "all", or "only" (the rows named in
    only, "A,B", in that order)."""
    environ = os.environ if environ is None else environ
    if which == "default":
        windows = environ.get("ROVA_E2E_WINDOWS", "1") != "0"
        return [r.name for r in ROWS if windows or "windows" not in r.markers]
    if which == "quick":
        return [r.name for r in ROWS if "quick" in r.markers]
    if which == "windows":
        return [r.name for r in ROWS if "windows" in r.markers]
    if which == "all":
        return [r.name for r in ROWS]
    if which == "only":
        names = [n for n in only.split(",") if n]
        unknown = [n for n in names if n not in BY_NAME]
        if unknown or not names:
            raise ValueError(f"no row {', '.join(unknown) or 'named'} (scripts/test-e2e --list)")
        return names
    raise ValueError(f"no selection {which!r} (one of {', '.join(SELECTIONS)})")


def markdown_table():
    lines = ["| scenario | the updater | expected |", "|---|---|---|"]
    lines += [f"| `{r.name}` | {r.setup} | {r.expected} |" for r in ROWS]
    return "\n".join(lines)


def main(argv):
    if argv[:1] == ["--list"]:
        for r in ROWS:
            print(f"{r.name:<25} {r.description}")
        return 0
    if argv[:1] == ["--names"]:
        try:
            print(" ".join(selection(argv[1] if len(argv) > 1 else "all", argv[2] if len(argv) > 2 else "")))
        except ValueError as e:
            print(f"scenarios.py: {e}", file=sys.stderr)
            return 2
        return 0
    if argv[:1] == ["--markdown"]:
        print(markdown_table())
        return 0
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
