"""The Windows packages under Wine, in a fresh prefix: the installer run
silently puts an .exe with an icon and a version resource, an uninstaller and
a Start-menu shortcut in place; the .zip holds the same .exe alone; run with
--autoupdate it exits 255; the uninstaller run silently leaves no file and no
registry key behind.

The cases run in this order on one install; `pytest -m windows` runs them all.
"""

import subprocess
import zipfile
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Optional

import pytest

from packages_harness import Wine, pe_without_stamp, version_strings

pytestmark = pytest.mark.windows

EXE = "Rova38Updater.exe"
INSTALL_LIMIT = 300
RUN_LIMIT = 120


@pytest.fixture(scope="module")
def zip_names(windows_packages):
    with zipfile.ZipFile(windows_packages["zip"]) as archive:
        return [info.filename for info in archive.infolist() if not info.is_dir()]


@pytest.fixture(scope="module")
def zip_exe(windows_packages, work) -> Path:
    folder = work / "zip"
    with zipfile.ZipFile(windows_packages["zip"]) as archive:
        archive.extractall(folder)
    return folder / EXE


def test_zip_holds_the_exe_alone(zip_names, windows_packages, note):
    note(", ".join(f"{p.name}: {p.stat().st_size // 1024} KiB" for p in windows_packages.values()))
    assert zip_names == [EXE], f".zip holds: {zip_names}"


def start_menu_shortcut(wine: Wine) -> Optional[Path]:
    for link in sorted(wine.drive_c.rglob("*.lnk")):
        if "start menu" in str(link).lower() and "rova38" in str(link).lower():
            return link
    return None


@dataclass(frozen=True)
class Placed:
    id: str
    find: Callable[[Wine], Optional[Path]]  # the file, if it is there


PLACED = [
    Placed("updater", lambda wine: wine.program_dir / EXE),
    Placed("uninstaller", lambda wine: wine.program_dir / "Uninstall.exe"),
    Placed("start-menu-shortcut", start_menu_shortcut),
]


@pytest.mark.parametrize("row", [pytest.param(row, id=row.id) for row in PLACED])
def test_silent_installer_puts_in_place(row: Placed, wine, windows_installed, note):
    _, code = windows_installed
    path = row.find(wine)
    if path is None or not path.is_file():
        added = sorted(set(wine.drive_c_listing()) - set(wine.before))
        pytest.fail(f"installer /S (exit {code}): no {row.id} ({path or 'nothing found'}); it added:\n  "
                    + "\n  ".join(added), pytrace=False)
    note(str(path.relative_to(wine.drive_c)))


@pytest.fixture(scope="module")
def installed_exe(wine, windows_installed) -> Path:
    exe = wine.program_dir / EXE
    if not exe.is_file():
        pytest.fail(f"installer /S: no {exe}", pytrace=False)
    return exe


def test_zip_exe_is_the_installed_one(installed_exe, zip_exe):
    assert pe_without_stamp(zip_exe.read_bytes()) == pe_without_stamp(installed_exe.read_bytes()), \
        "the .zip's .exe differs from the installed one by more than its time stamp and checksum"


def test_exe_has_an_icon(installed_exe):
    resources = subprocess.run(["wrestool", "-l", str(installed_exe)], capture_output=True, text=True)
    # type 14: a group icon, what Explorer and the taskbar show
    assert "--type=14" in resources.stdout, f"no icon resource:\n{resources.stdout}{resources.stderr}"


VERSION_RESOURCE = [
    ("CompanyName", "Orvenna"),
    ("ProductName", "Rova38Updater"),
    ("FileDescription", "Rova38Updater"),
    ("FileVersion", "{version}"),
    ("ProductVersion", "{version}"),
]


@pytest.mark.parametrize("key, value", [pytest.param(k, v, id=k) for k, v in VERSION_RESOURCE])
def test_exe_version_resource(key, value, installed_exe, version):
    found = version_strings(installed_exe)
    assert found.get(key) == value.format(version=version), f"{key}: {found.get(key)!r} in {found}"


def test_installed_exe_autoupdate_without_midi_exits_255(wine, installed_exe, note):
    code = wine.run("start", "/wait", "/unix", str(installed_exe), "--autoupdate", timeout=RUN_LIMIT)
    note(f"exit {code}" + (f" (still running after {RUN_LIMIT} s)" if code == 124 else ""))
    assert code == 255, f"exit {code}, expected 255 (124: still running after {RUN_LIMIT} s)"


@pytest.fixture(scope="module")
def uninstalled(wine, windows_installed) -> int:
    program_dir, _ = windows_installed
    return wine.run(str(program_dir / "Uninstall.exe"), "/S", timeout=INSTALL_LIMIT)


def files_left(wine: Wine):
    before, after = set(wine.before), set(wine.drive_c_listing())
    return [f"left: {p}" for p in sorted(after - before)] + [f"taken: {p}" for p in sorted(before - after)]


LEFT_BEHIND = [
    pytest.param(files_left, id="files"),
    pytest.param(lambda wine: wine.registry_lines(r"rova38|orvenna"), id="registry-keys"),
]


@pytest.mark.parametrize("left_behind", LEFT_BEHIND)
def test_silent_uninstaller_leaves_nothing(left_behind, wine, uninstalled):
    left = left_behind(wine)
    assert not left, f"uninstaller /S (exit {uninstalled}):\n  " + "\n  ".join(left)
