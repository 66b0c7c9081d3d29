"""What the package checks stand on: the packages in dist/, a folder for
what they unpack and log, the display, the Debian package installed on this
machine, and a Wine prefix of their own with the Windows package installed.

    /usr/bin/python3 -m pytest tests/packages [-m deb | -m windows]
        [--dist=DIR] [--work=DIR] [--wine-prefix=DIR]

The Debian checks install and remove a system package: run them as root (or
with sudo) on a machine where rova38-updater is not installed otherwise.
Whatever a check finds, the package this run installed is purged, every
process it started is ended and the prefix's wineserver is stopped.
"""

import os
import re
import shutil
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Dict, List

import pytest

ROOT = Path(__file__).resolve().parents[2]
# The updater's process and its window are found as the shipped-executable
# checks find them.
sys.path.insert(0, str(ROOT / "tests" / "app"))

from app_harness import NoDisplay, Updater, case_notes, held_display, print_notes  # noqa: E402
from packages_harness import (APP_ID, DEB_NAME, Wine, files_named_like_it,  # noqa: E402
                              dpkg_knows)

NOTES = pytest.StashKey[List[str]]()


def pytest_addoption(parser):
    group = parser.getgroup("rova", "the updater's packages")
    group.addoption("--dist", default=str(ROOT / "dist"), help="where the packages are (default: dist/)")
    group.addoption("--work", default=str(ROOT / "build" / "test-packages"),
                    help="where the checks unpack and log (default: build/test-packages)")
    group.addoption("--wine-prefix", default=str(ROOT / "build" / "test-packages" / "wineprefix"),
                    help="the Wine prefix, made afresh each run (default: build/test-packages/wineprefix)")


def pytest_configure(config):
    config.addinivalue_line("markers", "deb: the Debian package (lintian, apt-get install, run, purge)")
    config.addinivalue_line("markers", "windows: the Windows installer and .zip, under Wine")
    config.stash[NOTES] = []


def pytest_terminal_summary(terminalreporter, config):
    print_notes(terminalreporter, "packages", config.stash.get(NOTES, []))


@pytest.fixture
def note(request):
    """Notes what a case found (a size, a path, lintian's overrides): printed
    with the case's output and again in the session's summary."""
    return case_notes(request, request.config.stash[NOTES])


@pytest.fixture(scope="session")
def version() -> str:
    found = re.search(r"^project\(Rova38Updater VERSION ([0-9.]+) ", (ROOT / "CMakeLists.txt").read_text(), re.M)
    assert found, "no version in CMakeLists.txt"
    return found.group(1)


@pytest.fixture(scope="session")
def dist(request) -> Path:
    return Path(request.config.getoption("--dist")).resolve()


@pytest.fixture(scope="session")
def work(request) -> Path:
    folder = Path(request.config.getoption("--work")).resolve()
    folder.mkdir(parents=True, exist_ok=True)
    return folder


def fresh(folder: Path) -> Path:
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder


def one_package(dist: Path, pattern: str) -> Path:
    found = sorted(dist.glob(pattern))
    if not found:
        pytest.fail(f"no {pattern} in {dist} (scripts/package makes it)", pytrace=False)
    return found[0]


@pytest.fixture(scope="session")
def display():
    try:
        with held_display() as shown:
            yield shown
    except NoDisplay as missing:
        pytest.fail(str(missing), pytrace=False)


# --- Debian ---------------------------------------------------------------------


@pytest.fixture(scope="session")
def deb(dist, version) -> Path:
    return one_package(dist, f"{DEB_NAME}_{version}_*.deb")


@pytest.fixture(scope="session")
def deb_tree(deb, work) -> Path:
    """The package's files unpacked, as dpkg would put them below /."""
    tree = fresh(work / "deb")
    subprocess.run(["dpkg-deb", "-x", str(deb), str(tree)], check=True)
    return tree


SUDO = [] if os.geteuid() == 0 else ["sudo"]


def apt_get(*args, log: Path) -> subprocess.CompletedProcess:
    with open(log, "w") as out:
        return subprocess.run(SUDO + ["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "-y", "-qq", *args],
                              stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, timeout=900)


@dataclass
class Installed:
    paths: List[str]  # what dpkg -L listed right after the install
    purge: Callable[[], int]  # purges it; apt-get's exit code


@pytest.fixture(scope="module")
def deb_installed(deb, work):
    """The package installed with apt-get as a user installs a downloaded
    one. Purged when the module ends, pass or fail, if a check has not done
    so; a copy installed before this run is never touched."""
    already = files_named_like_it(APP_ID)
    if already or dpkg_knows(DEB_NAME):
        pytest.fail(f"{DEB_NAME} is already installed; remove it first:\n  " + "\n  ".join(already), pytrace=False)

    log = work / "apt-install.log"
    try:
        # A path, not a name: apt-get installs the file with what it depends on.
        done = apt_get("install", str(deb), log=log)
        assert done.returncode == 0, f"apt-get install {deb.name}: exit {done.returncode}\n" + \
            "\n".join(log.read_text(errors="replace").splitlines()[-20:])
        listed = subprocess.run(["dpkg", "-L", DEB_NAME], capture_output=True, text=True, check=True).stdout

        def purge() -> int:
            return apt_get("purge", DEB_NAME, log=work / "apt-purge.log").returncode

        yield Installed(sorted(line for line in listed.splitlines() if line), purge)
    finally:
        if dpkg_knows(DEB_NAME):
            code = apt_get("purge", DEB_NAME, log=work / "apt-purge-teardown.log").returncode
            print(f"purged {DEB_NAME} at the end: apt-get exit {code}")


@pytest.fixture(scope="module")
def exec_words(deb_installed) -> List[str]:
    """The installed desktop entry's Exec line as a launcher runs it: field
    codes dropped, split into words."""
    entry = Path(f"/usr/share/applications/{APP_ID}.desktop").read_text()
    exec_line = re.search(r"^Exec=(.*)$", entry, re.M)
    assert exec_line, "no Exec line in the installed desktop entry"
    return re.sub(r" *%[a-zA-Z]", "", exec_line.group(1)).split()


@pytest.fixture(scope="module")
def launched_updater(exec_words, display, work):
    """The installed updater started as its desktop entry says, with
    --autoupdate, on the display. Ended and reaped when the module ends."""
    logs = fresh(work / "desktop-launch")
    updater = Updater(Path(exec_words[0]), exec_words[1:] + ["--autoupdate"], display.env, logs)
    try:
        yield updater
    finally:
        print(updater.end())


# --- Windows --------------------------------------------------------------------


@pytest.fixture(scope="session")
def windows_packages(dist, version) -> Dict[str, Path]:
    return {"installer": one_package(dist, f"Rova38Updater-{version}-win64.exe"),
            "zip": one_package(dist, f"Rova38Updater-{version}-win64.zip")}


@pytest.fixture(scope="module")
def wine(request, display):
    """A fresh 64-bit prefix, booted, and what its drive C held before the
    installer ran. Its wineserver, and with it every Windows process started
    in it, is stopped when the module ends."""
    prefix = fresh(Path(request.config.getoption("--wine-prefix")).resolve())
    session = Wine(ROOT, prefix, display.env)
    try:
        session.run("wineboot", "-i", timeout=300)
        session.before = session.drive_c_listing()
        yield session
    finally:
        session.stop()


@pytest.fixture(scope="module")
def windows_installed(wine, windows_packages):
    """The installer run silently (/S). The prefix goes with the module, so an
    install a check did not remove is left in it."""
    code = wine.run(str(windows_packages["installer"]), "/S", timeout=300)
    return wine.program_dir, code
