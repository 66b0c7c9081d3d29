"""How scripts/guest/run picks its accelerator, with a stand-in for qemu.

KVM that exists but cannot run the guest (nested virtualisation) must cost at
most the probe's deadline and end in an emulated boot; a forced KVM must fail
loudly instead. Each row runs alone: pytest -k kvm-silent.
"""

import contextlib
import os
import re
import subprocess
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import List, Optional

import pytest

ROOT = Path(__file__).resolve().parents[2]
RUN = ROOT / "scripts" / "guest" / "run"
FAKE_QEMU = Path(__file__).resolve().parent / "fake-qemu"
# What scripts/guest/run promises for a KVM that gives no sign of life.
DEADLINE = 10
# A stand-in boot takes a fraction of a second; a loaded machine gets slack.
SLACK = 5


@dataclass
class Row:
    id: str
    kvm: Optional[str]  # None: no KVM device; else how the stand-in's KVM behaves
    forced: Optional[str] = None
    exit: int = 0
    launches: List[str] = field(default_factory=list)
    line: str = ""
    longest: float = SLACK
    shortest: float = 0.0


ROWS = [
    Row("no-kvm", None, launches=["tcg"],
        line=r"booting under emulation \(no usable \S+\)"),
    Row("kvm-works", "works", launches=["kvm"],
        line=r"booting under KVM \(first sign of life after [\d.]+ s\)"),
    Row("kvm-internal-error", "internal-error", launches=["kvm", "tcg"],
        line=r"KVM gave no sign of life in [\d.]+ s \(KVM internal error\); booting under emulation"),
    Row("kvm-silent", "silent", launches=["kvm", "tcg"],
        line=r"KVM gave no sign of life in [\d.]+ s \(no output\); booting under emulation",
        longest=DEADLINE + SLACK, shortest=DEADLINE),
    Row("forced-tcg", "works", forced="tcg", launches=["tcg"],
        line=r"booting under emulation \(forced by ROVA_GUEST_ACCEL=tcg\)"),
    Row("forced-kvm-internal-error", "internal-error", forced="kvm", exit=126, launches=["kvm"],
        line=r"KVM gave no sign of life .*\(KVM internal error\); forced by ROVA_GUEST_ACCEL=kvm, so no emulation"),
    Row("forced-kvm-silent", "silent", forced="kvm", exit=126, launches=["kvm"],
        line=r"KVM gave no sign of life in [\d.]+ s \(no output\); forced by ROVA_GUEST_ACCEL=kvm, so no emulation",
        longest=DEADLINE + SLACK, shortest=DEADLINE),
    Row("forced-kvm-absent", None, forced="kvm", exit=2, launches=[],
        line=r"ROVA_GUEST_ACCEL=kvm, but \S+ cannot be opened"),
]


class GuestRun:
    """One guest work dir with a stand-in qemu; every run's processes are
    waited for, and the stand-in's sleepers are ended with the run."""

    def __init__(self, tmp: Path, kvm: Optional[str]):
        self.work = tmp / "guest"
        self.work.mkdir()
        # The stand-in never reads them; scripts/guest/run only checks they are there.
        (self.work / "vmlinuz").write_bytes(b"kernel")
        (self.work / "initrd.gz").write_bytes(b"initrd")
        self.device = tmp / "kvm"
        if kvm is not None:
            self.device.write_bytes(b"")
        self.launch_log = tmp / "launches"
        self.kvm = kvm
        self.script = tmp / "script.sh"
        self.script.write_text('#!/bin/bash\necho "hello from the guest"\ntouch "$ROVA_SHARE/ran"\n')
        self.script.chmod(0o755)
        self.tmp = tmp
        self.runs = 0

    def run(self, forced: Optional[str] = None):
        self.runs += 1
        share = self.tmp / f"share{self.runs}"
        env = dict(os.environ,
                   ROVA_GUEST_DIR=str(self.work), ROVA_GUEST_SETUP="0",
                   ROVA_GUEST_QEMU=str(FAKE_QEMU), ROVA_GUEST_KVM_DEVICE=str(self.device),
                   FAKE_QEMU_KVM=self.kvm or "works", FAKE_QEMU_LOG=str(self.launch_log))
        env.pop("ROVA_GUEST_ACCEL", None)
        env.pop("ROVA_GUEST_KVM_DEADLINE", None)
        if forced:
            env["ROVA_GUEST_ACCEL"] = forced
        if self.launch_log.exists():
            self.launch_log.unlink()
        started = time.monotonic()
        # Its own session: whatever the stand-in leaves behind is ended below.
        process = subprocess.Popen([str(RUN), "--guest", "--share", str(share), "--timeout", "120", str(self.script)],
                                   env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   start_new_session=True)
        try:
            out, err = process.communicate(timeout=DEADLINE * 6 + 60)
        finally:
            try:
                os.killpg(process.pid, 9)
            except ProcessLookupError:
                pass
            process.wait()
        seconds = time.monotonic() - started
        launches = self.launch_log.read_text().splitlines() if self.launch_log.exists() else []
        return process.returncode, out, err, seconds, launches, (share / "ran").exists()


@pytest.fixture
def guest(tmp_path, request):
    return lambda kvm: GuestRun(tmp_path, kvm)


@pytest.mark.parametrize("row", ROWS, ids=[r.id for r in ROWS])
def test_accelerator(guest, row):
    code, out, err, seconds, launches, ran = guest(row.kvm).run(row.forced)

    assert code == row.exit, err
    assert [l.split("|")[0] for l in launches] == row.launches, err
    assert re.search(row.line, err), err
    assert row.shortest <= seconds <= row.longest, f"took {seconds:.1f} s\n{err}"
    if row.exit == 0:
        assert "hello from the guest" in out
        assert ran
    else:
        assert not ran
    # The TSC and SMAP settings are emulation's; a KVM guest runs without them.
    for launch in launches:
        accel, options = launch.split("|", 1)
        assert "earlyprintk=serial" in options
        assert ("tsc=unstable" in options) == (accel == "tcg"), launch


@pytest.mark.parametrize("kvm,second,why", [
    ("internal-error", "tcg", r"booting under emulation \(as found earlier on this machine \(KVM failed: KVM internal error\)\)"),
    ("silent", "tcg", r"booting under emulation \(as found earlier on this machine \(KVM failed: no output\)\)"),
    ("works", "kvm", r"booting under KVM \(as found earlier on this machine \(KVM worked\)\)"),
], ids=["kept-after-internal-error", "kept-after-silent", "kept-after-kvm-worked"])
def test_verdict_is_kept_for_later_boots(guest, kvm, second, why):
    run = guest(kvm)
    assert run.run()[0] == 0

    code, out, err, seconds, launches, ran = run.run()

    assert code == 0 and ran, err
    assert [l.split("|")[0] for l in launches] == [second], err
    assert re.search(why, err), err
    assert seconds <= SLACK, err


def test_a_verdict_from_another_boot_is_not_trusted(guest):
    run = guest("internal-error")
    assert run.run()[0] == 0
    verdict = run.work / "accel"
    lines = verdict.read_text().splitlines()
    verdict.write_text("\n".join(["another-boot " + lines[0].split(" ", 1)[1]] + lines[1:]) + "\n")

    code, out, err, seconds, launches, ran = run.run()

    assert code == 0, err
    assert [l.split("|")[0] for l in launches] == ["kvm", "tcg"], err


def test_guests_side_by_side_on_one_share_report_through_their_own_folders(tmp_path):
    """Two guests booted at once on one share (the e2e rows split between
    guests): each runs its own script and hands back its own exit code."""
    work = tmp_path / "guest"
    work.mkdir()
    (work / "vmlinuz").write_bytes(b"kernel")
    (work / "initrd.gz").write_bytes(b"initrd")
    share = tmp_path / "share"
    env = dict(os.environ, ROVA_GUEST_DIR=str(work), ROVA_GUEST_SETUP="0", ROVA_GUEST_QEMU=str(FAKE_QEMU),
               ROVA_GUEST_KVM_DEVICE=str(tmp_path / "no-kvm"), FAKE_QEMU_LOG=str(tmp_path / "launches"))
    env.pop("ROVA_GUEST_ACCEL", None)
    processes = []
    for n, status in ((1, 3), (2, 5)):
        script = tmp_path / f"script{n}.sh"
        # Both still running when the other starts: neither may clear the other's folder.
        script.write_text(f'#!/bin/bash\nsleep 1\necho "guest {n} here"\nexit {status}\n')
        script.chmod(0o755)
        processes.append(subprocess.Popen(
            [str(RUN), "--guest", "--share", str(share), "--control", f".guest-{n}", "--timeout", "60", str(script)],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True))
    results = []
    for process in processes:
        try:
            out, err = process.communicate(timeout=60)
        finally:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(process.pid, 9)
            process.wait()
        results.append((process.returncode, out, err))

    assert [code for code, _, _ in results] == [3, 5], results
    for n, (_, out, _) in enumerate(results, 1):
        assert f"guest {n} here" in out and f"guest {3 - n} here" not in out
        assert (share / f".guest-{n}" / "exit").read_text().strip() == str([3, 5][n - 1])
    assert not (share / ".guest").exists()
    launches = (tmp_path / "launches").read_text()
    assert "rova.control=.guest-1" in launches and "rova.control=.guest-2" in launches


@pytest.mark.parametrize("name", ["", ".", "..", "a/b", "x y"])
def test_a_control_folder_must_be_a_plain_name(tmp_path, name):
    done = subprocess.run([str(RUN), "--guest", "--control", name, "true"], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=30)
    assert done.returncode == 2, done.stderr
    assert "--control needs a plain folder name" in done.stderr
