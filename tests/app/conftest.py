"""What the shipped updater's checks stand on: the executable, the display
with its window manager, and the updater's processes.

    /usr/bin/python3 -m pytest tests/app --build-dir=DIR [--screens=DIR]

DIR is any folder with a Rova38Updater below it (or $ROVA_BUILD_DIR). Every
process the checks start is ended and waited for when its case ends, pass or
fail, and the display when the session ends.
"""

import os
from pathlib import Path
from typing import List

import pytest

from app_harness import STDOUT_FILE, NoDisplay, Updater, case_notes, find_program, held_display, print_notes

FIGURES = pytest.StashKey[List[str]]()


def pytest_addoption(parser):
    group = parser.getgroup("rova", "the shipped updater")
    group.addoption("--build-dir", default=os.environ.get("ROVA_BUILD_DIR"),
                    help="a folder with Rova38Updater below it (default: $ROVA_BUILD_DIR)")
    group.addoption("--screens", default=os.environ.get("ROVA_APP_SCREENS"),
                    help="where the screenshots go (default: $ROVA_APP_SCREENS, else BUILD_DIR/app-screens)")


def pytest_configure(config):
    config.addinivalue_line("markers", "app: starts the shipped Rova38Updater")
    config.addinivalue_line("markers", "quick: needs no display")
    config.stash[FIGURES] = []


def pytest_terminal_summary(terminalreporter, config):
    print_notes(terminalreporter, "timings", config.stash.get(FIGURES, []))


@pytest.fixture
def figure(request):
    """Notes a figure of this case (a time, a count): printed with the case's
    output and again in the session's summary."""
    return case_notes(request, request.config.stash[FIGURES])


@pytest.fixture(scope="session")
def build_dir(request) -> Path:
    build = request.config.getoption("--build-dir")
    if not build:
        pytest.fail("no build folder: give --build-dir DIR or ROVA_BUILD_DIR", pytrace=False)
    return Path(build)


@pytest.fixture(scope="session")
def updater_exe(build_dir) -> Path:
    found = find_program(build_dir, "Rova38Updater")
    if found is None:
        pytest.fail(f"no Rova38Updater under {build_dir}", pytrace=False)
    return found


@pytest.fixture(scope="session")
def screens(request, build_dir) -> Path:
    folder = Path(request.config.getoption("--screens") or build_dir / "app-screens")
    folder.mkdir(parents=True, exist_ok=True)
    return folder


@pytest.fixture
def start_updater(updater_exe, tmp_path):
    """start_updater(args, env[, stdout][, prefix]) starts the updater (stdout
    and prefix: see app_harness.Updater); every one started is ended and reaped
    when the case ends, however it ends."""
    started: List[Updater] = []

    def start(args, env, stdout: str = STDOUT_FILE, prefix=()) -> Updater:
        logs = tmp_path / f"updater{len(started) + 1}"
        logs.mkdir()
        updater = Updater(updater_exe, args, env, logs, stdout, prefix)
        started.append(updater)
        return updater

    yield start

    for updater in started:
        print(updater.end())
        for name, text in (("stdout", updater.stdout()), ("stderr", updater.stderr())):
            if text.strip():
                print(f"  {name}:\n    " + "\n    ".join(text.splitlines()[-20:]))


@pytest.fixture(scope="session")
def display():
    try:
        with held_display() as shown:
            yield shown
    except NoDisplay as missing:
        pytest.fail(str(missing), pytrace=False)
