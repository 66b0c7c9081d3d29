"""The pedal program's event stream (rova38_pedal --events FILE): one JSON
object per line, each with "event" (its name) and "atMs" (the pedal's clock,
from its start). pedal/PedalEventJson.h lists the events and their fields.

The runner's steps, the checks' figures, the demo and the bench name what
they wait for by the names in WAITS; the tests of each event live here, in
one place.

Standard library only: it runs in the guest too.
"""

import json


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
