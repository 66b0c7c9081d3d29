"""What an update costs beyond the pedal's own pace: the bench's runs and its
table, made by the same guest runner as the end-to-end rows.

    python3 tests/e2e/bench.py --build DIR --out DIR [--host-only | --guest-only] [--idle-seconds S] [--settle-seconds S]
    python3 tests/e2e/bench.py --out DIR --table

scripts/bench builds the programs and calls this. The runs are rows like the
end-to-end ones (tests/e2e/scenarios.py's types and steps), in two plans: the
guest's (a real ALSA sequencer, in one boot of the qemu guest where this
machine has none) and this machine's (on a display of its own, no MIDI
service). Each run leaves its folder in OUT/guest/ or OUT/host/; the table is
read from those folders alone (table.txt and bench.json in OUT), so --table
prints it again from the last run's results.

The runs:
  guest idle          updater, no option, no pedal: the window after the search
  guest empty-window  an empty JUCE window (rova_empty_window), same JUCE and
                      settings: JUCE's own idle cost, the baseline for idle
  guest auto          updater --autoupdate against the pedal (the auto pace)
  guest auto-headless the same with no DISPLAY: no window, no frame timer
  guest interactive   updater, the update button clicked (the interactive
                      pace); then the window showing the finished update, as
                      idle figures
  guest amidi-N       amidi -s -i N with the same image, through a VirMIDI
                      port, for each of the two paces
  host idle           updater, no option, no MIDI service: the window at rest
  host empty-window   as guest empty-window
  host pace           rova_pace_bench: the whole --autoupdate run in one
                      process on the real clock, the simulated pedal in-process

Columns: "in all" is the run's wall time; "erase to finish" what the pedal
saw against the fixed schedule (the build's erase wait + 538 gaps; amidi: 538
gaps from its first data message); CPU user and system and peak RSS from
wait4 on the program's end (the updater's; amidi's in its rows; the whole
bench process in "host pace", the pedal included); idle wakeups per second
and CPU while the window only waits (the voluntary context switches of all
its threads, from /proc); time from start to the first window; the data gaps
as the pedal received them.

Standard library only.
"""

import argparse
import datetime
import json
import shutil
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from checks import PACED_GAPS, nominal_schedule_s  # noqa: E402
from guests import Guest  # noqa: E402
from results import RowResult, guest_failure, read_text  # noqa: E402
from runs import boot_guests, git_commit, load_average, missing_from, run_here, write_plan  # noqa: E402
from scenarios import (  # noqa: E402
    AUTO, Pedal, Scenario, Updater, amidi, click_update, close_until_gone, sample_idle, sleep, wait_pedal, wait_window,
)
from schedule import read_schedule  # noqa: E402

IDLE_S = 20
# From the first window to the idle sample: the search over the ports
# present (none here; Midi Through and VirMIDI in the guest) ends well within
# it.
SETTLE_S = 15
# The guest's limit, boot included.
GUEST_TIMEOUT_S = 1500
# The guest's plan runs in one guest, the host's here: each a session of its own.
GUEST = "guest-1"
HOST = "here"

# The first window is looked for every 50 ms: the figure is a few hundred ms.
FIRST_WINDOW = wait_window(120, look_every_s=0.05)
# Every program the bench runs beside the pedal and the updater.
NEEDS = ("updater", "pedal", "empty_window", "pace_bench")


def bench(name, setup, **fields):
    return Scenario(name, setup, "figures only", ("bench",), **fields)


def idle_steps(idle_s, settle_s):
    return (FIRST_WINDOW, sleep(settle_s), sample_idle(idle_s), close_until_gone())


def guest_rows(schedule, idle_s=IDLE_S, settle_s=SETTLE_S):
    """The guest's runs, each with the pace it keeps (0: none)."""
    auto, interactive = schedule["auto_update_package_gap_ms"], schedule["package_gap_ms"]
    return [
        (bench("idle", "no option, no pedal", updater=Updater(limit_s=60), steps=idle_steps(idle_s, settle_s)), 0),
        (bench("empty-window", "rova_empty_window", updater=Updater(program="empty_window", limit_s=60),
               steps=idle_steps(idle_s, settle_s)), 0),
        (bench("auto", "`--autoupdate`, healthy pedal", pedal=Pedal(), updater=Updater(args=AUTO, limit_s=400),
               steps=(FIRST_WINDOW,)), auto),
        (bench("auto-headless", "`--autoupdate`, healthy pedal, no DISPLAY", pedal=Pedal(),
               updater=Updater(args=AUTO, display=False, limit_s=400)), auto),
        (bench("interactive", "no option; the update button clicked", pedal=Pedal(), updater=Updater(limit_s=60),
               steps=(FIRST_WINDOW, click_update(), wait_pedal("revision-answered", 400, needed=False),
                      # The verdict and the full bar are painted by now; from
                      # here the window only waits to be closed.
                      sleep(5), sample_idle(idle_s), close_until_gone())), interactive),
    ] + [
        (bench(f"amidi-{pace}", f"`amidi -s -i {pace}` through a VirMIDI port",
               pedal=Pedal(options=("--erase-ms", "1000")), steps=(amidi(pace),)), pace)
        for pace in sorted({auto, interactive})
    ]


def host_rows(schedule, idle_s=IDLE_S, settle_s=SETTLE_S):
    return [
        (bench("idle", "no option, no MIDI service", updater=Updater(limit_s=60),
               steps=idle_steps(idle_s, settle_s)), 0),
        (bench("empty-window", "rova_empty_window", updater=Updater(program="empty_window", limit_s=60),
               steps=idle_steps(idle_s, settle_s)), 0),
        # Its stdout is its JSON summary.
        (bench("pace", "rova_pace_bench", updater=Updater(program="pace_bench", stderr_apart=True, limit_s=300)),
         schedule["auto_update_package_gap_ms"]),
    ]


#------------------------------------------------------------------------------
# The table


def figures(where, name, folder, pace_ms, erase_wait_s):
    """One run's row of bench.json, from its folder (None where it has none)."""
    r = RowResult(folder)
    if not r.exists():
        return None
    program = "amidi" if name.startswith("amidi-") else "updater"
    if name == "pace":
        try:
            report = json.loads(read_text(folder / "updater.out") or "")
        except ValueError:
            report = {}
    else:
        report = r.report()
    wall = r.seconds_between("amidi.start", "amidi.end") if program == "amidi" else r.duration()
    send = None if program == "amidi" else report.get("eraseToFinishMs")
    transfer = report.get("transferMs")
    usage = r.usage(program) or {}
    window = r.seconds_between("updater.start", "window.at")
    schedule = ratio = transfer_ratio = None
    if pace_ms and transfer is not None:
        transfer_ratio = transfer / (PACED_GAPS * pace_ms)
    if pace_ms and send is not None:
        schedule = nominal_schedule_s(erase_wait_s, pace_ms)
        ratio = send / 1000 / schedule
    elif pace_ms and transfer is not None:
        # amidi sends no erase wait: its time is the transfer's.
        schedule, ratio, send = PACED_GAPS * pace_ms / 1000, transfer_ratio, transfer
    wakeups = idle_cpu = None
    idle = read_text(folder / "idle.json")
    if idle:
        idle = json.loads(idle)
        wakeups = idle["wakeups"] / idle["seconds"]
        idle_cpu = 100 * idle["cpuS"] / idle["seconds"]
    return {
        "where": where,
        "run": name,
        "paceMs": pace_ms or None,
        "wallSeconds": rounded(wall, 2),
        "eraseToFinishSeconds": rounded(None if send is None else send / 1000, 3),
        "scheduleSeconds": rounded(schedule, 1),
        "ratio": rounded(ratio, 5),
        "transferRatio": rounded(transfer_ratio, 5),
        "userSeconds": rounded(usage.get("userS"), 2),
        "systemSeconds": rounded(usage.get("systemS"), 2),
        "peakRssMiB": rounded(None if "maxRssKiB" not in usage else usage["maxRssKiB"] / 1024, 1),
        "idleWakeupsPerSecond": rounded(wakeups, 2),
        "idleCpuPercent": rounded(idle_cpu, 4),
        "firstWindowMs": None if window is None else int(window * 1000),
        "gapMinMs": report.get("gapMinMs"),
        "gapMedianMs": report.get("gapMedianMs"),
        "gapMaxMs": report.get("gapMaxMs"),
    }


def rounded(value, places):
    return None if value is None else round(value, places)


HEADER = (
    "| where | run         | in all s | erase to finish s (fixed) | ratio | transfer ratio | user s | sys s | RSS MiB "
    "| idle wakeups/s | idle CPU % | window ms | gaps min / median / max ms |\n"
    "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
)


def cell(value, form):
    return "-" if value is None else form % value


def table_line(f):
    send = "-"
    if f["eraseToFinishSeconds"] is not None:
        send = "%.2f (%s)" % (f["eraseToFinishSeconds"], cell(f["scheduleSeconds"], "%.1f"))
    gaps = "-"
    if f["gapMinMs"] is not None:
        gaps = "%d / %g / %d" % (f["gapMinMs"], f["gapMedianMs"], f["gapMaxMs"])
    return "| %-5s | %-11s | %7s | %15s | %6s | %8s | %5s | %5s | %5s | %8s | %8s | %6s | %-15s |" % (
        f["where"], f["run"], cell(f["wallSeconds"], "%.1f"), send, cell(f["ratio"], "%.4f"),
        cell(f["transferRatio"], "%.4f"), cell(f["userSeconds"], "%.2f"), cell(f["systemSeconds"], "%.2f"),
        cell(f["peakRssMiB"], "%.1f"), cell(f["idleWakeupsPerSecond"], "%.1f"), cell(f["idleCpuPercent"], "%.3f"),
        cell(f["firstWindowMs"], "%d"), gaps,
    )


def plan_rows(out, where):
    """(name, pace) of the runs the plan in OUT/WHERE made, in its order."""
    text = read_text(out / where / "plan.json")
    if not text:
        return []
    plan = json.loads(text)
    return [(row["name"], plan.get("paces", {}).get(row["name"], 0)) for row in plan["rows"]]


def table(out):
    """table.txt and bench.json in OUT, from its runs' folders; the table's text."""
    schedule_file = out / "product-schedule.sh"
    erase_wait_s = read_schedule(schedule_file)["erase_wait_ms"] / 1000 if schedule_file.exists() else None
    rows = []
    for where in ("guest", "host"):
        for name, pace in plan_rows(out, where):
            found = figures(where, name, out / where / name, pace, erase_wait_s)
            if found is not None:
                rows.append(found)
    text = "\n".join([HEADER] + [table_line(f) for f in rows]) + "\n"
    (out / "table.txt").write_text(text)
    commit = (git_commit() or "unknown")[:7]
    (out / "bench.json").write_text(json.dumps({
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
        "commit": commit,
        "load": (read_text(out / "load.txt") or "").strip(),
        "runs": rows,
    }, indent=2) + "\n")
    return text


#------------------------------------------------------------------------------
# The runs


def make_plan(out, where, rows, build, name):
    """OUT/WHERE's plan, its runs all in one session; that session's Guest."""
    guest = Guest(name, tuple(r.name for r, _ in rows), 0)
    write_plan(out / where, [r for r, _ in rows], build, [guest], paces={r.name: pace for r, pace in rows})
    return guest


def main(argv):
    parser = argparse.ArgumentParser(prog="bench.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, help="the build tree with the programs (not for --table)")
    parser.add_argument("--out", required=True, type=Path)
    which = parser.add_mutually_exclusive_group()
    which.add_argument("--host-only", action="store_true")
    which.add_argument("--guest-only", action="store_true")
    which.add_argument("--table", action="store_true")
    parser.add_argument("--idle-seconds", type=float, default=IDLE_S, help="how long an idle window is sampled")
    parser.add_argument("--settle-seconds", type=float, default=SETTLE_S,
                        help="from the first window to the idle sample")
    args = parser.parse_args(argv)
    out = args.out.resolve()
    if args.table:
        if not (out / "guest").is_dir() and not (out / "host").is_dir():
            print(f"bench: no runs in {out} (scripts/bench makes them)", file=sys.stderr)
            return 1
        print(table(out))
        print(f"bench: {out / 'bench.json'}; load average on this machine: {read_text(out / 'load.txt') or '-'}")
        return 0

    if args.build is None:
        parser.error("--build is needed to run")
    build = args.build.resolve()
    missing = missing_from(build, NEEDS)
    if missing:
        print(f"bench: {', '.join(missing)} missing under {build}", file=sys.stderr)
        return 1
    schedule = read_schedule(build / "product-schedule.sh")
    out.mkdir(parents=True, exist_ok=True)
    (out / "product-schedule.sh").write_bytes((build / "product-schedule.sh").read_bytes())
    load = f"before: {load_average()}"
    status = 0
    wheres = [w for w, skip in (("host", args.guest_only), ("guest", args.host_only)) if not skip]
    for where in wheres:
        shutil.rmtree(out / where, ignore_errors=True)
    if "host" in wheres:
        make_plan(out, "host", host_rows(schedule, args.idle_seconds, args.settle_seconds), build, HOST)
        print("bench: the runs on this machine", flush=True)
        run_here(out / "host", HOST)
    if "guest" in wheres:
        guest = make_plan(out, "guest", guest_rows(schedule, args.idle_seconds, args.settle_seconds), build, GUEST)
        print("bench: the runs in the guest", flush=True)
        codes = boot_guests(out / "guest", [guest], GUEST_TIMEOUT_S, label="bench")
        code = codes.get(GUEST)
        if code != 0:
            failure = guest_failure(code, out / "guest" / GUEST)
            print(f"bench: failed: {failure or f'the runs in the guest ended with exit code {code}'}; "
                  "rows without results are empty", file=sys.stderr)
            status = 1
    (out / "load.txt").write_text(f"{load}, after: {load_average()}\n")
    print()
    print(table(out))
    print(f"bench: {out / 'bench.json'}; load average on this machine: {(out / 'load.txt').read_text().strip()}")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
