"""Sharing one run's rows out between guests booted side by side.

A guest spends most of a row asleep on the pedal's fixed schedule (the erase
wait, the paced data messages, the restart), so on a 2-core machine two or
three emulated guests run side by side in about the time of the longest
share. Each guest gets rows worth about the same time, from the rows' own
estimates (Scenario.guest_s): the longest first, each to the guest with the
least so far. Within a guest the rows keep the table's order.

The Windows rows stay together in one guest: their Wine session (wineserver,
Wine's services, its desktop process) is started once per boot, and Wine's
prefix on the share is written by one wineserver at a time.

Standard library only.
"""

from dataclasses import dataclass

# The Wine session a guest with Windows rows starts before its first one
# (67 s in the run the rows' estimates come from).
WINE_SESSION_S = 70


@dataclass(frozen=True)
class Guest:
    name: str
    rows: tuple  # row names, in the table's order
    seconds: int  # the estimate of its share


def is_windows(row):
    return row.updater is not None and row.updater.build == "windows"


def share_out(rows, count):
    """ROWS (scenarios, in the table's order) shared out between at most COUNT
    guests, named guest-1, guest-2, ...; no guest is left without rows."""
    if count < 1:
        raise ValueError(f"at least one guest, not {count}")
    order = {row.name: i for i, row in enumerate(rows)}
    windows = [row for row in rows if is_windows(row)]
    units = [([row], row.guest_s) for row in rows if not is_windows(row)]
    if windows:
        units.append((windows, WINE_SESSION_S + sum(row.guest_s for row in windows)))
    # Longest first; among equals the one that comes first in the table.
    units.sort(key=lambda unit: (-unit[1], order[unit[0][0].name]))
    shares = [[] for _ in range(min(count, len(units)))]
    totals = [0] * len(shares)
    for members, seconds in units:
        least = min(range(len(shares)), key=lambda i: (totals[i], i))
        shares[least].extend(members)
        totals[least] += seconds
    return [
        Guest(f"guest-{i + 1}", tuple(row.name for row in sorted(share, key=lambda row: order[row.name])), totals[i])
        for i, share in enumerate(shares)
    ]
