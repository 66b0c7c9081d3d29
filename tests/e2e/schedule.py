"""The updater's timing towards the pedal, as the build writes it
(product-schedule.sh).

rova_product_schedule writes downloader/Schedule.h's figures at build time as
shell assignments (ROVA_SCHEDULE_ERASE_WAIT_MS=20000), so a run's pace is
judged against the product's own schedule; no figure of it is repeated here.
"""

import re
from pathlib import Path

LINE = re.compile(r"^ROVA_SCHEDULE_([A-Z_]+)=(\d+)\s*$")


def read_schedule(path):
    """{"erase_wait_ms": 20000, "package_gap_ms": 125, ...}"""
    schedule = {}
    for line in Path(path).read_text().splitlines():
        m = LINE.match(line.strip())
        if m:
            schedule[m.group(1).lower()] = int(m.group(2))
    if "erase_wait_ms" not in schedule:
        raise ValueError(f"{path}: no ROVA_SCHEDULE_ERASE_WAIT_MS")
    return schedule
