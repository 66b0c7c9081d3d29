"""The updater's main window layout, as the build writes it (view-layout.sh).

rova_view_layout writes the view's own rectangles at build time as shell
assignments (ROVA_VIEW_UPDATE_BUTTON="546 165 94 30": x y width height in the
window's content), so the clicks and the pixels sampled follow the view when a
widget moves. This reads that file; it never repeats a coordinate.
"""

import re
from pathlib import Path

LINE = re.compile(r'^ROVA_VIEW_([A-Z_]+)="([-\d ]+)"\s*$')


def read_layout(path):
    """{"update_button_centre": (593, 180), "progress_bar": (10, 165, 536, 30), ...}"""
    layout = {}
    for line in Path(path).read_text().splitlines():
        m = LINE.match(line.strip())
        if m:
            layout[m.group(1).lower()] = tuple(int(v) for v in m.group(2).split())
    for needed in ("update_button_centre", "progress_bar", "description", "status"):
        if needed not in layout:
            raise ValueError(f"{path}: no ROVA_VIEW_{needed.upper()}")
    return layout
