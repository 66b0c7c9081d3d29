"""The Windows packages under Wine, in a fresh prefix: the installer run
silently puts an .exe with an icon and a version resource, its console
companion (.com), an uninstaller and a Start-menu shortcut in place; the .zip
holds the same .exe and .com alone; run with --autoupdate it exits 255, also
without any display, with its record; typed at an interactive cmd prompt or
in a batch file, `Rova38Updater` runs the companion, which waits for the run,
shows its text in the console and leaves its exit status in ERRORLEVEL; the
uninstaller run silently leaves no file and no registry key behind.

The cases run in this order on one install; `pytest -m windows` runs them all.
"""

import contextlib
import os
import re
import signal
import subprocess
import time
import zipfile
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Optional

import pytest

from app_harness import ENDS_WITHIN_S, POLL, Display
from conftest import ROOT
from packages_harness import Wine, version_strings

pytestmark = pytest.mark.windows

EXE = "Rova38Updater.exe"
COM = "Rova38Updater.com"
INSTALL_LIMIT = 300
RUN_LIMIT = 120


@pytest.fixture(scope="module")
def zip_names(windows_packages):
    with zipfile.ZipFile(windows_packages["zip"]) as archive:
        return [info.filename for info in archive.infolist() if not info.is_dir()]


@pytest.fixture(scope="module")
def zip_folder(windows_packages, work) -> Path:
    folder = work / "zip"
    with zipfile.ZipFile(windows_packages["zip"]) as archive:
        archive.extractall(folder)
    return folder


def test_zip_holds_the_exe_and_its_companion_alone(zip_names, windows_packages, note):
    note(", ".join(f"{p.name}: {p.stat().st_size // 1024} KiB" for p in windows_packages.values()))
    assert sorted(zip_names) == sorted([EXE, COM]), f".zip holds: {zip_names}"


def test_zip_members_sorted_and_dated_from_the_last_commit(windows_packages):
    """What a rebuild must repeat of the .zip besides the programs' bytes:
    the members in sorted order, each with the last commit's time in UTC (to
    the DOS format's even second, which zip rounds up to) and no extra
    fields, which would carry the build's own times and owner."""
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH") or subprocess.run(
        ["git", "-C", str(ROOT), "log", "-1", "--format=%ct"], capture_output=True, text=True, check=True).stdout)
    dated = time.gmtime(epoch + epoch % 2)[:6]
    with zipfile.ZipFile(windows_packages["zip"]) as archive:
        members = archive.infolist()
    names = [info.filename for info in members]
    assert names == sorted(names), f"members not in sorted order: {names}"
    for info in members:
        assert (info.date_time, info.extra) == (dated, b""), \
            f"{info.filename}: dated {info.date_time} (want {dated}), extra fields {info.extra!r}"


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
    Placed("console-companion", lambda wine: wine.program_dir / COM),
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


@pytest.mark.parametrize("name", [EXE, COM])
def test_zip_program_is_the_installed_one(name, wine, installed_exe, zip_folder):
    installed = wine.program_dir / name
    assert installed.is_file(), f"installer /S: no {installed}"
    assert (zip_folder / name).read_bytes() == installed.read_bytes(), \
        f"the .zip's {name} differs from the installed one"


def test_companion_is_a_console_program(wine, installed_exe):
    data = (wine.program_dir / COM).read_bytes()
    pe = int.from_bytes(data[60:64], "little")
    # the optional header's Subsystem: 3 is the console, 2 the GUI (the .exe's)
    subsystem = int.from_bytes(data[pe + 24 + 68:pe + 24 + 70], "little")
    exe_data = installed_exe.read_bytes()
    exe_pe = int.from_bytes(exe_data[60:64], "little")
    assert (subsystem, int.from_bytes(exe_data[exe_pe + 24 + 68:exe_pe + 24 + 70], "little")) == (3, 2)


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


def test_autoupdate_without_any_display_ends_with_a_result(wine, installed_exe, note):
    """Under Wine without an X server there is no window, no message window
    and no DXGI: the run still ends by itself with a failure of its own and
    its record, never JUCE's crash in its vertical-blank set-up (a page fault:
    the companion ended 255 with no record)."""
    code, out, _ = wine.run_output(str(wine.program_dir / COM), "--autoupdate", timeout=RUN_LIMIT, unset=("DISPLAY",))
    lines = out.splitlines()
    note(f"exit {code}, last line {lines[-1] if lines else None!r}")
    assert code == 255, f"exit {code}, expected 255 (124: still running after {RUN_LIMIT} s); stdout:\n{out}"
    assert lines and re.fullmatch(r"[0-9.]+ s: result: failure: .+", lines[-1]), f"stdout:\n{out}"


# --- at a command prompt -------------------------------------------------------

INSTALLED_FOLDER = r"C:\Program Files\Orvenna\Rova38Updater"
NO_PEDAL = r"[0-9.]+ s: result: failure: no pedal\n"
VERSION_LINE = r"Rova38Updater [0-9.]+, carrying Rova38 firmware 1\.0\.8 \(revision 268578817\)\n"


@dataclass(frozen=True)
class Typed:
    id: str
    line: str  # what is typed after `Rova38Updater`
    errorlevel: int
    output: str  # the whole of what the command shows on stdout matches this
    error_line: Optional[str] = None  # and this is a line of its stderr (Wine adds lines of its own)


REFUSED = 'not understood: "" (--autoupdate takes no other argument); nothing was done'

TYPED = [
    Typed("autoupdate", "--autoupdate", 255, NO_PEDAL),
    Typed("version", "--version", 0, VERSION_LINE),
    Typed("help", "--help", 0, r"Usage: Rova38Updater \[--autoupdate \| --help \| --version\]\n.*Rova38Updater\.com.*\n"),
    Typed("autoupdate-empty-argument", '--autoupdate ""', 255, "", error_line=REFUSED),
]


def errorlevel_of(text: str) -> int:
    found = re.findall(r"ERRORLEVEL=(-?[0-9]+)", text)
    assert found, f"no ERRORLEVEL in:\n{text}"
    return int(found[-1])


@pytest.mark.parametrize("row", [pytest.param(row, id=row.id) for row in TYPED])
def test_typed_at_an_interactive_prompt(row: Typed, wine, installed_exe, note):
    """The prompt comes back only once the run is over, after everything it
    showed, and ERRORLEVEL holds its outcome."""
    with wine.cmd_session() as cmd:
        cmd.type(f'cd /d "{INSTALLED_FOLDER}"', 30)
        shown, seconds = cmd.type(f"Rova38Updater {row.line}", RUN_LIMIT)
        assert shown is not None, f"no prompt within {RUN_LIMIT} s; the console shows:\n{cmd.text()}"
        note(f"prompt back after {seconds:.2f} s")
        assert re.fullmatch(row.output, shown.lstrip("\n"), re.S), \
            f"before the prompt came back the console showed:\n{shown}\n(all of it:\n{cmd.text()})"
        level, _ = cmd.type("echo ERRORLEVEL=%ERRORLEVEL%", 30)
        assert errorlevel_of(level or "") == row.errorlevel, f"the console shows:\n{cmd.text()}"
        if row.error_line:
            assert row.error_line in cmd.error_text().splitlines(), f"stderr was:\n{cmd.error_text()}"


@pytest.mark.parametrize("row", [pytest.param(row, id=row.id) for row in TYPED])
def test_typed_in_a_batch_file(row: Typed, wine, installed_exe, work):
    batch = work / f"typed-{row.id}.bat"
    batch.write_bytes((f'@cd /d "{INSTALLED_FOLDER}"\r\n@Rova38Updater {row.line}\r\n'
                       "@echo ERRORLEVEL=%ERRORLEVEL%\r\n").encode())
    _, out, err = wine.run_output("cmd", "/c", f"Z:{batch}".replace("/", "\\"), timeout=RUN_LIMIT)
    shown = out.split("ERRORLEVEL=")[0]
    assert re.fullmatch(row.output, shown, re.S), f"the batch file showed:\n{out}"
    assert errorlevel_of(out) == row.errorlevel, f"the batch file showed:\n{out}"
    if row.error_line:
        assert row.error_line in err.splitlines(), f"stderr was:\n{err}"


def wait_for(find, seconds: float):
    deadline = time.monotonic() + seconds
    while True:
        found = find()
        if found or time.monotonic() >= deadline:
            return found
        time.sleep(POLL)


def test_ctrl_c_at_the_companion_closes_the_updater(wine, installed_exe, note):
    """The updater has no console, so the console's Ctrl-C reaches only the
    companion (Wine turns SIGINT into it), which passes it on: the updater
    ends as its window's close ends it (interactive, nothing run: exit 0)
    within 3 s, and the companion with it."""
    companion = subprocess.Popen(["wine", str(wine.program_dir / COM)], env=wine.env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # This prefix's alone: another Wine session on the machine may run
        # its own updater and companion meanwhile.
        updaters = wait_for(lambda: wine.processes(EXE), 60)
        assert updaters, "the companion started no Rova38Updater.exe within 60 s"
        window = Display(wine.env).find_window(updaters[0], 30)
        assert window, "the updater showed no window within 30 s"
        companions = wine.processes(COM)
        assert companions, "no Rova38Updater.com process"
        sent = time.monotonic()
        os.kill(companions[0], signal.SIGINT)
        try:
            code = companion.wait(ENDS_WITHIN_S)
        except subprocess.TimeoutExpired:
            code = None
        note(f"exit {code} {time.monotonic() - sent:.2f} s after Ctrl-C")
        assert code == 0, (f"{'still running' if code is None else f'exit {code}'} {ENDS_WITHIN_S} s after Ctrl-C, "
                           "expected exit 0")
        wait_for(lambda: not wine.processes(EXE), ENDS_WITHIN_S)
        assert not wine.processes(EXE), "the updater outlived its companion"
    finally:
        # Only what this case started, in this prefix; the prefix's
        # wineserver goes with the module.
        for pid in wine.processes(EXE) + wine.processes(COM):
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
        if companion.poll() is None:
            companion.kill()
        companion.wait()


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
