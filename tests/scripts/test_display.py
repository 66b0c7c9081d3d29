"""scripts/lib/display.sh among stand-ins for Xvfb, openbox and the X tools:
an openbox that ends at once (the server refused it) gets a new server and a
new openbox, at most three times; nothing is left running afterwards."""

import os
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]

STAND_INS = {
    # Takes connections at once, as display :7, on the descriptor it is told.
    "Xvfb": """#!/bin/bash
printf '%s\\n' "$@" >"$FAKE_DIR/xvfb.args"
args=("$@")
for i in "${!args[@]}"; do
    [ "${args[$i]}" = -displayfd ] && fd=${args[$((i + 1))]}
done
[ -n "${fd:-}" ] && echo 7 >&"$fd"
exec sleep 1000
""",
    "xauth": "#!/bin/bash\ncat >/dev/null\n",
    "mcookie": "#!/bin/bash\necho 00112233445566778899aabbccddeeff\n",
    "xdpyinfo": "#!/bin/bash\nexit 1\n",
    # Ends at once for its first $FAKE_FAILS starts, then manages the display.
    "openbox": """#!/bin/bash
n=$(($(cat "$FAKE_DIR/starts" 2>/dev/null || echo 0) + 1))
echo "$n" >"$FAKE_DIR/starts"
echo "$$" >>"$FAKE_DIR/pids"
if [ "$n" -le "$FAKE_FAILS" ]; then
    echo "Openbox-Message: Failed to open the display from the DISPLAY environment variable."
    exit 1
fi
touch "$FAKE_DIR/wm"
exec sleep 1000
""",
    "xprop": """#!/bin/bash
[ -e "$FAKE_DIR/wm" ] && echo "_NET_SUPPORTING_WM_CHECK(WINDOW): window id # 0x400001"
exit 0
""",
}


def stand_ins(tmp_path) -> dict:
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name, text in STAND_INS.items():
        (bin_dir / name).write_text(text)
        (bin_dir / name).chmod(0o755)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XAUTHORITY", "ROVA_GUEST")}
    env.update(PATH=f"{bin_dir}:/usr/bin:/bin", FAKE_DIR=str(tmp_path), TMPDIR=str(tmp_path))
    return env


def test_the_x_server_takes_a_free_number_itself_and_admits_only_its_cookie(tmp_path):
    """No number is guessed or scanned for: another server starting at the
    same moment could take it."""
    script = (
        f". {ROOT / 'scripts' / 'lib' / 'display.sh'}\n"
        "rova_start_xserver 10\n"
        'echo "display=$DISPLAY xauthority=$XAUTHORITY"\n'
        "rova_stop_display\n"
    )
    done = subprocess.run(["bash", "-c", script], env=stand_ins(tmp_path), capture_output=True, text=True, timeout=60)
    args = (tmp_path / "xvfb.args").read_text().splitlines()
    assert "display=:7 " in done.stdout, done.stderr
    assert "-displayfd" in args and not [a for a in args if a.startswith(":")], args
    assert f"xauthority={args[args.index('-auth') + 1]}" in done.stdout
    assert "-ac" not in args


@pytest.mark.parametrize(
    "fails, status, starts",
    [(0, 0, 1), (1, 0, 2), (2, 0, 3), (3, 1, 3)],
    ids=["first-start", "second-start", "third-start", "gives-up-after-three"],
)
def test_an_openbox_that_ends_at_once_gets_a_new_display(tmp_path, fails, status, starts):
    script = (
        f". {ROOT / 'scripts' / 'lib' / 'display.sh'}\n"
        "status=0; rova_start_display 10 || status=$?\n"
        'echo "status=$status display=${DISPLAY:-}"\n'
        "rova_stop_display\n"
    )
    env = dict(stand_ins(tmp_path), FAKE_FAILS=str(fails))
    done = subprocess.run(["bash", "-c", script], env=env, capture_output=True, text=True, timeout=60)

    assert f"status={status}" in done.stdout, done.stderr
    assert (tmp_path / "starts").read_text().strip() == str(starts)
    assert done.stderr.count("starting the X server and openbox again") == min(fails, 3)
    if status == 0:
        assert "display=:7" in done.stdout
    for pid in (tmp_path / "pids").read_text().split():
        assert not Path(f"/proc/{pid}").exists() or "sleep" not in Path(f"/proc/{pid}/cmdline").read_text(errors="replace")
    assert not list(tmp_path.glob("rova-display.*"))
