"""scripts/lib/apt.sh, the one way every set-up script installs packages,
among stand-ins for dpkg-query, apt-get, sudo and id: nothing is installed."""

import os
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]

# dpkg-query -W -f='${db:Status-Status}:${Package} ' P...: "installed:P " for
# each P named in $FAKE_DIR/installed, and an error (as dpkg-query gives for
# an unknown package) for the others.
FAKE_DPKG_QUERY = """#!/usr/bin/env bash
shift 2
status=0
for p in "$@"; do
    if grep -qx "$p" "$FAKE_DIR/installed"; then printf 'installed:%s ' "$p"; else
        echo "dpkg-query: no packages found matching $p" >&2; status=1; fi
done
exit $status
"""

FAKE_APT_GET = """#!/usr/bin/env bash
echo "apt-get DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-} $*" >>"$FAKE_DIR/calls"
"""

FAKE_SUDO = """#!/usr/bin/env bash
echo "sudo" >>"$FAKE_DIR/calls"
exec env "$@"
"""

FAKE_ID = """#!/usr/bin/env bash
cat "$FAKE_DIR/uid"
"""


@pytest.fixture
def fake(tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name, text in (("dpkg-query", FAKE_DPKG_QUERY), ("apt-get", FAKE_APT_GET), ("sudo", FAKE_SUDO), ("id", FAKE_ID)):
        (bin_dir / name).write_text(text)
        (bin_dir / name).chmod(0o755)
    (tmp_path / "calls").write_text("")
    return tmp_path


def install(fake, installed, uid, *packages):
    (fake / "installed").write_text("".join(p + "\n" for p in installed))
    (fake / "uid").write_text(f"{uid}\n")
    done = subprocess.run(
        ["bash", "-c", '. "$1" && shift && rova_install_missing test "$@"', "apt-test", str(ROOT / "scripts/lib/apt.sh"), *packages],
        env=dict(os.environ, PATH=f"{fake / 'bin'}:/usr/bin:/bin", FAKE_DIR=str(fake)),
        capture_output=True,
        text=True,
    )
    return done, (fake / "calls").read_text().splitlines()


@pytest.mark.parametrize(
    "installed, uid, calls, said",
    [
        # Everything there: no mirror is asked, nothing is said.
        (["cmake", "g++", "xvfb"], 0, [], ""),
        # Only what is missing, after one update, without questions.
        (
            ["cmake"],
            0,
            [
                "apt-get DEBIAN_FRONTEND=noninteractive update -qq",
                "apt-get DEBIAN_FRONTEND=noninteractive install -y -qq --no-install-recommends g++ xvfb",
            ],
            "test: installing g++ xvfb\n",
        ),
        # Not root: through sudo, still without questions.
        (
            ["cmake", "g++"],
            1000,
            [
                "sudo",
                "apt-get DEBIAN_FRONTEND=noninteractive update -qq",
                "sudo",
                "apt-get DEBIAN_FRONTEND=noninteractive install -y -qq --no-install-recommends xvfb",
            ],
            "test: installing xvfb\n",
        ),
    ],
)
def test_only_what_is_missing_is_installed(fake, installed, uid, calls, said):
    done, made = install(fake, installed, uid, "cmake", "g++", "xvfb")
    assert done.returncode == 0, done.stderr
    assert made == calls
    assert done.stdout == ""
    assert done.stderr == said


def test_a_package_whose_name_is_part_of_another_is_not_taken_for_it(fake):
    # "installed:g++-mingw-w64 " must not count as g++ installed.
    done, made = install(fake, ["g++-mingw-w64"], 0, "g++", "g++-mingw-w64")
    assert done.returncode == 0, done.stderr
    assert made[-1].endswith("--no-install-recommends g++")


def test_a_failed_install_fails_the_caller(fake):
    (fake / "bin" / "apt-get").write_text('#!/usr/bin/env bash\n[ "$1" = update ] || exit 100\n')
    done, _ = install(fake, [], 0, "cmake")
    assert done.returncode == 100


def package_groups():
    """Each group of scripts/lib/packages.sh: {name: [package, ...]}, as bash reads it."""
    listed = subprocess.run(
        ["bash", "-c", '. "$1"; for g in ${!ROVA_PACKAGES_*}; do declare -n a=$g; echo "$g ${a[*]}"; done',
         "bash", str(ROOT / "scripts" / "lib" / "packages.sh")],
        capture_output=True, text=True, check=True)
    return {line.split()[0]: line.split()[1:] for line in listed.stdout.splitlines()}


def test_each_package_is_named_once_and_every_group_is_installed_by_a_script():
    groups = package_groups()
    assert len(groups) >= 5 and all(groups.values()), groups
    named = [p for packages in groups.values() for p in packages]
    assert sorted(p for p in set(named) if named.count(p) > 1) == []
    scripts = [ROOT / "scripts" / "setup", ROOT / "scripts" / "package", ROOT / "scripts" / "guest" / "setup",
               ROOT / "scripts" / "lib" / "windows.sh"]
    installing = "\n".join(s.read_text() for s in scripts)
    assert [g for g in groups if "${" + g + "[@]}" not in installing] == []
