"""scripts/fuzz --all, on a copy of itself among stand-ins for cmake, clang,
nproc and the fuzz executables. No real build or fuzzing runs.

A stand-in fuzzer, once started, notes how many fuzzers are running, says so
on a pipe the test reads, and waits on a pipe of its own until the test
tells it how to end; the test then reads the script's output until the
fuzzer's closing line. The test so decides the order in which the fuzzers
end, and sees how many run at once, without sleeping or timing anything.
"""

import os
import re
import select
import shutil
import signal
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
# The stand-in tree's targets (its corpus folders), in the order the script
# takes them.
TARGETS = ["decoding", "image_check", "link_incoming", "pedal_stream"]
WAIT = 30  # seconds; only a broken script waits this long

FAKE_CMAKE = """#!/usr/bin/env bash
echo "cmake $*" >>"$FAKE_DIR/calls"
while [ $# -gt 0 ]; do [ "$1" = -B ] && mkdir -p "$2"; shift; done
"""

# The resource folder that scripts/fuzz looks in for libFuzzer's runtime.
FAKE_CLANG = """#!/usr/bin/env bash
echo "$FAKE_DIR/clang"
"""

FAKE_NPROC = """#!/usr/bin/env bash
echo "$FAKE_NPROC"
"""

# Replay (-runs=0): ends at once with replay-TARGET.exit's code. Fuzzing:
# waits for the test's word on release-TARGET, then prints libFuzzer's closing
# lines to stderr (scripts/fuzz keeps them in TARGET.log) and exits with it.
FAKE_FUZZER = """#!/usr/bin/env bash
t=${0##*/fuzz_}
case " $* " in
    *" -runs=0 "*)
        echo "replay $t" >>"$FAKE_DIR/calls"
        exit "$(cat "$FAKE_DIR/replay-$t.exit" 2>/dev/null || echo 0)" ;;
esac
echo "fuzz $t $*" >>"$FAKE_DIR/calls"
mkdir "$FAKE_DIR/running/$t"
echo "$t $(ls "$FAKE_DIR/running" | wc -l) $$" >"$FAKE_DIR/started"
read -r code <"$FAKE_DIR/release-$t"
rmdir "$FAKE_DIR/running/$t"
echo "#4096 DONE cov: 12 ft: 34 corp: 5/60b exec/s: 2048 rss: 40Mb" >&2
echo "stat::number_of_executed_units: 4096" >&2
[ "$code" = 0 ] || echo "==1==ERROR: AddressSanitizer: heap-buffer-overflow in $t" >&2
exit "$code"
"""


class Tree:
    def __init__(self, top):
        self.root = top / "repo"
        self.fake = top / "fake"
        self.bin = top / "bin"
        self.build = self.root / "build" / "fuzz"
        engine = self.build / "tests" / "fuzz" / "engine"
        for d in (self.root / "scripts" / "lib", self.fake / "running", self.bin, engine,
                  self.fake / "clang" / "lib" / "linux"):
            d.mkdir(parents=True)
        (self.fake / "clang" / "lib" / "linux" / "libclang_rt.fuzzer-x86_64.a").touch()
        shutil.copy(ROOT / "scripts" / "fuzz", self.root / "scripts" / "fuzz")
        shutil.copy(ROOT / "scripts" / "lib" / "fuzz-build.sh", self.root / "scripts" / "lib")
        for t in TARGETS:
            (self.root / "tests" / "fuzz" / "corpus" / t).mkdir(parents=True)
            (self.root / "tests" / "fuzz" / "corpus" / t / "seed-1").write_bytes(b"\xf0\x00\xf7")
            self._executable(engine / f"fuzz_{t}", FAKE_FUZZER)
            os.mkfifo(self.fake / f"release-{t}")
        self._executable(self.bin / "cmake", FAKE_CMAKE)
        self._executable(self.bin / "clang-14", FAKE_CLANG)
        self._executable(self.bin / "clang++-14", FAKE_CLANG)
        self._executable(self.bin / "nproc", FAKE_NPROC)
        os.mkfifo(self.fake / "started")
        # Read and write, so the pipe stays open between the fuzzers' writes.
        self._started = os.open(self.fake / "started", os.O_RDWR | os.O_NONBLOCK)
        self._pending = b""
        self.pids = {}
        self.run = None

    @staticmethod
    def _executable(path, text):
        path.write_text(text)
        path.chmod(0o755)

    def start(self, *args, cores):
        environment = {k: v for k, v in os.environ.items() if not k.startswith("ROVA_")}
        environment.update(PATH=f"{self.bin}:{os.environ['PATH']}", FAKE_DIR=str(self.fake),
                           FAKE_NPROC=str(cores), ROVA_SKIP_SETUP="1")
        self.run = subprocess.Popen([str(self.root / "scripts" / "fuzz"), *args], env=environment,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        self._out = b""

    def next_started(self):
        """(target, fuzzers running when it started) of the next fuzzer to start."""
        while b"\n" not in self._pending:
            ready, _, _ = select.select([self._started], [], [], WAIT)
            assert ready, f"no fuzzer started within {WAIT} s"
            self._pending += os.read(self._started, 4096)
        line, self._pending = self._pending.split(b"\n", 1)
        target, running, pid = line.decode().split()
        self.pids[target] = int(pid)
        return target, int(running)

    def end(self, target, code=0):
        """Ends the fuzzer and waits for the script to print its last line."""
        with open(self.fake / f"release-{target}", "w") as release:
            release.write(f"{code}\n")
        last = f"{'ok  ' if code == 0 else 'FAIL'} fuzz {target}\n".encode()
        while last not in self._out:
            ready, _, _ = select.select([self.run.stdout], [], [], WAIT)
            assert ready, f"no {last!r} within {WAIT} s after its fuzzer ended: {self._out!r}"
            chunk = os.read(self.run.stdout.fileno(), 4096)
            assert chunk, f"the script ended before printing {last!r}: {self._out!r}"
            self._out += chunk

    def finish(self):
        out, err = self.run.communicate(timeout=WAIT)
        return self.run.returncode, (self._out + out).decode(), err.decode()

    def calls(self):
        path = self.fake / "calls"
        return path.read_text().splitlines() if path.exists() else []

    def close(self):
        if self.run and self.run.poll() is None:
            os.killpg(self.run.pid, signal.SIGKILL)
            self.run.wait()
        for pid in self.pids.values():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        os.close(self._started)


@pytest.fixture
def tree(tmp_path):
    t = Tree(tmp_path)
    yield t
    t.close()


def blocks(out):
    """The lines of each target's fuzzing, from its '== fuzz' line to its ok/FAIL line."""
    found, current = [], None
    for line in out.splitlines():
        if line.startswith("== fuzz "):
            assert current is None, f"{line!r} inside another target's lines"
            current = [line]
        elif current is not None:
            current.append(line)
            if line.startswith(("ok   fuzz ", "FAIL fuzz ")):
                found.append(current)
                current = None
    assert current is None, "a target's lines without their end"
    return found


# cores -> the fuzzers that start at once, and the order in which the test
# ends them; after each end, one more starts while any is left. A fuzzer
# started with others notes all of them, as none ends before the test says.
@pytest.mark.parametrize("cores, most_at_once, end_order", [
    (2, 2, ["decoding", "link_incoming", "image_check", "pedal_stream"]),
    (1, 1, TARGETS),
    (8, 4, ["image_check", "pedal_stream", "decoding", "link_incoming"]),
])
def test_all_runs_as_many_fuzzers_at_once_as_there_are_cores(tree, cores, most_at_once, end_order):
    tree.start("--all", "45", cores=cores)
    starts = [tree.next_started() for _ in range(most_at_once)]
    for target in end_order:
        assert target in [name for name, _ in starts], f"{target} has not started"
        tree.end(target)
        if len(starts) < len(TARGETS):
            starts.append(tree.next_started())
    code, out, err = tree.finish()
    started = [name for name, _ in starts]
    seen_at_once = max(running for _, running in starts)
    assert code == 0, out + err
    # in their usual order, but for those started together
    assert sorted(started[:most_at_once]) == sorted(TARGETS[:most_at_once])
    assert started[most_at_once:] == TARGETS[most_at_once:]
    assert seen_at_once == most_at_once
    # each target's lines together, printed when it ended, each fuzzed its full time
    assert [b[-1] for b in blocks(out)] == [f"ok   fuzz {t}" for t in end_order]
    for block, target in zip(blocks(out), end_order):
        assert block[0].startswith(f"== fuzz {target} for 45s (load ")
        assert block[1:] == ["#4096 DONE cov: 12 ft: 34 corp: 5/60b exec/s: 2048 rss: 40Mb",
                             "stat::number_of_executed_units: 4096", f"ok   fuzz {target}"]
    fuzzed = {c.split()[1]: c.split()[2:] for c in tree.calls() if c.startswith("fuzz ")}
    assert sorted(fuzzed) == sorted(TARGETS)
    for target, args in fuzzed.items():
        assert args[:2] == [f"{tree.build}/corpus/{target}", f"{tree.root}/tests/fuzz/corpus/{target}"]
        assert "-max_total_time=45" in args
    # the replays after all fuzzing, one after the other; then the count
    lines = out.splitlines()
    assert lines[-10:] == [line for t in TARGETS for line in (f"== replay {t} (1 inputs)", f"ok   replay {t}")] + [
        "fuzz: 8 passed, 0 failed", "fuzz: 4 targets fuzzed 45s each and replayed, nothing found"]
    assert [c for c in tree.calls() if c.startswith("replay ")] == [f"replay {t}" for t in TARGETS]
    assert tree.calls().index("replay link_incoming") > max(
        i for i, c in enumerate(tree.calls()) if c.startswith("fuzz "))


def test_a_failing_target_is_counted_and_its_lines_kept_together(tree):
    (tree.fake / "replay-pedal_stream.exit").write_text("1")
    tree.start("--all", "60", cores=2)
    tree.next_started()
    tree.next_started()
    tree.end("decoding", 1)
    tree.next_started()
    tree.end("link_incoming")
    tree.next_started()
    tree.end("image_check")
    tree.end("pedal_stream")
    code, out, err = tree.finish()
    assert code == 1
    assert [b[-1] for b in blocks(out)] == ["FAIL fuzz decoding", "ok   fuzz link_incoming",
                                            "ok   fuzz image_check", "ok   fuzz pedal_stream"]
    assert blocks(out)[0][1:] == ["FAIL fuzz decoding"]  # no statistics for a failed run
    assert "FAIL replay pedal_stream" in out.splitlines()
    assert out.splitlines()[-1] == "fuzz: 6 passed, 2 failed"
    # why the failed ones failed, on stderr
    assert "fuzz: decoding found a broken rule or a crash" in err
    assert "ERROR: AddressSanitizer: heap-buffer-overflow in decoding" in err
    assert "fuzz: replaying pedal_stream failed" in err
    assert err.rstrip().splitlines()[-1] == "fuzz: failed: decoding pedal_stream replay"


# ^C reaches the terminal's whole process group; a timeout's or a runner's
# SIGTERM reaches the script alone.
@pytest.mark.parametrize("send", [
    lambda pid: os.killpg(pid, signal.SIGINT),
    lambda pid: os.kill(pid, signal.SIGTERM),
], ids=["ctrl-c", "sigterm"])
def test_an_interrupt_ends_every_running_fuzzer(tree, send):
    tree.start("--all", "60", cores=2)
    first, _ = tree.next_started()
    second, _ = tree.next_started()
    fuzzers = [os.pidfd_open(tree.pids[t]) for t in (first, second)]
    try:
        send(tree.run.pid)
        code, _, _ = tree.finish()
        for fd in fuzzers:
            ready, _, _ = select.select([fd], [], [], WAIT)
            assert ready, "a fuzzer outlived the interrupted script"
    finally:
        for fd in fuzzers:
            os.close(fd)
    assert code == 130
    assert not any(c.startswith("replay ") for c in tree.calls())
    assert sorted(c.split()[1] for c in tree.calls() if c.startswith("fuzz ")) == sorted([first, second])


def test_alone_it_configures_the_tree_as_scripts_test_does_and_builds_only_the_fuzzers(tree):
    shutil.copy(ROOT / "scripts" / "test", tree.root / "scripts" / "test")
    shutil.copy(ROOT / "scripts" / "lib" / "test_results.py", tree.root / "scripts" / "lib")
    (tree.root / "scripts" / "lib" / "display.sh").write_text("rova_start_display() { :; }\n")
    tree.start("--replay", cores=2)
    code, out, err = tree.finish()
    assert code == 0, out + err
    environment = {k: v for k, v in os.environ.items() if not k.startswith("ROVA_")}
    environment.update(PATH=f"{tree.bin}:{os.environ['PATH']}", FAKE_DIR=str(tree.fake), FAKE_NPROC="2",
                       ROVA_SKIP_SETUP="1", ROVA_TEST_STAGES="build-asan")
    done = subprocess.run([str(tree.root / "scripts" / "test")], env=environment, capture_output=True,
                          text=True, timeout=WAIT)
    assert done.returncode == 0, done.stdout + done.stderr
    configure = [c for c in tree.calls() if c.startswith("cmake -S")]
    builds = [c for c in tree.calls() if c.startswith("cmake --build")]
    # the same cache values, or each would reconfigure the tree away from the other's
    assert len(configure) == 2 and configure[0] == configure[1]
    assert f"-B {tree.build} " in configure[0] + " "
    assert builds == [f"cmake --build {tree.build} -j 2 --target rova_fuzz_all",
                      f"cmake --build {tree.build} -j 2 --target rova_tests Rova38Updater rova_fuzz_all"]
    assert out.splitlines()[0] == f"== replay {TARGETS[0]} (1 inputs)"


def test_the_corpus_folders_the_executables_and_the_replay_name_the_same_targets():
    """The corpus folders are what scripts/fuzz fuzzes; a target built but
    not replayed by ctest, or replayed without a corpus, would go unseen."""
    corpora = sorted(p.name for p in (ROOT / "tests" / "fuzz" / "corpus").iterdir() if p.is_dir())
    cmake = (ROOT / "tests" / "fuzz" / "engine" / "CMakeLists.txt").read_text()
    listed = re.search(r"set\(rova_fuzz_targets\s+(.*?)\)", cmake, re.S).group(1).split()
    built = sorted(listed[0::3])
    replayed = sorted(re.findall(r'\{ "([a-z_]+)", fuzz::run', (ROOT / "tests" / "fuzz" / "CorpusReplayTest.cpp").read_text()))
    assert len(corpora) >= 4
    assert built == corpora and replayed == corpora, (corpora, built, replayed)
