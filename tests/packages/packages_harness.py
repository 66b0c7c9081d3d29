"""The package checks' tools: the package's names, what dpkg and the file
system say of it, the .exe's bytes and resources, and Wine in a prefix of
the checks' own."""

import os
import re
import subprocess
import threading
import time
from contextlib import contextmanager
from pathlib import Path
from typing import Dict, Iterator, List, Optional, Tuple

from app_harness import wine_env

DEB_NAME = "rova38-updater"
APP_ID = "com.orvenna.Rova38Updater"

# Where a Debian package puts files; searched by name for anything of ours.
SYSTEM_FOLDERS = ["/usr", "/etc", "/opt", "/var/lib/dpkg/info"]


def files_named_like_it(app_id: str = APP_ID) -> List[str]:
    found = subprocess.run(["find", *SYSTEM_FOLDERS, "(", "-iname", "*rova38*", "-o", "-iname", f"{app_id}*", ")"],
                           capture_output=True, text=True)
    return sorted(found.stdout.split("\n")[:-1])


def dpkg_knows(name: str) -> bool:
    """Whether dpkg knows the package at all (installed, or its files left)."""
    return subprocess.run(["dpkg", "-s", name], capture_output=True).returncode == 0


def left_after_purge(installed: List[str], name: str = DEB_NAME) -> List[str]:
    """What remains of the paths dpkg listed for the package: every file, and
    its folders named after it (/usr/share/doc/NAME); folders that other
    packages use too (/usr/share/icons/...) stay."""
    left = []
    for path in installed:
        p = Path(path)
        if p.is_dir() and not p.is_symlink():
            if p.name == name:
                left.append(path)
        elif p.exists() or p.is_symlink():
            left.append(path)
    return left


def utf16_strings(data: bytes) -> List[str]:
    """The printable UTF-16LE runs in `data`, as `strings -el -n 1` finds them:
    a version resource's keys and values, each a string of its own."""
    return [run.decode("utf-16-le") for run in re.findall(rb"(?:[\x20-\x7e\t]\x00)+", data)]


def version_strings(exe: Path) -> Dict[str, str]:
    """The version resource's string table: each key and the string after it."""
    raw = subprocess.run(["wrestool", "-x", "--raw", "--type=16", str(exe)], capture_output=True).stdout
    found = utf16_strings(raw)
    return {key: value for key, value in zip(found, found[1:])}


def wine_prefix_of(entry: Path) -> Optional[str]:
    """The Wine prefix of the process whose /proc folder is `entry`, as its
    environment names it (WINEPREFIX, the real path), or None: none named,
    not ours to read, or gone."""
    try:
        environ = entry.joinpath("environ").read_bytes().split(b"\0")
    except OSError:
        return None
    for item in environ:
        if item.startswith(b"WINEPREFIX="):
            return os.path.realpath(item[len(b"WINEPREFIX="):].decode(errors="replace"))
    return None


def processes_running(program: str, prefix: Path, proc: Path = Path("/proc")) -> List[int]:
    """The Unix pids of the Windows processes started from `program` (a
    file name, such as Rova38Updater.com) in the Wine prefix `prefix`. Wine
    shows each Windows command line as its process's own, and hands the
    prefix on to every process it starts (the child finds its registry and
    drives through it). Another Wine session on this machine may run the
    same program in a prefix of its own: its processes are never taken."""
    ours = os.path.realpath(prefix)
    found = []
    for entry in proc.iterdir():
        if not entry.name.isdigit():
            continue
        try:
            words = entry.joinpath("cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        first = words[0].decode(errors="replace").replace("/", "\\").split("\\")[-1]
        if first.lower() == program.lower() and wine_prefix_of(entry) == ours:
            found.append(int(entry.name))
    return sorted(found)


# cmd's prompt: the current folder and ">", at the end of what it has written.
PROMPT = re.compile(r"(?:^|\n)[A-Za-z]:\\[^\n>]*>$")


class CmdSession:
    """An interactive `wine cmd` fed through a pipe, one line at a time as a
    person types: cmd reads its input in pieces and loses what arrives while
    a command runs, so each line goes only once the prompt is back."""

    def __init__(self, process: subprocess.Popen):
        self.process = process
        self.output = ""
        self.errors = ""
        self.lock = threading.Lock()
        self.readers = [threading.Thread(target=self._read, args=(stream, name), daemon=True)
                        for stream, name in ((process.stdout, "output"), (process.stderr, "errors"))]
        for reader in self.readers:
            reader.start()

    def _read(self, stream, name: str):
        while True:
            chunk = stream.read1(4096)
            if not chunk:
                return
            with self.lock:
                setattr(self, name, getattr(self, name) + chunk.decode(errors="replace").replace("\r", ""))

    def text(self) -> str:
        """What the console's stdout showed so far."""
        with self.lock:
            return self.output

    def error_text(self) -> str:
        """What its stderr showed so far (Wine's own lines among them)."""
        with self.lock:
            return self.errors

    def prompt(self, seconds: float, after: int = 0) -> Optional[str]:
        """What cmd wrote after position `after` up to its next prompt, or
        None if no prompt came within `seconds`."""
        deadline = time.monotonic() + seconds
        while True:
            written = self.text()[after:]
            if PROMPT.search(written):
                return written
            if time.monotonic() >= deadline or self.process.poll() is not None:
                return None
            time.sleep(0.05)

    def type(self, line: str, seconds: float) -> Tuple[Optional[str], float]:
        """Types `line` at the prompt; what the command wrote before the
        prompt came back (None: it did not within `seconds`), and how long
        the prompt took."""
        start_at = len(self.text())
        started = time.monotonic()
        self.process.stdin.write((line + "\r\n").encode())
        self.process.stdin.flush()
        written = self.prompt(seconds, start_at)
        if written is not None:
            written = PROMPT.split(written)[0]
        return written, time.monotonic() - started


class Wine:
    """Wine in a prefix of its own, with the environment every Wine run here
    shares (scripts/lib/windows.sh). Each run waits for the prefix's
    wineserver to go idle, so what a program started behind it is done too."""

    WINDOWS_LIB = "scripts/lib/windows.sh"

    def __init__(self, root: Path, prefix: Path, base_env: Dict[str, str]):
        self.root = root
        self.prefix = prefix
        self.env = wine_env(prefix, base_env)
        self.before: List[str] = []

    @property
    def drive_c(self) -> Path:
        return self.prefix / "drive_c"

    @property
    def program_dir(self) -> Path:
        return self.drive_c / "Program Files" / "Orvenna" / "Rova38Updater"

    def run(self, *args: str, timeout: float) -> int:
        """Runs `wine ARGS` and returns its exit code, or 124 if it still
        ran after `timeout` seconds (the prefix's processes are ended when the
        module stops the wineserver)."""
        try:
            code = subprocess.run(["wine", *args], env=self.env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            code = 124
        self.wait_idle()
        return code

    def run_output(self, *args: str, timeout: float, unset: Tuple[str, ...] = ()) -> Tuple[int, str, str]:
        """Runs `wine ARGS`, with the variables named in `unset` left out of
        its environment; its exit code (124 if it still ran after `timeout`
        seconds), its stdout and its stderr."""
        env = {name: value for name, value in self.env.items() if name not in unset}
        try:
            done = subprocess.run(["wine", *args], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=timeout)
            code, out, err = done.returncode, done.stdout, done.stderr
        except subprocess.TimeoutExpired as expired:
            code, out, err = 124, expired.stdout or b"", expired.stderr or b""
        self.wait_idle()
        return code, *(text.decode(errors="replace").replace("\r", "") for text in (out, err))

    @contextmanager
    def cmd_session(self, seconds: float = 60) -> Iterator[CmdSession]:
        """An interactive cmd at its first prompt; ended when the block ends
        (what it started goes with the prefix's wineserver)."""
        process = subprocess.Popen(["wine", "cmd"], env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        session = CmdSession(process)
        try:
            if session.prompt(seconds) is None:
                raise RuntimeError(f"wine cmd showed no prompt within {seconds} s:\n{session.text()}")
            yield session
        finally:
            try:
                process.stdin.close()
            except OSError:
                pass
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            self.wait_idle()

    def processes(self, program: str) -> List[int]:
        """The pids of `program`'s Windows processes in this prefix alone."""
        return processes_running(program, self.prefix)

    def wait_idle(self):
        subprocess.run(["wineserver", "-w"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)

    def stop(self):
        subprocess.run(["bash", "-c", '. "$1" && rova_windows_stop_wine', "wine-stop",
                        str(self.root / self.WINDOWS_LIB)], env=self.env, stdin=subprocess.DEVNULL, timeout=60)

    def drive_c_listing(self) -> List[str]:
        """Every path below drive C but Wine's own temporary folders, whose
        files come and go."""
        listed = []
        for top, dirs, files in os.walk(self.drive_c):
            kept = []
            for d in dirs:
                if d.lower() != "temp":
                    listed.append(os.path.relpath(os.path.join(top, d), self.drive_c))
                    kept.append(d)
            dirs[:] = kept
            listed.extend(os.path.relpath(os.path.join(top, f), self.drive_c) for f in files)
        return sorted(listed)

    def registry_lines(self, pattern: str) -> List[str]:
        """The lines of the prefix's registry files that match `pattern`, any case."""
        match = re.compile(pattern, re.I)
        return [f"{reg.name}:{n}: {line}" for reg in sorted(self.prefix.glob("*.reg"))
                for n, line in enumerate(reg.read_text(errors="replace").splitlines(), 1) if match.search(line)]
