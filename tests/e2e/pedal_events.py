"""The pedal program's event stream (rova38_pedal --events FILE): one JSON
object per line, each with "event" (its name) and "atMs" (the pedal's clock,
from its start). pedal/PedalEventJson.h lists the events and their fields.

The runner's steps, the checks' figures, the demo and the bench name what
they wait for by the names in WAITS; the tests of each event live here, in
one place. For the bash scripts:

    python3 pedal_events.py wait FILE NAME SECONDS [PID [UPDATER_PID]]
        until an event of FILE is NAME (exit 0); exit 1 after SECONDS, when
        the pedal PID has ended or the updater UPDATER_PID has ended
        without it
    python3 pedal_events.py input-port FILE
        the input port of the last ports-up event, as aconnect names it

Standard library only: it runs in the guest too.
"""

import json
import os
import sys
import time


def _is(name, **fields):
    return lambda e: e.get("event") == name and all(e.get(k) == v for k, v in fields.items())


def _data_from(index):
    return lambda e: e.get("event") == "data" and isinstance(e.get("index"), int) and e["index"] >= index


# What a wait can name: a test on one event. "finish" is a finish that led
# to flashing; a refused one is "finish-refused" and never meets it.
WAITS = {
    "ports-up": _is("ports-up"),
    "ports-gone": _is("ports-gone"),
    "identify": _is("identify"),
    "identified": _is("identify", answered=True),
    "erase": _is("erase"),
    "data-100": _data_from(100),
    "data-300": _data_from(300),
    "finish": _is("finish"),
    "flashed": _is("finish", flashed=True),
    "finish-refused": _is("finish-refused"),
    "revision": _is("revision"),
    "revision-answered": _is("revision", answered=True),
    "unplugged": _is("data", unplugged=True),
    "ended": _is("ended"),
}


def parse(line):
    """The event a line holds, or None (a torn or foreign line)."""
    try:
        event = json.loads(line)
    except ValueError:
        return None
    return event if isinstance(event, dict) and isinstance(event.get("event"), str) else None


def read(path):
    """Every event in the file at PATH, in order ([] when there is none)."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return [e for e in map(parse, f) if e is not None]
    except OSError:
        return []


def first(events, name):
    """The first of EVENTS that meets the wait NAME, or None."""
    test = WAITS[name]
    return next((e for e in events if test(e)), None)


def seconds(event):
    """When EVENT happened, in seconds of the pedal's clock (None without one)."""
    at = None if event is None else event.get("atMs")
    return at / 1000 if isinstance(at, (int, float)) else None


def input_port(events):
    """The input port of the last ports-up event as aconnect names it ("128:0")."""
    for e in reversed(events):
        if e.get("event") == "ports-up" and isinstance(e.get("input"), str):
            client, _, port = e["input"].partition("-")
            if client.isdigit() and port.isdigit():
                return f"{client}:{port}"
    return None


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A child of the caller that has ended but is not yet waited for.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return True


def wait(path, name, limit_s, pedal=None, updater=None, poll_s=0.1):
    """Until PATH holds an event that meets NAME: true, or false when LIMIT_S
    have passed, the pedal has ended or the updater has (nothing more
    reaches the pedal then; the file is read once more first)."""
    deadline = time.monotonic() + limit_s
    while True:
        if first(read(path), name) is not None:
            return True
        ended = (pedal is not None and not _alive(pedal)) or (updater is not None and not _alive(updater))
        if ended or time.monotonic() >= deadline:
            return first(read(path), name) is not None
        time.sleep(poll_s)


def main(argv):
    if len(argv) >= 4 and argv[0] == "wait" and argv[2] in WAITS:
        pids = [int(p) if p else None for p in argv[4:6]]
        return 0 if wait(argv[1], argv[2], float(argv[3]), *pids) else 1
    if len(argv) == 2 and argv[0] == "input-port":
        port = input_port(read(argv[1]))
        if port is None:
            return 1
        print(port)
        return 0
    print(__doc__.split("\n\n")[2], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
