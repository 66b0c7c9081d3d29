"""The updater's timing towards the pedal, as the build writes it
(product-schedule.sh).

rova_product_schedule writes downloader/Schedule.h's figures at build time as
shell assignments (ROVA_SCHEDULE_ERASE_WAIT_MS=20000), so a run's pace is
judged against the product's own schedule; no figure of it is repeated here.
"""

from build_files import read_assignments


def read_client_name(path):
    """The name of the updater's sequencer client (its application name)."""
    return read_assignments(path, "ROVA_CLIENT", ("name",))["name"]


def read_schedule(path):
    """{"erase_wait_ms": 20000, "package_gap_ms": 125, ...}"""
    found = read_assignments(path, "ROVA_SCHEDULE", ("erase_wait_ms",))
    return {name: int(value) for name, value in found.items()}
