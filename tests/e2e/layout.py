"""The updater's main window layout, as the build writes it (view-layout.sh).

rova_view_layout writes the view's own rectangles at build time as shell
assignments (ROVA_VIEW_UPDATE_BUTTON="546 165 94 30": x y width height in the
window's content), so the clicks and the pixels sampled follow the view when a
widget moves. This reads that file; it never repeats a coordinate.
"""

from build_files import read_assignments


def read_layout(path):
    """{"update_button_centre": (593, 180), "progress_bar": (10, 165, 536, 30), ...}"""
    found = read_assignments(path, "ROVA_VIEW", ("update_button_centre", "progress_bar", "description", "status"))
    return {name: tuple(int(v) for v in value.split()) for name, value in found.items()}
