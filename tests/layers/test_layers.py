"""Which folder of the tree may include which: the one table below, against
every #include of every C++ file. A lower folder never includes a higher one,
and no folder of the product includes the simulated pedal, the tests or the
tools.

    python3 -m pytest tests/layers     (ctest: layers)
"""

import re
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]

# Each folder and the folders of ours it may include (its own always). From
# the bottom: what the updater and the pedal agree on; the MIDI link on it;
# the messages between the parts; the parts on the messages and below; the
# application on everything of the product. The simulated pedal stands
# beside the product on the link, the protocol and the image's format.
PRODUCT = ("app", "messages", "controller", "protocol", "midi", "downloader", "model", "view")
ALLOWED = {
    "protocol": set(),
    "midi": {"protocol"},
    "messages": set(),
    "model": {"messages", "protocol"},
    "downloader": {"messages", "protocol", "midi"},
    "controller": {"messages"},
    "view": {"messages"},
    "app": set(PRODUCT),
    "pedal": {"protocol", "midi", "model/firmware"},
    # The tests and the tools reach everything they test or serve.
    "tests": set(PRODUCT) | {"pedal", "tools", "tests"},
    "tools": set(PRODUCT) | {"pedal", "tools"},
    # The guest's own probe, a program of its own.
    "scripts": set(),
}
# Folders whose includes are theirs to choose, outside the table's layers.
OURS = set(ALLOWED) | {"model/firmware"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path: str) -> str:
    """The table's folder a file or include path belongs to: its first part,
    the image's format as a folder of its own."""
    return "model/firmware" if path.startswith("model/firmware/") else path.split("/", 1)[0]


def offences(files):
    """(file, include) for every include the table forbids; FILES maps a
    path under the root to its text."""
    found = []
    for path, text in sorted(files.items()):
        own = folder_of(path)
        layer = "model" if own == "model/firmware" else own
        for included in INCLUDE.findall(text):
            target = folder_of(included)
            if target not in OURS or target == own or included.startswith(f"{layer}/"):
                continue
            if target not in ALLOWED.get(layer, set()) and not (target == "model/firmware" and "model" in ALLOWED.get(layer, set())):
                found.append((path, included))
    return found


def sources():
    """Every C++ file of the tree, as git knows it (no build folder)."""
    listed = subprocess.run(["git", "ls-files", "--", "*.cpp", "*.h"], cwd=ROOT, capture_output=True, text=True,
                            check=True).stdout.split()
    return [path for path in listed if (ROOT / path).is_file()]


def tree_files():
    return {path: (ROOT / path).read_text(errors="replace") for path in sources()}


def test_every_include_goes_down_the_table():
    wrong = offences(tree_files())
    assert not wrong, "includes the table does not allow:\n" + "\n".join(f"  {f}: {i}" for f, i in wrong)


def test_the_table_names_every_folder_with_sources():
    # A new folder of C++ files joins the table before its first include.
    folders = {path.split("/", 1)[0] for path in sources()}
    assert folders <= set(ALLOWED), f"folders with sources that the table does not name: {sorted(folders - set(ALLOWED))}"


@pytest.mark.parametrize(
    "files, wrong",
    [
        # The link reaching up into the downloader for its timing, as it once did.
        ({"midi/Midi.h": '#include "downloader/Schedule.h"\n'}, [("midi/Midi.h", "downloader/Schedule.h")]),
        ({"midi/Midi.h": '#include "protocol/Schedule.h"\n#include "midi/SysEx.h"\n'}, []),
        # The protocol includes nothing of ours; JUCE and the standard library are not ours.
        ({"protocol/Framing.h": '#include "midi/SysEx.h"\n#include <vector>\n'}, [("protocol/Framing.h", "midi/SysEx.h")]),
        ({"protocol/Framing.h": '#include <juce_core/juce_core.h>\n'}, []),
        # No product folder includes the simulated pedal or the tests.
        ({"downloader/Downloader.cpp": '#include "pedal/SimulatedPedal.h"\n'}, [("downloader/Downloader.cpp", "pedal/SimulatedPedal.h")]),
        ({"app/Application.cpp": '#include "tests/support/MessageLoop.h"\n'}, [("app/Application.cpp", "tests/support/MessageLoop.h")]),
        # The pedal may take the image's format, not the model.
        ({"pedal/PedalCore.cpp": '#include "model/firmware/ImageFormat.h"\n'}, []),
        ({"pedal/PedalCore.cpp": '#include "model/Model.h"\n'}, [("pedal/PedalCore.cpp", "model/Model.h")]),
        # A part never includes another part beside it.
        ({"view/Updater.cpp": '#include "controller/Controller.h"\n'}, [("view/Updater.cpp", "controller/Controller.h")]),
        ({"model/Model.cpp": '#  include "model/firmware/ImageFormat.h"\n'}, []),
    ],
    ids=["midi-reaches-up", "midi-on-the-protocol", "protocol-reaches-up", "protocol-on-juce", "downloader-on-the-pedal",
         "app-on-the-tests", "pedal-on-the-format", "pedal-on-the-model", "view-on-the-controller", "model-on-its-format"],
)
def test_the_table_refuses_what_goes_up_or_sideways(files, wrong):
    assert offences(files) == wrong
