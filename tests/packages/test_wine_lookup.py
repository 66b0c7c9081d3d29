"""How the Windows checks find their own Wine processes: by the program's
name and this run's prefix, in a made-up /proc, so another Wine session on
the machine running the same program is never taken (nor killed)."""

from pathlib import Path

import pytest

from packages_harness import processes_running

pytestmark = pytest.mark.windows

OURS = "/work/build/test-packages/wineprefix"
EXE = r"C:\Program Files\Orvenna\Rova38Updater\Rova38Updater.exe"
COM = r"C:\Program Files\Orvenna\Rova38Updater\Rova38Updater.com"

# pid: (command line words, environment) as /proc shows them; None for a
# file that cannot be read.
PROCESSES = {
    101: ([EXE], {"WINEPREFIX": OURS}),
    102: ([EXE], {"WINEPREFIX": "/home/someone/.wine"}),
    103: ([EXE], {}),  # Wine's default prefix, ~/.wine
    104: ([COM], {"WINEPREFIX": OURS + "/"}),
    110: ([COM], {"WINEPREFIX": "/tmp/another-checkout/build/test-packages/wineprefix"}),
    105: ([EXE], None),  # another user's process: its environment is not ours to read
    106: (["/usr/bin/wine", EXE.lower()], {"WINEPREFIX": OURS}),  # the loader, before its exec
    107: (["C:/windows/system32/start.exe", "/wait", EXE], {"WINEPREFIX": OURS}),
    108: (["z:\\tmp\\other\\rova38updater.exe", "--autoupdate"], {"WINEPREFIX": OURS}),
}


def fake_proc(folder: Path) -> Path:
    proc = folder / "proc"
    for pid, (words, environ) in PROCESSES.items():
        entry = proc / str(pid)
        entry.mkdir(parents=True)
        (entry / "cmdline").write_bytes(b"\0".join(w.encode() for w in words) + b"\0")
        if environ is None:
            (entry / "environ").mkdir()
        else:
            (entry / "environ").write_bytes(b"".join(f"{k}={v}\0".encode() for k, v in environ.items()))
    # Ended between the listing and the reads, and /proc's own entries.
    (proc / "109").mkdir()
    (proc / "self").mkdir()
    return proc


@pytest.mark.parametrize("program, found", [
    ("Rova38Updater.exe", [101, 108]),
    ("Rova38Updater.com", [104]),
    ("rova38updater.COM", [104]),
])
def test_only_this_prefixs_processes_of_the_program_are_taken(tmp_path, program, found):
    assert processes_running(program, Path(OURS), fake_proc(tmp_path)) == found


def test_a_prefix_reached_through_a_link_is_the_same_prefix(tmp_path):
    real = tmp_path / "real-prefix"
    real.mkdir()
    (tmp_path / "linked-prefix").symlink_to(real)
    proc = tmp_path / "proc"
    (proc / "201").mkdir(parents=True)
    (proc / "201" / "cmdline").write_bytes(EXE.encode() + b"\0")
    (proc / "201" / "environ").write_bytes(f"WINEPREFIX={tmp_path / 'linked-prefix'}\0".encode())
    assert processes_running("Rova38Updater.exe", real, proc) == [201]
