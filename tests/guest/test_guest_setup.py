"""How scripts/guest/setup finds the kernel package it builds the guest from,
among stand-ins for dpkg-query, apt-cache, apt-get and id: nothing is
installed or downloaded. A machine whose apt lists were cleaned (as container
images do) must read them and ask again, not end without a word.
"""

import os
import subprocess
from dataclasses import dataclass
from pathlib import Path
from typing import List

import pytest

ROOT = Path(__file__).resolve().parents[2]
SETUP = ROOT / "scripts" / "guest" / "setup"

KERNEL = "linux-image-6.1.0-99-amd64"
VERSION = "6.1.99-1"

# Every package is installed: the set-up goes straight to the kernel.
FAKE_DPKG_QUERY = """#!/usr/bin/env bash
shift 2
for p in "$@"; do printf 'installed:%s ' "$p"; done
"""

# As apt-cache show fails for a package it has no lists for.
FAKE_APT_CACHE = """#!/usr/bin/env bash
if [ -e "$FAKE_DIR/lists" ] && [ -e "$FAKE_DIR/mirror-has-kernel" ]; then
    echo "Package: linux-image-amd64"
    echo "Depends: %s (= %s)"
    exit 0
fi
echo "E: No packages found" >&2
exit 100
""" % (KERNEL, VERSION)

# update reads the lists; download fails, which ends the set-up right after
# the lookup this file is about.
FAKE_APT_GET = """#!/usr/bin/env bash
echo "$*" >>"$FAKE_DIR/calls"
case "$1" in
    update) touch "$FAKE_DIR/lists" ;;
    download) echo "E: no network here" >&2; exit 100 ;;
esac
"""

FAKE_ID = "#!/usr/bin/env bash\necho 0\n"
FAKE_QEMU = "#!/usr/bin/env bash\nexit 0\n"


@dataclass
class Row:
    id: str
    lists: bool  # apt has read its lists already
    mirror_has_kernel: bool
    calls: List[str]
    said: str  # the set-up's last line on stderr


ROWS = [
    Row("lists-read", True, True, [f"download -qq {KERNEL}={VERSION}"], f"guest setup: cannot download {KERNEL} {VERSION}"),
    Row("lists-cleaned", False, True, ["update -qq", f"download -qq {KERNEL}={VERSION}"], f"guest setup: cannot download {KERNEL} {VERSION}"),
    Row("no-kernel-even-after-update", False, False, ["update -qq"], "guest setup: apt knows no kernel package behind linux-image-amd64"),
]


@pytest.fixture
def fake(tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name, text in (
        ("dpkg-query", FAKE_DPKG_QUERY),
        ("apt-cache", FAKE_APT_CACHE),
        ("apt-get", FAKE_APT_GET),
        ("id", FAKE_ID),
        ("qemu-system-x86_64", FAKE_QEMU),
    ):
        (bin_dir / name).write_text(text)
        (bin_dir / name).chmod(0o755)
    (tmp_path / "calls").write_text("")
    return tmp_path


@pytest.mark.skipif(not os.access("/bin/busybox", os.X_OK), reason="the set-up checks /bin/busybox before the lookup; scripts/guest/setup installs it")
@pytest.mark.parametrize("row", ROWS, ids=[r.id for r in ROWS])
def test_the_kernel_package_is_found_with_or_without_apt_lists(fake, row):
    if row.lists:
        (fake / "lists").touch()
    if row.mirror_has_kernel:
        (fake / "mirror-has-kernel").touch()
    done = subprocess.run(
        [str(SETUP), "--force"],
        env=dict(os.environ, PATH=f"{fake / 'bin'}:/usr/bin:/bin", FAKE_DIR=str(fake), ROVA_GUEST_DIR=str(fake / "guest"),
                 ROVA_CACHE_DIR=str(fake / "cache")),
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert done.returncode == 1, done.stderr
    assert (fake / "calls").read_text().splitlines() == row.calls
    assert done.stderr.strip().splitlines()[-1] == row.said
