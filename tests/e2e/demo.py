"""The updater at work, for people: one run of the shipped updater with
--autoupdate against the simulated pedal, by the same guest runner as the
end-to-end rows, and what it showed.

    python3 tests/e2e/demo.py --build DIR [--usb]     in the guest (or on this
                                                      machine's sequencer)
    python3 tests/e2e/demo.py --build DIR --interactive
                                                      here, on a desktop

scripts/demo builds the programs and calls this. The run's folder is
DIR/run/demo (pedal.log, the pictures, updater.out, ...); the window's last
picture is copied to DIR/demo-final.png. Exit code 0 when the updater and the
pedal both ended with 0 (the pedal flashed with the image's revision).

Standard library only.
"""

import argparse
import os
import re
import shutil
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from checks import BLOCKS  # noqa: E402
from guests import Guest  # noqa: E402
from results import RowResult, guest_failure, port_names, read_text  # noqa: E402
from runs import boot_guests, missing_from, run_here, write_plan  # noqa: E402
from scenarios import (  # noqa: E402
    AUTO, BOOT_PORT, Pedal, Scenario, Updater, picture, pictures_until_exit, say, sleep, wait_pedal, wait_pedal_end,
)
from schedule import read_schedule  # noqa: E402

NAME = "demo"
GUEST = "guest-1"
GUEST_TIMEOUT_S = 900
# Pictures kept along the way: while erasing, while sending, and at the end.
MILESTONES = ("erasing", "updating", "final")
# A user of --interactive takes the time they need.
INTERACTIVE_LIMIT_S = 3600


def auto_row(usb, erase_wait_s):
    return Scenario(
        NAME,
        "`--autoupdate`, the pedal on " + ("USB" if usb else "virtual ports") + ", ending by itself once flashed",
        "exit 0, pedal flashed",
        ("demo",),
        pedal=Pedal(transport="usb" if usb else "virtual", options=("--exit-after-flash",)),
        updater=Updater(args=AUTO, limit_s=240),
        before=(say("starting the updater: Rova38Updater --autoupdate"),),
        steps=(
            wait_pedal("erase", 300),
            say(f"pedal: erasing (the updater waits {erase_wait_s:g} s)"),
            sleep(8),
            picture("erasing"),
            wait_pedal("data-300", 300),
            say(f"pedal: 300 of {BLOCKS} blocks in"),
            picture("updating"),
            wait_pedal("finish", 300),
            say("pedal: flashed, restarting"),
            # From here on pictures back to back (about one a second in the
            # guest): the updater quits by itself, and the last one is the end.
            pictures_until_exit(0),
            wait_pedal("revision", 300, needed=False),
            say('pedal: back as "Rova38", asked for its revision'),
            # The pedal ends by itself a few seconds after the updater's last
            # request.
            wait_pedal_end(270),
        ),
    )


def interactive_row():
    return Scenario(
        NAME,
        "no option, in a visible window",
        "whatever the user does",
        ("demo",),
        pedal=Pedal(),
        updater=Updater(limit_s=INTERACTIVE_LIMIT_S),
        before=(say(f'the pedal "{BOOT_PORT}" is on; press "update" in the window, close it when done'),),
    )


def pedal_ending(r):
    """The pedal's account of the run for people: its log from "ended:" on,
    without the report line the harness reads."""
    text = read_text(r.dir / "pedal.log") or ""
    start = re.search(r"^ended:", text, re.M)
    if not start:
        return []
    return [line for line in text[start.start():].splitlines() if not line.startswith("PEDAL-REPORT")]


def summary(out, build):
    """What the run showed, printed; the demo's exit code."""
    r = RowResult(out / NAME, out / "view-layout.sh")
    print()
    print("== MIDI ports before the pedal was switched on")
    for port in port_names(out / GUEST / "ports.txt"):
        print(f"    {port}")
    for line in (read_text(r.dir / "pedal.log") or "").splitlines():
        m = re.match(r"^\s*[\d.]+ s  (ports .*)", line)
        if m:
            print(f"pedal: {m.group(1)}")

    print()
    print("== What the window showed")
    for milestone in MILESTONES:
        png = r.png(milestone)
        if png is None:
            continue
        print(f"-- {milestone} ({png}):")
        for line in (r.window_text(milestone) or "").splitlines():
            print(f"   | {line}")
    final = r.png("final")
    if final is not None:
        shutil.copy(final, build / "demo-final.png")
        print(f"The window's last picture: {build / 'demo-final.png'}")
        print("(--autoupdate quits as soon as the revision matches, before the window repaints: its last")
        print(" picture shows the transfer's end; the exit code below carries the verdict)")

    updater_exit = r.updater_exit()
    print()
    print("== The updater")
    print(f"exit code: {updater_exit} (0: the pedal reports the image's revision)")
    usage = r.usage()
    if usage:
        print(f"ran {r.duration():.1f} s; CPU {usage['userS']:.2f} s user, {usage['systemS']:.2f} s system; "
              f"peak RSS {usage['maxRssKiB']} KiB")

    pedal_exit = r.pedal_exit()
    print()
    if r.has("pedal.log"):
        print(f"== The pedal (exit code {'none: it did not end' if pedal_exit is None else pedal_exit})")
        for line in pedal_ending(r):
            print(line)
    else:
        print("== The pedal: it left no log")

    if updater_exit != 0:
        print(f"demo: failed: the updater ended with exit code {updater_exit}", file=sys.stderr)
        return 1
    if pedal_exit != 0:
        print(f"demo: failed: the pedal {'did not end' if pedal_exit is None else f'ended with exit code {pedal_exit}'}",
              file=sys.stderr)
        return 1
    return 0


def run_auto(build, usb):
    out = build / "run"
    shutil.rmtree(out, ignore_errors=True)
    erase_wait_s = read_schedule(build / "product-schedule.sh")["erase_wait_ms"] / 1000
    guest = Guest(GUEST, (NAME,), 0)
    write_plan(out, [auto_row(usb, erase_wait_s)], build, [guest])
    # The USB gadget needs the guest's kernel (dummy_hcd, configfs, root)
    # even where this machine has a MIDI service of its own.
    code = boot_guests(out, [guest], GUEST_TIMEOUT_S, guest_options=("--guest",) if usb else (), label="demo").get(GUEST)
    # A run that did not get as far as its results says what failed instead
    # of showing a summary with nothing in it.
    failure = guest_failure(code, out / GUEST)
    if failure is None and code != 0:
        failure = f"the run in the guest ended with exit code {code}"
    if failure is None and RowResult(out / NAME).updater_exit() is None:
        failure = "the updater did not run to its end"
    if failure is not None:
        print()
        print(f"demo: failed: {failure} (more above; the run's files are in {out})", file=sys.stderr)
        return 1
    return summary(out, build)


def run_interactive(build):
    if not os.environ.get("DISPLAY") or not Path("/dev/snd/seq").exists():
        print("demo: --interactive needs a desktop (DISPLAY) and a MIDI service (/dev/snd/seq); "
              "plain scripts/demo runs without them", file=sys.stderr)
        return 2
    out = build / "interactive"
    shutil.rmtree(out, ignore_errors=True)
    guest = Guest("here", (NAME,), 0)
    write_plan(out, [interactive_row()], build, [guest])
    run_here(out, guest.name, own_display=False)
    r = RowResult(out / NAME)
    print(f"demo: updater exit code {r.updater_exit()}")
    for line in pedal_ending(r):
        print(line)
    return 0


def main(argv):
    parser = argparse.ArgumentParser(prog="demo.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, type=Path)
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--usb", action="store_true")
    mode.add_argument("--interactive", action="store_true")
    args = parser.parse_args(argv)
    build = args.build.resolve()
    missing = missing_from(build)
    if missing:
        print(f"demo: {', '.join(missing)} missing under {build}", file=sys.stderr)
        return 1
    if args.interactive:
        return run_interactive(build)
    return run_auto(build, args.usb)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
