"""Reading one run's results on this machine: the run folder and each row's.

A run folder (build/test-e2e/<UTC time>/) holds manifest.json (the rows, the
build, the layout file copied in, which guest ran which rows), plan.json (what
the guests ran), a folder per guest (guest-1/, ...: its guest.exit, guest.log,
ports.txt with the sequencer's ports at its start, and .guest/, its own
account) and a folder per row. A run from before the rows were shared out
has one guest's files in the run folder itself. Everything here reads those
files and nothing else: a run is judged from its own folder alone.

Folders written by the earlier bash harness (no manifest, updater.time from
GNU time instead of updater.rusage.json) are read too, for re-judging them
on request.
"""

import json
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pedal_events
from guest_runner import UPDATER_STACKS
from layout import read_layout
from schedule import read_schedule

# How a record ends, as every system test reads it (tests/app/app_harness.py).
sys.path.append(str(Path(__file__).resolve().parents[1] / "app"))
from app_harness import RESULT_MARK, record_result_line  # noqa: E402


def read_text(path):
    try:
        return Path(path).read_text(errors="replace")
    except OSError:
        return None


def read_number(path):
    text = read_text(path)
    try:
        return float(text.strip()) if text else None
    except ValueError:
        return None


def read_int(path):
    value = read_number(path)
    return None if value is None else int(value)


def port_names(path):
    """Every port name in an "aconnect -l" listing, in its order, trailing
    blanks dropped."""
    text = read_text(path) or ""
    return [m.group(1).rstrip() for m in re.finditer(r"^\s+\d+ '([^']*)'", text, re.M)]


def guest_failure(status, folder):
    """What failed when scripts/guest/run ended with STATUS, in a few words;
    None when the guest ran the session to its end (STATUS is then its own).
    FOLDER holds the guest's .guest/ account."""
    control = Path(folder) / ".guest"
    if read_text(control / "exit"):
        return None
    if status == 124:
        if not (control / "started").exists():
            return "the guest's time limit ran out before it had booted"
        lines = [l for l in (read_text(control / "output") or "").splitlines() if l.startswith("e2e: ")]
        last = f" (last step: {lines[-1][5:]})" if lines else ""
        return f"the guest's time limit ran out during the run{last}"
    if status == 125:
        if (control / "started").exists():
            return "the guest stopped during the run without the session's exit code"
        return "the guest did not boot"
    if status == 126:
        return "the accelerator: KVM was forced (ROVA_GUEST_ACCEL=kvm) and gave no sign of life"
    if status == 130:
        return "interrupted"
    return None


class RowResult:
    """One row's folder."""

    def __init__(self, folder, layout_path=None, schedule_path=None):
        self.dir = Path(folder)
        self.layout_path = layout_path
        self.schedule_path = schedule_path
        self._report = None

    def exists(self):
        return self.dir.is_dir()

    def has_first_run(self):
        return (self.dir / "first").is_dir()

    def first_run(self):
        """The first updater's files in a row that ran it twice (first/);
        the pedal's stay in the row's own folder."""
        return RowResult(self.dir / "first", self.layout_path, self.schedule_path)

    def schedule(self):
        """The updater's schedule the run was built with (see schedule.py);
        None where the run folder has none."""
        if self.schedule_path is None or not Path(self.schedule_path).exists():
            return None
        return read_schedule(self.schedule_path)

    def record(self):
        """row.json, the guest runner's account of the row (None from the bash harness)."""
        text = read_text(self.dir / "row.json")
        return json.loads(text) if text else None

    def ran_to_its_end(self, needs_updater=True):
        record = self.record()
        if record is not None:
            return bool(record.get("completed"))
        return self.exists() and (not needs_updater or bool(read_text(self.dir / "updater.exit")))

    def broke_off(self):
        record = self.record()
        return (record or {}).get("error")

    # The pedal

    def report(self):
        """pedal.json, as the pedal wrote it at its end ({} if it wrote none)."""
        if self._report is None:
            text = read_text(self.dir / "pedal.json")
            try:
                self._report = json.loads(text) if text else {}
            except json.JSONDecodeError:
                self._report = {}
        return self._report

    def pedal(self, key):
        return self.report().get(key)

    def pedal_exit(self):
        return read_int(self.dir / "pedal.exit")

    def data_gaps(self):
        return list(self.report().get("dataGapsMs") or [])

    def pedal_events(self):
        """The pedal's events (pedal.events, its JSON lines): for figures, and
        for what pedal.json does not count (which identify requests it answered)."""
        return pedal_events.read(self.dir / "pedal.events")

    def pedal_count(self, wait):
        """How many of the pedal's events meet the wait named WAIT."""
        test = pedal_events.WAITS[wait]
        return sum(1 for e in self.pedal_events() if test(e))

    def pedal_time(self, wait, **fields):
        """When (pedal's clock, in s) the pedal first told an event that meets
        the wait named WAIT and has FIELDS; None if it never did."""
        test = pedal_events.WAITS[wait]
        for e in self.pedal_events():
            if test(e) and all(e.get(k) == v for k, v in fields.items()):
                return pedal_events.seconds(e)
        return None

    # The updater

    def updater_exit(self):
        return read_int(self.dir / "updater.exit")

    def time_of(self, name):
        return read_number(self.dir / name)

    def seconds_between(self, first, then):
        a, b = self.time_of(first), self.time_of(then)
        return None if a is None or b is None else b - a

    def duration(self):
        return self.seconds_between("updater.start", "updater.end")

    def record_ending(self):
        """What --autoupdate's record (updater.out) ends in: (its result line
        from "result: " on, None) where that is the record's last line and its
        only result line; else (None, what is wrong with its end)."""
        text = read_text(self.dir / "updater.out")
        if text is None:
            return None, "no updater.out"
        line, fault = record_result_line(text)
        return (None, fault) if line is None else (line[line.find(RESULT_MARK):], None)

    def usage(self, program="updater"):
        """{"userS", "systemS", "maxRssKiB"} of the updater (or amidi), or None."""
        text = read_text(self.dir / f"{program}.rusage.json")
        if text:
            return json.loads(text)
        # GNU time -v, from the bash harness.
        text = read_text(self.dir / f"{program}.time")
        if not text:
            return None
        fields = dict(
            (m.group(1), float(m.group(2)))
            for m in re.finditer(r"^\s*(.+?): ([\d.]+)\s*$", text, re.M)
        )
        try:
            return {
                "userS": fields["User time (seconds)"],
                "systemS": fields["System time (seconds)"],
                "maxRssKiB": fields["Maximum resident set size (kbytes)"],
            }
        except KeyError:
            return None

    def windows_cpu(self, name):
        """(user s, system s) from a control group's figures (updater.cpu, wine-services.*)."""
        text = read_text(self.dir / name)
        if not text or not text.split():
            return None
        user, system = text.split()[:2]
        return float(user), float(system)

    def rss_samples(self):
        """(seconds since the updater's start, KiB) from rss.txt."""
        return [(float(parts[0]), int(parts[1])) for parts in self._rss_lines() if len(parts) >= 2]

    def rss_huge_peak(self):
        """The most KiB rss.txt saw in transparent huge pages; None where it
        did not say (a kernel without them)."""
        huge = [int(parts[2]) for parts in self._rss_lines() if len(parts) >= 3 and parts[2].isdigit()]
        return max(huge) if huge else None

    def _rss_lines(self):
        return [line.split() for line in (read_text(self.dir / "rss.txt") or "").splitlines()]

    def window_answers(self):
        """What rova_window_answers wrote (window-answers.json), or None."""
        try:
            return json.loads((self.dir / "window-answers.json").read_text())
        except (OSError, ValueError):
            return None

    def updater_stacks(self, frames=5):
        """Where the threads of an updater that did not end in time were
        before the runner ended it (UPDATER_STACKS): (its path, the lines
        that say it in short: each process, each thread's line from /proc,
        and each thread of gdb's backtrace with its first FRAMES frames);
        None where the updater was not ended so."""
        path = self.dir / UPDATER_STACKS
        text = read_text(path)
        if text is None:
            return None
        lines, left = [], 0
        for line in text.splitlines():
            if line.startswith(("process ", "thread ", "gdb: ", "no process ")) or re.match(r"Thread \d+ ", line):
                lines.append(line)
                left = frames if line.startswith("Thread ") else 0
            elif left and line.startswith("#"):
                lines.append(f"  {line}")
                left -= 1
        return path, lines

    def has(self, name):
        return (self.dir / name).exists()

    def has_content(self, name):
        text = read_text(self.dir / name)
        return bool(text and text.strip())

    # The window, from its pictures (converted and read here, at full speed)

    def png(self, picture):
        xwd = self.dir / f"{picture}.xwd"
        png = self.dir / f"{picture}.png"
        if not xwd.exists() or xwd.stat().st_size == 0:
            return None
        if not png.exists() or png.stat().st_mtime < xwd.stat().st_mtime:
            if subprocess.run(["convert", f"xwd:{xwd}", f"png:{png}"], stderr=subprocess.DEVNULL).returncode != 0:
                return None
        return png

    def window_text(self, picture="final"):
        """The description, device and status lines of the picture as OCR
        reads them; None when there is no picture or no OCR."""
        txt = self.dir / f"{picture}.txt"
        png = self.png(picture)
        if png is None:
            return None
        if txt.exists() and txt.stat().st_mtime >= png.stat().st_mtime:
            return txt.read_text(errors="replace")
        text = ocr(png, read_layout(self.layout_path))
        if text is not None:
            txt.write_text(text)
        return text

    def pixel(self, picture, x, y):
        png = self.png(picture)
        if png is None:
            return None
        done = subprocess.run(
            ["convert", str(png), "-format", f"%[hex:p{{{x},{y}}}]", "info:"],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )
        return done.stdout.decode()[:6] if done.returncode == 0 else None


def ocr(png, layout):
    """OCR wants dark text on a light ground at a good size: the three lines,
    with a margin (the glyphs reach a little beyond the labels), enlarged,
    and inverted when the window is dark (as the updater's is)."""
    if shutil.which("tesseract") is None:
        return None
    dx, dy, dw, _ = layout["description"]
    _, sy, _, sh = layout["status"]
    crop = ["-crop", f"{dw + 10}x{sy + sh - dy + 5}+{dx - 5}+{dy - 3}", "+repage", "-colorspace", "Gray"]
    mean = subprocess.run(
        ["convert", str(png)] + crop + ["-format", "%[fx:mean]", "info:"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL
    ).stdout.decode()
    invert = ["-negate"] if mean and float(mean) < 0.5 else []
    image = subprocess.run(
        ["convert", str(png)] + crop + invert + ["-resize", "300%", "-normalize", "png:-"],
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
    ).stdout
    text = subprocess.run(
        ["tesseract", "stdin", "stdout", "--psm", "6"], input=image, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL
    ).stdout.decode(errors="replace")
    return "\n".join(line for line in text.splitlines() if line.strip()) + "\n"


class Run:
    """One run's folder: its manifest, its rows' results."""

    def __init__(self, folder):
        self.dir = Path(folder)
        text = read_text(self.dir / "manifest.json")
        self.manifest = json.loads(text) if text else None
        layout = self.dir / "view-layout.sh"
        self.layout = layout if layout.exists() else None
        schedule = self.dir / "product-schedule.sh"
        self.schedule = schedule if schedule.exists() else None

    def row(self, name):
        return RowResult(self.dir / name, self.layout, self.schedule)

    def rows(self):
        """The rows the run was made of: its manifest's, or (a bash harness
        folder) the row folders it holds."""
        if self.manifest is not None:
            return list(self.manifest["rows"])
        return sorted(p.name for p in self.dir.iterdir() if p.is_dir() and not p.name.startswith("."))

    def guests(self):
        """(name, folder, rows) for each guest of the run; one guest with
        the run folder itself for a run from before the rows were shared."""
        listed = (self.manifest or {}).get("guests")
        if not listed:
            return [("guest", self.dir, self.rows())]
        return [(g["name"], self.dir / g["name"], list(g["rows"])) for g in listed]

    def guest_folder(self, row):
        """The folder of the guest that ran ROW (its ports, its account)."""
        for _, folder, rows in self.guests():
            if row in rows:
                return folder
        return self.dir

    def guest_failure(self, row=None):
        """None when every guest (ROW's guest) ran its share to its end; else
        one line per guest that did not, naming its rows."""
        failures = []
        for name, folder, rows in self.guests():
            if row is not None and row not in rows:
                continue
            status = read_int(folder / "guest.exit")
            if status is None:
                failure = "the guest left no exit code"
            else:
                failure = guest_failure(status, folder) or (f"the guest session ended with {status}" if status else None)
            if failure:
                failures.append(f"{name} ({', '.join(rows)}): {failure}")
        return "\n".join(failures) or None

    def port_names(self, row=None):
        """The sequencer's ports at the start of ROW's guest (of the only guest without ROW)."""
        return port_names((self.guest_folder(row) if row else self.dir) / "ports.txt")
