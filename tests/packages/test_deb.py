"""The Debian package as a user gets it: lintian finds no error or warning
(its overrides carry their reasons); it holds exactly the updater's files;
its desktop entry and AppStream data validate; installed with apt-get, the
updater started as its desktop entry's Exec line says, with --autoupdate and
no MIDI service, shows its window with its icon and exits 255; purged, no
file of it is left.

The cases run in this order on one install; `pytest -m deb` runs them all.
"""

import difflib
import shutil
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, List

import pytest

from app_harness import POLL, describe, updaters_running
from packages_harness import APP_ID, DEB_NAME, dpkg_knows, files_named_like_it, left_after_purge

pytestmark = pytest.mark.deb

WINDOW_LIMIT = 20
# The window is named before it is given its icon.
ICON_LIMIT = 5
EXIT_LIMIT = 30
ICON = "Icon (64 x 64)"

DESKTOP_ENTRY = f"/usr/share/applications/{APP_ID}.desktop"
METAINFO = f"/usr/share/metainfo/{APP_ID}.metainfo.xml"

# Exactly the updater's files: no test, pedal or tool.
EXPECTED_FILES = sorted(
    [f"/usr/bin/{DEB_NAME}", DESKTOP_ENTRY, METAINFO]
    + [f"/usr/share/icons/hicolor/{s}x{s}/apps/{DEB_NAME}.png" for s in (16, 22, 24, 32, 48, 64, 128, 256)]
    + [f"/usr/share/icons/hicolor/scalable/apps/{DEB_NAME}.svg",
       f"/usr/share/man/man1/{DEB_NAME}.1.gz",
       f"/usr/share/doc/{DEB_NAME}/copyright",
       f"/usr/share/doc/{DEB_NAME}/changelog.gz"])


@dataclass(frozen=True)
class Validator:
    id: str
    command: Callable[[Path, Path], List[str]]  # (the .deb, its unpacked tree) -> the command


VALIDATORS = [
    # no error, no warning; what it reports that is fine is overridden, and
    # the overrides are listed with their reasons
    Validator("lintian", lambda deb, tree: ["lintian", "--fail-on", "error,warning", "--show-overrides", str(deb)]),
    Validator("desktop-file-validate", lambda deb, tree: ["desktop-file-validate", str(tree / DESKTOP_ENTRY[1:])]),
    Validator("appstreamcli-validate", lambda deb, tree: ["appstreamcli", "validate", "--no-net",
                                                          str(tree / METAINFO[1:])]),
]


@pytest.mark.parametrize("row", [pytest.param(row, id=row.id) for row in VALIDATORS])
def test_validator_accepts_it(row: Validator, deb, deb_tree, work, note):
    done = subprocess.run(row.command(deb, deb_tree), stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=900)
    output = (done.stdout + done.stderr).strip()
    (work / f"{row.id}.txt").write_text(output + "\n")
    if output:
        note(output)
    assert done.returncode == 0, f"{row.id}: exit {done.returncode}\n{output}"


def test_holds_exactly_the_updaters_files(deb, note):
    listing = subprocess.run(["dpkg-deb", "-c", str(deb)], capture_output=True, text=True, check=True).stdout
    files = []
    for line in listing.splitlines():
        fields = line.split(maxsplit=5)
        if fields[0].startswith("d"):
            continue
        # "./usr/bin/x" or, for a link, "./usr/bin/x -> target"
        files.append("/" + fields[5].split(" -> ")[0].removeprefix("./"))
    files.sort()
    note(f"{deb.name}: {deb.stat().st_size // 1024} KiB, {len(files)} files")
    assert files == EXPECTED_FILES, "\n".join(
        difflib.unified_diff(EXPECTED_FILES, files, "expected", "in the package", lineterm=""))


def test_depends_come_from_dpkg_shlibdeps(deb, note):
    depends = subprocess.run(["dpkg-deb", "-f", str(deb), "Depends"], capture_output=True, text=True,
                             check=True).stdout.strip()
    note(f"Depends: {depends}")
    assert "libc6" in depends, f"Depends: '{depends}'"


def test_apt_get_installs_it(deb_installed, deb, note):
    # deb_installed fails here first if apt-get could not install the file
    packaged = subprocess.run(["dpkg-deb", "-f", str(deb), "Version"], capture_output=True, text=True,
                              check=True).stdout.strip()
    installed = subprocess.run(["dpkg-query", "-W", "-f", "${Status} ${Version}", DEB_NAME], capture_output=True,
                               text=True).stdout
    assert installed == f"install ok installed {packaged}", f"dpkg-query: {installed!r}"
    note(f"{len(deb_installed.paths)} paths installed")


def test_exec_line_finds_the_installed_updater(exec_words):
    assert shutil.which(exec_words[0]) == f"/usr/bin/{DEB_NAME}", f"Exec line {' '.join(exec_words)!r}"


def test_desktop_launch_shows_its_window(launched_updater, display, note):
    updater = launched_updater
    window = display.find_window(updater.pid, WINDOW_LIMIT)
    assert window, f"no window within {WINDOW_LIMIT} s ({describe(updater.wait(0))}; " \
                   f"updaters running: pids {updaters_running()})"
    note(f"window after {time.monotonic() - updater.started:.1f} s")


def test_desktop_launch_window_has_its_icon(launched_updater, display):
    updater = launched_updater
    window = display.find_window(updater.pid, WINDOW_LIMIT)
    assert window, f"no window within {WINDOW_LIMIT} s"
    deadline = time.monotonic() + ICON_LIMIT
    while True:
        icon = subprocess.run(["xprop", "-id", window, "_NET_WM_ICON"], env=display.env, capture_output=True,
                              text=True, timeout=30).stdout.split("\n")[0]
        if ICON in icon or time.monotonic() >= deadline:
            break
        time.sleep(POLL)
    assert ICON in icon, f"window icon: {icon!r}"


def test_desktop_launch_autoupdate_without_midi_exits_255(launched_updater, note):
    updater = launched_updater
    code = updater.wait(EXIT_LIMIT)
    note(f"{describe(code)} after {time.monotonic() - updater.started:.1f} s")
    assert code == 255, f"{describe(code)} within {EXIT_LIMIT} s, expected exit 255"


def test_purge_leaves_nothing(deb_installed, work, note):
    code = deb_installed.purge()
    assert code == 0, f"apt-get purge {DEB_NAME}: exit {code}\n" + \
        "\n".join((work / "apt-purge.log").read_text(errors="replace").splitlines()[-20:])
    # Every file the package had is gone, and its folders unless others use
    # them (/usr/share/icons/...); nothing else named like it is anywhere.
    left = left_after_purge(deb_installed.paths) + files_named_like_it()
    assert not left, "left after purge:\n  " + "\n  ".join(left)
    assert not dpkg_knows(DEB_NAME), f"dpkg still knows {DEB_NAME} after the purge"
    note(f"none of its {len(deb_installed.paths)} paths left")
