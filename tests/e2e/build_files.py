"""The files the build writes for the system tests as shell assignments
(view-layout.sh, product-schedule.sh): PREFIX_NAME="value" or PREFIX_NAME=value,
one a line, so bash sources them and these tests read them alike."""

import re
from pathlib import Path


def read_assignments(path, prefix, needed=()):
    """{"name": "value"} for each PREFIX_NAME line of the file (the name
    lower-cased, the quotes gone); ValueError when one of `needed` is missing."""
    line = re.compile(rf'^{prefix}_([A-Z_]+)=(?:"([^"]*)"|([-\d]+))\s*$')
    found = {}
    for text in Path(path).read_text().splitlines():
        m = line.match(text.strip())
        if m:
            found[m.group(1).lower()] = m.group(2) if m.group(2) is not None else m.group(3)
    for name in needed:
        if name not in found:
            raise ValueError(f"{path}: no {prefix}_{name.upper()}")
    return found
