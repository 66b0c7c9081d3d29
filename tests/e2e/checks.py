"""The verdict on one row, from its results: the row's expectations, then its
named checks, each a few lines over the pedal's JSON report, the updater's
exit file and record, the pictures and the times the run noted.

A Verdict collects every check of a row (so one failure does not hide the
next) and the figures printed with it; the row's test asserts at the end
that all of them held.
"""

import re
import sys
from pathlib import Path

# The bounds every system test holds the updater to (tests/app/app_harness.py).
sys.path.append(str(Path(__file__).resolve().parents[1] / "app"))
from app_harness import ENDS_WITHIN_S  # noqa: E402
from results import RowResult, port_names, read_text  # noqa: E402
from scenarios import DECOY_PEDAL_FOLDER, IMAGE_REVISION, PEDAL_NOT_FLASHED, SECOND_PEDAL_FOLDER, USB_BOOT_PORT  # noqa: E402


# The erase, 538 blocks, the finish.
IMAGE_MESSAGES = 540
BLOCKS = 538
# The updater's fixed schedule from the erase to the finish, which every
# ratio of a run is taken against: the erase wait (the build's schedule, see
# schedule.py), then one gap of the pace after each block.
PACED_GAPS = BLOCKS

# A gap shorter than this is a message that came early or a burst after a
# hold-up in delivery.
SHORT_GAP_MS = 50

TEAL = "2A657B"

# What the updater allows itself after the 200th data message: the other
# 338 data messages and the finish, 100 ms apart (sent into nothing), 1 s,
# then 30 reopen attempts 1 s apart, each trying the equally named port
# pairs left (Midi Through, four VirMIDI) for 300 ms and, none answering,
# all of them once more for 1.2 s (a slow pedal): 33.9 + 1 + 30 x 3.7 =
# 145.9 s, and half as much again for the emulated guest.
UNPLUG_LIMIT_S = 220


class Verdict:
    def __init__(self, name):
        self.name = name
        self.checks = []  # (description, passed)
        # The registered name of the check each of those came from; None for
        # the row's own expectations (exit codes, record).
        self.names = []
        self.checking = None
        self.lines = []

    def check(self, description, passed):
        self.checks.append((description, bool(passed)))
        self.names.append(self.checking)
        return bool(passed)

    def say(self, line):
        self.lines.append(line)

    def failed(self):
        return [d for d, ok in self.checks if not ok]

    def labelled(self):
        """(passed, the check's words and its registered name) for each check."""
        return [(ok, d if name is None else f"{d}  [{name}]") for name, (d, ok) in zip(self.names, self.checks)]

    def failures(self):
        """Every failed check, by its registered name and its words."""
        return [d for ok, d in self.labelled() if not ok]

    def text(self):
        out = [f"== {self.name}"]
        out += [f"  {'ok  ' if ok else 'FAIL'}  {d}" for ok, d in self.labelled()]
        out += [f"  {line}" for line in self.lines]
        return "\n".join(out)


def at_least(value, low):
    return value is not None and value >= low


def between(value, low, high):
    return value is not None and low <= value <= high


def fmt(value, form=".1f", none="?"):
    return none if value is None else format(value, form)


def gaps_ahead_of_pace(gaps, pace_ms):
    """How many data messages reached the pedal sooner than the pace allows.

    The pedal stamps a message when its input thread gets it, and in the
    guest that thread is now and then held up, after which the queued
    messages arrive back to back: such a burst follows one long gap, and the
    long gap and the burst together span about as many paces as they hold
    messages. Messages sent too soon show short gaps with no such hold-up
    before them. Half a pace is allowed for the delivery of the message
    before the hold-up. None when there are no gaps at all.
    """
    if not gaps:
        return None
    early = 0
    run = 0
    total = 0
    start = 0
    for i, gap in enumerate(gaps):
        if gap < SHORT_GAP_MS:
            if run == 0:
                start = i
            run += 1
            total += gap
            continue
        early += _early(gaps, start, run, total, pace_ms)
        run = total = 0
    return early + _early(gaps, start, run, total, pace_ms)


def _early(gaps, start, run, total, pace_ms):
    if run == 0:
        return 0
    if start == 0 or gaps[start - 1] + total < (run + 1) * pace_ms - pace_ms / 2:
        return run
    return 0


def rss_growth_after(samples, seconds):
    """KiB the memory rose from its first sample at or after SECONDS to the
    highest after it; None without such a sample."""
    later = [kib for t, kib in samples if t >= seconds]
    return max(later) - later[0] if later else None


def longest_silence(answers, start, end, low=None, high=None):
    """The longest stretch without an answer within LOW..HIGH (the whole of
    START..END by default): between two answers, or from START to the first
    or from the last to END, cut to the span. (seconds, from, to); None for
    an empty span."""
    low = start if low is None else max(low, start)
    high = end if high is None else min(high, end)
    if high <= low:
        return None
    points = [start] + sorted(answers) + [end]
    best = (0.0, low, low)
    for a, b in zip(points, points[1:]):
        a, b = max(a, low), min(b, high)
        if b - a > best[0]:
            best = (b - a, a, b)
    return best


# The steps of a row, by the marks its runner wrote, that the window's
# silences are told apart by.
WINDOW_PHASES = (
    ("updater.start", "start-up"),
    ("pedal.start", "pedal plugged in"),
    ("clicked.1", "transfer"),
    ("finish.at", "reconnect"),
    ("close.at", "close"),
)

WINDOW_SILENCE_LIMIT_S = 1.0

# A stretch the machine accounts for less than this part of is the window's
# own: the control answered and the scheduler woke on time meanwhile.
MACHINE_PART_NOTED = 0.1


def silences(answers, start, end, longer_than):
    """Every stretch without an answer longer than LONGER_THAN s, counted as
    longest_silence counts them: (seconds, from, to), in order."""
    points = [start] + sorted(answers) + [end]
    return [(b - a, a, b) for a, b in zip(points, points[1:]) if b - a > longer_than]


def machine_share(answers, low, high):
    """What of the window's stretch LOW..HIGH the machine accounts for, from
    the controls rova_window_answers ran beside it (window-answers.json):
    (share s, the control's longest silence within the stretch, the most a
    wake-up came late within it); None from a probe without the control.

    The control waits its period after each answer before it asks again, so
    only what its silence lasted beyond that period counts as the server's
    or the machine's stall; a wake-up's lateness counts as far as it lay
    within the stretch. The share is the larger of the two, never their sum
    (a paused guest holds up both at once), and never more than one stall:
    what is left is the window's own."""
    control = answers.get("control")
    if not control:
        return None
    quiet = longest_silence(control["answeredAt"], answers["startedAt"], answers["endedAt"], low, high)
    quiet_s = quiet[0] if quiet else 0.0
    late_s = 0.0
    for woke, late in (answers.get("wakes") or {}).get("late", []):
        late_s = max(late_s, min(woke, high) - max(woke - late, low))
    share = max(quiet_s - control["periodMs"] / 1000, late_s, 0.0)
    return min(share, high - low), quiet_s, late_s


def own_silence(stretch, share):
    """The window's own part of a stretch: all of it without a control."""
    return stretch[0] if share is None else stretch[0] - share[0]


def describe_silence(stretch, share):
    if share is None:
        return f"{stretch[0]:.3f} s (no control in window-answers.json: judged whole)"
    part, quiet, late = share
    return (
        f"{stretch[0]:.3f} s, of which the machine {part:.3f} s (control silent {quiet:.3f} s, "
        f"a wake {late:.3f} s late): the updater's own {own_silence(stretch, share):.3f} s"
    )


def silence_class(stretch, share, limit):
    if share is None:
        return "not told apart (the control is missing)"
    if share[0] < MACHINE_PART_NOTED * stretch[0]:
        return "the updater's own"
    return "the machine's" if own_silence(stretch, share) < limit else "partly the machine's"


def window_answer_figures(v, r):
    """The window's longest silence, in all and per phase, with the controls
    beside it, and every stretch longer than the limit classed as the
    updater's own or the machine's. (answers, the longest stretch, [(stretch,
    share)] for every stretch over the limit in order, or for the longest
    alone when none is); None without a record of the window's answers."""
    answers = r.window_answers()
    if answers is None:
        v.say("no window-answers.json: the window's round trips were not timed")
        return None
    start, end = answers["startedAt"], answers["endedAt"]
    times = answers["answeredAt"]
    whole = longest_silence(times, start, end)
    began = r.time_of("updater.start") or start
    v.say(
        f"window: {answers['answers']} answers of {answers['positionsSent']} positions in {end - start:.1f} s "
        f"(ended by {answers['endedBy']}); longest without an answer {whole[0]:.3f} s, "
        f"{whole[1] - began:.1f} to {whole[2] - began:.1f} s after the updater's start"
    )
    control, wakes = answers.get("control"), answers.get("wakes")
    if control:
        v.say(
            f"control (the same server, a connection of its own): {control['answers']} answers; longest without "
            f"an answer {control['longestWithoutAnswerS']:.3f} s, {control['longestFrom'] - began:.1f} to "
            f"{control['longestTo'] - began:.1f} s after the updater's start"
        )
    else:
        v.say("no control in window-answers.json (a probe without one): the window's silences are judged whole")
    if wakes:
        v.say(
            f"wake-ups every {wakes['periodMs']:.0f} ms: {wakes['count']}, the latest {wakes['longestLateS']:.3f} s late, "
            f"{wakes['longestLateAt'] - began:.1f} s after the updater's start"
        )
    marks = [(r.time_of(name), label) for name, label in WINDOW_PHASES if r.has(name)]
    marks = sorted(m for m in marks if m[0] is not None)
    for (at, label), following in zip(marks, marks[1:] + [(end, None)]):
        phase = longest_silence(times, start, end, at, following[0])
        if phase is not None:
            v.say(f"  {label}: longest without an answer {phase[0]:.3f} s")
    over = silences(times, start, end, WINDOW_SILENCE_LIMIT_S)
    judged = [(s, machine_share(answers, s[1], s[2])) for s in over or [whole]]
    for stretch, share in judged if over else []:
        v.say(
            f"  window silent {stretch[1] - began:.1f} to {stretch[2] - began:.1f} s after the updater's start "
            f"({silence_class(stretch, share, WINDOW_SILENCE_LIMIT_S)}): {describe_silence(stretch, share)}"
        )
    return answers, whole, judged


def updater_stacks_figures(v, r):
    """Where the threads of an updater that had to be ended were just before
    (the first run's too), in short, with the file that has it all."""
    for result in ([r.first_run()] if r.has_first_run() else []) + [r]:
        found = result.updater_stacks()
        if found:
            path, lines = found
            v.say(f"the updater did not end in time; where its threads were before it was ended ({path}):")
            v.lines += [f"      {line}" for line in lines]


def nominal_schedule_s(erase_wait_s, pace_ms):
    return erase_wait_s + PACED_GAPS * pace_ms / 1000


#------------------------------------------------------------------------------
# Named checks: name -> function(verdict, result, context, argument).

CHECKS = {}


def named(name):
    def register(function):
        CHECKS[name] = function
        return function

    return register


@named("other-pairs-listed")
def check_other_pairs_listed(v, r, ctx, arg):
    ports = ctx.run.port_names(ctx.scenario.name)
    through = "Midi Through Port-0" in ports
    virmidi = [p for p in ports if p.startswith("VirMIDI ")]
    v.check(
        f"Midi Through and VirMIDI pairs were there to be tried ({'' if through else 'no '}Midi Through, "
        f"{len(virmidi)} VirMIDI)",
        through and len(virmidi) > 0,
    )


@named("identify-asked")
def check_identify_asked(v, r, ctx, arg):
    v.check("the pedal was asked to identify", at_least(r.pedal("identifyRequests"), 1))


@named("identify-answered")
def check_identify_answered(v, r, ctx, arg):
    # The pedal's report counts only the requests; its events say which it answered.
    answered = r.pedal_count("identified")
    v.check(
        f"the pedal was found (identify answered: {answered} of {fmt(r.pedal('identifyRequests'), 'd')} requests)",
        answered >= 1,
    )


@named("identify-asked-twice")
def check_identify_asked_twice(v, r, ctx, arg):
    v.check("identify was asked before and after the restart", at_least(r.pedal("identifyRequests"), 2))


@named("nothing-sent")
def check_nothing_sent(v, r, ctx, arg):
    v.check("nothing of the image was sent", r.pedal("imageMessages") == 0)


def second_pedal(r):
    """The row's second pedal: its files in the row's folder, read as the first one's."""
    return RowResult(r.dir / SECOND_PEDAL_FOLDER)


@named("both-pedals-asked")
def check_both_pedals_asked(v, r, ctx, arg):
    # Both pairs were asked, so the refusal is about the two answers, not a
    # pair the search never reached.
    asked = (r.pedal("identifyRequests"), second_pedal(r).pedal("identifyRequests"))
    v.check(f"both pedals were asked to identify ({'/'.join(map(str, asked))})", all(at_least(n, 1) for n in asked))


@named("decoys-asked-sent-nothing")
def check_decoys_asked_sent_nothing(v, r, ctx, arg):
    # With every input paired to every output of its name, the one answer
    # marked all ten pairs, and the image went to the first decoy's output.
    decoys = []
    k = 1
    while (r.dir / DECOY_PEDAL_FOLDER.format(k)).is_dir():
        decoys.append(RowResult(r.dir / DECOY_PEDAL_FOLDER.format(k)))
        k += 1
    asked = [d.pedal("identifyRequests") for d in decoys]
    sent = [d.pedal("imageMessages") for d in decoys]
    v.check(f"{len(decoys)} decoys beside the pedal (9)", len(decoys) == 9)
    v.check(f"every decoy was asked to identify ({'/'.join(map(str, asked))})", bool(decoys) and all(at_least(n, 1) for n in asked))
    v.check(f"no decoy got an erase or a data message ({'/'.join(map(str, sent))})", bool(decoys) and all(n == 0 for n in sent))


@named("nothing-sent-to-either")
def check_nothing_sent_to_either(v, r, ctx, arg):
    # imageMessages counts the erase, the data messages and the finish.
    other = second_pedal(r)
    sent = (r.pedal("imageMessages"), other.pedal("imageMessages"))
    v.check(f"neither pedal got an erase or a data message ({'/'.join(map(str, sent))})", sent == (0, 0))
    v.check(
        f"the second pedal was not flashed (exit {other.pedal_exit()}, {other.pedal('result')})",
        other.pedal_exit() == PEDAL_NOT_FLASHED and other.pedal("flashed") is False,
    )
    v.say(
        f"second pedal: exit {other.pedal_exit()}, {other.pedal('result')}, identify requests "
        f"{other.pedal('identifyRequests')}, revision requests {other.pedal('revisionRequests')}"
    )


@named("only-the-erase-sent")
def check_only_the_erase_sent(v, r, ctx, arg):
    v.check("nothing but the erase was sent", r.pedal("imageMessages") == 1)


@named("whole-image-sent")
def check_whole_image_sent(v, r, ctx, arg):
    v.check(f"all {IMAGE_MESSAGES} image messages were sent", r.pedal("imageMessages") == IMAGE_MESSAGES)


@named("transfer-under-way")
def check_transfer_under_way(v, r, ctx, arg):
    v.check("the transfer was under way (300 or more data messages)", at_least(r.pedal("imageMessages"), 301))


@named("arrived-intact")
def check_arrived_intact(v, r, ctx, arg):
    # A transfer broken off on purpose: what reached the pedal until then
    # must be what a whole flash would have delivered so far.
    counts = tuple(r.pedal(k) for k in ("dataMessages", "blocksAccepted", "sequenceErrors", "checksumErrors", "lost"))
    v.check(
        "the first 100 or more data messages arrived, every one accepted, no sequence or checksum errors, "
        f"nothing lost ({'/'.join(map(str, counts))})",
        at_least(counts[0], 100) and counts[1] == counts[0] and counts[2:] == (0, 0, 0),
    )


@named("waited")
def check_waited(v, r, ctx, arg):
    v.check("the updater was still waiting 15 s after finding the pedal", r.has_content("waited"))


def says(v, r, picture, words):
    text = r.window_text(picture)
    v.check(
        f'the window said "{words}" ({picture}.png, as read by OCR)',
        text is not None and words.lower() in text.lower(),
    )


@named("window-says")
def check_window_says(v, r, ctx, arg):
    says(v, r, "final", arg)


@named("window-says-before")
def check_window_says_before(v, r, ctx, arg):
    says(v, r, "before", arg)


@named("device-line-names-pedal")
def check_device_line_names_pedal(v, r, ctx, arg):
    lines = (r.window_text("erasing") or "").splitlines()
    device = next((line for line in lines if "device" in line.lower()), "")
    v.check(
        f"the window's device line showed the pedal's port (OCR of erasing.png: {device})",
        any(re.search(r"device:.*rova38 boot", line, re.I) for line in lines),
    )


@named("flashed-intact")
def check_flashed_intact(v, r, ctx, arg):
    v.check(
        f"pedal flashed with {IMAGE_REVISION} and received the image file exactly",
        r.pedal("flashed") is True and r.pedal("revision") == IMAGE_REVISION and r.pedal("imageMatches") is True,
    )
    counts = tuple(r.pedal(k) for k in ("imageMessages", "blocksAccepted", "sequenceErrors", "checksumErrors", "lost"))
    v.check(
        f"{IMAGE_MESSAGES} image messages, {BLOCKS} blocks accepted, no sequence or checksum errors, nothing lost "
        f"({'/'.join(map(str, counts))})",
        counts == (IMAGE_MESSAGES, BLOCKS, 0, 0, 0),
    )


def paced(v, r, pace_ms):
    median = r.pedal("gapMedianMs")
    v.check(
        f"median data gap {median} ms within 5 % of {pace_ms} ms",
        between(median, pace_ms * 0.95, pace_ms * 1.05),
    )
    early = gaps_ahead_of_pace(r.data_gaps(), pace_ms)
    v.check(
        "no data message ahead of the pace (gaps below 50 ms, allowed only right after a hold-up in delivery: "
        f"{r.pedal('gapsBelow50Ms')}; min {r.pedal('gapMinMs')}, max {r.pedal('gapMaxMs')} ms; "
        f"ahead: {fmt(early, 'd')})",
        early == 0,
    )


@named("paced-100")
def check_paced_100(v, r, ctx, arg):
    paced(v, r, 100)


@named("paced-125")
def check_paced_125(v, r, ctx, arg):
    paced(v, r, 125)


@named("clicked-once")
def check_clicked_once(v, r, ctx, arg):
    v.check("the update button was clicked once (enabled by the first click)", r.has("clicked.1") and not r.has("clicked.2"))


@named("bar-full-teal")
def check_bar_full_teal(v, r, ctx, arg):
    # Points along the whole bar, near its top and bottom edges and clear of
    # the percentage text in its middle.
    x0, y0, w, h = ctx.layout()["progress_bar"]
    colours = []
    for i, fraction in enumerate((2, 15, 28, 72, 85, 98)):
        x = x0 + w * fraction // 100
        y = y0 + 5 if i % 2 == 0 else y0 + h - 7
        colours.append(r.pixel("final", x, y))
    v.check(
        f"the progress bar is full teal ({TEAL}) at the end ({', '.join(str(c) for c in colours)})",
        all(c is not None and c.upper() == TEAL for c in colours),
    )


@named("revision-asked")
def check_revision_asked(v, r, ctx, arg):
    v.check(f"the revision was asked for ({fmt(r.pedal('revisionRequests'), 'd')} requests)",
            at_least(r.pedal("revisionRequests"), 1))


@named("revision-asked-again")
def check_revision_asked_again(v, r, ctx, arg):
    v.check(f"the revision was asked again after the mismatch ({fmt(r.pedal('revisionRequests'), 'd')} requests)",
            at_least(r.pedal("revisionRequests"), 2))


@named("revision-asked-after-restart")
def check_revision_asked_after_restart(v, r, ctx, arg):
    v.check("the pedal was asked for its revision after its restart", at_least(r.pedal("revisionRequests"), 1))


def second_pedal_untouched(v, r):
    other = second_pedal(r)
    v.check(f"the second pedal came up during the run ({other.pedal('identifyRequests')} identify requests)",
            other.pedal("identifyRequests") is not None)
    v.check(f"the second pedal was never asked for its revision ({other.pedal('revisionRequests')})",
            other.pedal("revisionRequests") == 0)
    v.check(f"the second pedal got no erase or data message ({other.pedal('imageMessages')})", other.pedal("imageMessages") == 0)


@named("second-pedal-left-alone")
def check_second_pedal_left_alone(v, r, ctx, arg):
    # On a socket of its own, it is never the flashed pedal, back or not.
    second_pedal_untouched(v, r)


@named("second-pedal-never-taken")
def check_second_pedal_never_taken(v, r, ctx, arg):
    # Plugged in while the flashed pedal was still there, or on a socket of
    # its own: after the restart it is never asked in that one's place.
    second_pedal_untouched(v, r)
    v.check("the flashed pedal's ports never came back (no revision request)", r.pedal("revisionRequests") == 0)


@named("says-why-on-stderr")
def check_says_why_on_stderr(v, r, ctx, arg):
    # The record's reason, as a sentence for the person at the machine.
    ending, fault = r.record_ending()
    reason = (ending or "").partition("failure: ")[2]
    said = reason[:1].upper() + reason[1:]
    lines = (read_text(r.dir / "updater.err") or "").splitlines()
    v.check(f"stderr says {said!r} ({fault or 'from the record'}; stderr: {lines[-3:]})", bool(reason) and said in lines)


@named("signalled-while-running")
def check_signalled_while_running(v, r, ctx, arg):
    took = r.seconds_between("signal.sent", "updater.end")
    v.check(f"the signal reached the updater while it still ran: it ended {fmt(took, '.3f')} s later",
            took is not None and took >= 0)


@named("never-came-back")
def check_never_came_back(v, r, ctx, arg):
    v.check("the pedal's ports never came back (no revision request)", r.pedal("revisionRequests") == 0)


@named("gone-within-3-s")
def check_gone_within_3_s(v, r, ctx, arg):
    took = r.seconds_between("ended.at", "updater.end")
    what = "SIGTERM" if r.has("ended.at") and not r.has("close.at") else "close request"
    v.check(f"the updater was gone {fmt(took, '.2f')} s after the {what} ({ENDS_WITHIN_S} s at most)",
            between(took, 0, ENDS_WITHIN_S))


@named("gone-within-3-s-of-the-display")
def check_gone_within_3_s_of_the_display(v, r, ctx, arg):
    took = r.seconds_between("display-killed.at", "updater.end")
    v.check(f"the updater was gone {fmt(took, '.2f')} s after its X server was killed ({ENDS_WITHIN_S} s at most)",
            between(took, 0, ENDS_WITHIN_S))


@named("gone-within-10-s-of-the-stall")
def check_gone_within_10_s_of_the_stall(v, r, ctx, arg):
    took = r.seconds_between("display-stopped.at", "updater.end")
    v.check(f"the updater was gone {fmt(took, '.2f')} s after its X server stopped answering (10 s at most)",
            between(took, 0, 10))


@named("figures-window-answers")
def check_figures_window_answers(v, r, ctx, arg):
    window_answer_figures(v, r)


@named("window-answered-throughout")
def check_window_answered_throughout(v, r, ctx, arg):
    found = window_answer_figures(v, r)
    if found is None:
        v.check("the window's round trips were timed", False)
        return
    # Judged net of the machine's share, against the same limit: the stretch
    # whose own part is the longest decides.
    answers, whole, judged = found
    stretch, share = max(judged, key=lambda j: own_silence(*j))
    v.check(
        f"the window answered throughout, to its end: never {WINDOW_SILENCE_LIMIT_S:.0f} s without an answer of "
        f"its own (its longest: {describe_silence(stretch, share)}; ended by {answers['endedBy']})",
        answers["endedBy"] == "window-gone" and answers["answers"] > 0
        and own_silence(stretch, share) < WINDOW_SILENCE_LIMIT_S,
    )


@named("stopped-within-3-s")
def check_stopped_within_3_s(v, r, ctx, arg):
    shown = r.seconds_between("ended.at", "question.at")
    gone = r.seconds_between("answered.at", "updater.end")
    if shown is None:
        took = r.seconds_between("ended.at", "updater.end")
        v.check(
            f"the close brought up its question within 3 s (none came; the updater was gone {fmt(took, '.2f')} s "
            "after the close request)",
            False,
        )
        return
    v.check(f"the close brought up its question within 3 s ({shown:.2f} s)", between(shown, 0, 3))
    v.check(f'the updater was gone {fmt(gone, ".2f")} s after "Stop and close" ({ENDS_WITHIN_S} s at most)',
            between(gone, 0, ENDS_WITHIN_S))


@named("figures-close")
def check_figures_close(v, r, ctx, arg):
    if r.has("close.at"):
        v.say(
            f"close request: wmctrl took {fmt(r.seconds_between('close.at', 'ended.at'), '.2f')} s; "
            f"gone {fmt(r.seconds_between('close.at', 'updater.end'), '.2f')} s after wmctrl started"
        )


@named("no-window")
def check_no_window(v, r, ctx, arg):
    # The runner's look writes window.id, empty when it found none: without
    # the file nobody looked.
    v.check("no window was shown (looked for, none found)", r.has("window.id") and not r.has_content("window.id"))


@named("window-shown")
def check_window_shown(v, r, ctx, arg):
    v.check("the window was shown", r.has_content("window.id"))


@named("chattered")
def check_chattered(v, r, ctx, arg):
    unasked = r.pedal("unaskedReplies")
    v.check(f"the pedal chattered throughout ({unasked} unasked replies; 10000 or more)", at_least(unasked, 10000))


@named("memory-flat")
def check_memory_flat(v, r, ctx, arg):
    # Where a flood could pile up, memory would climb with the replies, about
    # 200 a second: from the window's first 30 s on (start-up, fonts and the
    # first pictures done) it must stay flat.
    # The updater runs without transparent huge pages (rova_run_measured):
    # the kernel's folding of a 2 MiB range would show as a 2 MiB rise here.
    growth = rss_growth_after(r.rss_samples(), 30)
    huge = r.rss_huge_peak()
    v.check(
        f"memory flat while the pedal chattered: RSS rose {fmt(growth, 'd')} KiB after the first 30 s (1 MiB allowed;"
        f" in huge pages at most {fmt(huge, 'd')} KiB)",
        growth is not None and growth <= 1024,
    )


@named("peak-rss-as-auto")
def check_peak_rss_as_auto(v, r, ctx, arg):
    # The peak alone varies between identical runs by a few MiB (the window's
    # pictures, the allocator's arenas: 13.0 to 15.3 MiB for rows without a
    # flood), so it is held to auto's of the same run with room for that.
    mine = (r.usage() or {}).get("maxRssKiB")
    if not ctx.in_run("auto"):
        v.check("peak RSS as in auto: no auto row with results in this run to hold it to (run auto with it)", False)
        return
    auto = (ctx.other("auto").usage() or {}).get("maxRssKiB")
    if auto is None:
        v.check("peak RSS as in auto: auto's peak RSS was not measured", False)
        return
    v.check(
        f"peak RSS {fmt(mine, '.0f')} KiB as in auto ({auto:.0f} KiB; 6 MiB allowed)",
        mine is not None and mine <= auto + 6144,
    )


@named("usb-ports-seen")
def check_usb_ports_seen(v, r, ctx, arg):
    ports = port_names(r.dir / "ports.txt")
    v.check('the updater met the USB audio driver\'s "Rova38 boot MIDI 1" next to the gadget\'s own "f_midi"', "f_midi" in ports)
    v.check(f'... and the port "{USB_BOOT_PORT}"', USB_BOOT_PORT in ports)


@named("usb-back-as-rova38")
def check_usb_back_as_rova38(v, r, ctx, arg):
    if r.has("ports-end.txt"):
        back = "Rova38 MIDI 1" in port_names(r.dir / "ports-end.txt")
    else:
        # A bash harness folder: only the pedal's own event says so.
        back = r.pedal_time("ports-up", name="Rova38", usb=True) is not None
    v.check('after flashing the gadget was bound again as "Rova38" (the host\'s "Rova38 MIDI 1")', back)


@named("gone-within-unplug-limit")
def check_gone_within_unplug_limit(v, r, ctx, arg):
    # In a row that runs the updater again, the run that was unplugged is the first.
    run = r.first_run() if r.has_first_run() else r
    took = run.seconds_between("unplugged.at", "updater.end")
    v.check(
        f"the updater was gone {fmt(took)} s after the unplug, within its own limit of {UNPLUG_LIMIT_S} s",
        between(took, 0, UNPLUG_LIMIT_S),
    )


@named("first-run-exit")
def check_first_run_exit(v, r, ctx, arg):
    got = r.first_run().updater_exit()
    v.check(f"the first updater's exit code {arg} ({fmt(got, 'd')})", got == arg)


@named("first-run-record")
def check_first_run_record(v, r, ctx, arg):
    got, fault = r.first_run().record_ending()
    v.check(f'the first updater\'s record ends in "{arg}" ({got or fault})', got == arg)


@named("first-window-says")
def check_first_window_says(v, r, ctx, arg):
    says(v, r.first_run(), "failed", arg)


@named("cut-off-then-flashed")
def check_cut_off_then_flashed(v, r, ctx, arg):
    # The first attempt took at least ARG data messages (exactly ARG where
    # the cable came out after it: nothing is taken until it is back), never
    # all of them; the second, a new erase and the whole image, flashed.
    attempts = r.pedal("attemptList") or []
    first = attempts[0] if attempts else {}
    second = attempts[1] if len(attempts) > 1 else {}
    taken = first.get("dataMessages")
    exact = "--unplug-after" in (ctx.scenario.pedal.options if ctx.scenario.pedal else ())
    v.check(
        f"two attempts ({len(attempts)}); the first cut off ({first.get('ending')}) after "
        f"{'exactly' if exact else 'at least'} {arg} of {BLOCKS} data messages ({fmt(taken, 'd')}), not flashed",
        len(attempts) == 2
        and first.get("flashed") is False
        and taken is not None
        and (taken == arg if exact else arg <= taken < BLOCKS),
    )
    counts = tuple(second.get(k) for k in ("imageMessages", "blocksAccepted"))
    v.check(
        f"the second attempt flashed {IMAGE_REVISION} from {IMAGE_MESSAGES} image messages, {BLOCKS} blocks accepted, "
        f"exactly the image file ({'/'.join(map(str, counts))}, {second.get('revision')}, {second.get('imageMatches')})",
        second.get("flashed") is True
        and second.get("revision") == IMAGE_REVISION
        and counts == (IMAGE_MESSAGES, BLOCKS)
        and second.get("imageMatches") is True,
    )
    errors = tuple(r.pedal(k) for k in ("sequenceErrors", "checksumErrors", "lost"))
    v.check(f"no sequence or checksum errors, nothing lost in either ({'/'.join(map(str, errors))})", errors == (0, 0, 0))
    v.check(
        f"the pedal ended flashed with {IMAGE_REVISION} ({r.pedal('revision')})",
        r.pedal("flashed") is True and r.pedal("revision") == IMAGE_REVISION,
    )


#------------------------------------------------------------------------------
# Figures: what each run printed, no verdict.


def schedule_figures(v, r, pace_ms):
    """The run's time against the updater's fixed schedule, where it ran to the finish."""
    send = r.pedal("eraseToFinishMs")
    reconnect = r.pedal("finishToRevisionRequestMs")
    total = r.duration()
    schedule = r.schedule()
    if schedule is None:
        v.say("no product-schedule.sh: the run's time is not set against the updater's schedule")
        return
    erase_wait_s = schedule["erase_wait_ms"] / 1000
    fixed = nominal_schedule_s(erase_wait_s, pace_ms)
    if send is not None and total is not None and reconnect is not None:
        v.say(
            f"run: {total:.1f} s in all; erase to finish {send / 1000:.2f} s against a fixed {fixed:.1f} s "
            f"({erase_wait_s:g} s + {PACED_GAPS} x {pace_ms} ms): ratio {send / 1000 / fixed:.3f};"
        )
        v.say(
            f"     finish to the revision request {reconnect / 1000:.1f} s (restart and port search); "
            f"start-up and exit {total - send / 1000 - reconnect / 1000:.1f} s"
        )


def run_figures(v, r, pace_ms):
    schedule_figures(v, r, pace_ms)
    usage = r.usage() or {}
    if usage:
        user, system = usage["userS"], usage["systemS"]
        v.say(
            f"updater: CPU {user + system:.1f} s (user {user:.1f}, system {system:.1f}) in the guest; "
            f"peak RSS {usage['maxRssKiB'] / 1024:.1f} MiB"
        )


@named("figures-run")
def check_figures_run(v, r, ctx, arg):
    run_figures(v, r, 125 if "paced-125" in ctx.scenario.checks else 100)


@named("figures-windows")
def check_figures_windows(v, r, ctx, arg):
    # Its CPU is that of its control group (the updater, and Wine's start.exe
    # around it) plus what Wine's wineserver and services used meanwhile;
    # memory is the updater's own peak.
    schedule_figures(v, r, 100)
    own = r.windows_cpu("updater.cpu")
    before, after = r.windows_cpu("wine-services.before"), r.windows_cpu("wine-services.after")
    hwm = r.time_of("updater.hwm")
    if own is None:
        v.say("updater under Wine: CPU not measured (no control groups in the guest)")
        return
    services = sum(after) - sum(before) if before and after else None
    v.say(
        f"updater under Wine: CPU {sum(own):.1f} s (user {own[0]:.1f}, system {own[1]:.1f}), "
        f"wineserver and services meanwhile {fmt(services)} s; peak RSS {fmt(hwm / 1024 if hwm else None)} MiB"
    )


@named("figures-startup")
def check_figures_startup(v, r, ctx, arg):
    # From the updater's start to the first identify request at the pedal:
    # the pedal's clock counts from its start, dated by pedal.up.
    up = r.time_of("pedal.up")
    started = r.time_of("updater.start")
    t_up = r.pedal_time("ports-up")
    t_id = r.pedal_time("identify")
    if None not in (up, started, t_up, t_id):
        v.say(f"start-up: {up - t_up + t_id - started:.1f} s from the updater's start to the first identify request at the pedal")


@named("figures-gaps")
def check_figures_gaps(v, r, ctx, arg):
    p = r.pedal
    v.say(
        f"pedal's view: {p('gaps')} data gaps, min {p('gapMinMs')} ms, median {p('gapMedianMs')} ms, "
        f"max {p('gapMaxMs')} ms; first data to finish {p('transferMs')} ms"
    )


@named("figures-amidi")
def check_figures_amidi(v, r, ctx, arg):
    usage = r.usage("amidi") or {}
    took = r.seconds_between("amidi.start", "amidi.end")
    transfer = r.pedal("transferMs")
    cpu = usage.get("userS", 0) + usage.get("systemS", 0) if usage else None
    v.say(
        f"amidi: 539 messages in {fmt(took)} s (pedal: first data to finish "
        f"{fmt(transfer / 1000 if transfer is not None else None, '.2f')} s); CPU {fmt(cpu, '.2f')} s"
    )


@named("figures-late-pedal")
def check_figures_late_pedal(v, r, ctx, arg):
    after = r.seconds_between("updater.start", "pedal.start")
    up = r.pedal_time("ports-up")
    answered = r.pedal_time("identified")
    if after is None or up is None or answered is None:
        return
    v.say(
        f"pedal started {after:.1f} s after the updater; its ports up to its identify answer "
        f"{answered - up:.2f} s (pedal clock),"
    )
    v.say(
        f"so the button was enabled {answered - up + 0.3:.2f} s after the ports appeared "
        "(the answer plus the 0.3 s identify wait)"
    )


@named("reader-gone")
def check_reader_gone(v, r, ctx, lines):
    # The updater's stdout went into a reader that took LINES lines and
    # closed its end of the pipe.
    taken = (read_text(r.dir / "reader.out") or "").splitlines()
    v.check(f"the reader had the record's first {lines} lines ({len(taken)})", len(taken) == lines)
    gone, ended = r.time_of("reader.closed"), r.time_of("updater.end")
    v.check("the reader went before the updater ended", None not in (gone, ended) and gone < ended)
    last = taken[-1] if taken else "nothing"
    v.say(f"reader gone after {last!r}; the updater ended {fmt(None if None in (gone, ended) else ended - gone)} s later")


#------------------------------------------------------------------------------
# The whole row


def judge(scenario, result, context):
    """Every check of the row SCENARIO on RESULT; returns the Verdict."""
    v = Verdict(f"{scenario.name}: {scenario.description}")
    if not result.ran_to_its_end(needs_updater=scenario.updater is not None):
        why = result.broke_off() or context.run.guest_failure(scenario.name) or "no results"
        v.check(f"{scenario.name} ran to its end ({why.strip().splitlines()[-1]})", False)
        return v
    e = scenario.expect
    if e.exit is not None:
        v.check(f"updater exit code {e.exit}", result.updater_exit() == e.exit)
    if e.pedal_exit is not None:
        v.check(f"pedal exit code {e.pedal_exit}", result.pedal_exit() == e.pedal_exit)
    if e.record is not None:
        got, fault = result.record_ending()
        v.check(f'its record ends in "{e.record}" ({got or fault})', got == e.record)
    for check in scenario.checks:
        name, arg = (check, None) if isinstance(check, str) else check
        v.checking = name
        CHECKS[name](v, result, context, arg)
    v.checking = None
    informative(v, scenario, result)
    return v


def informative(v, scenario, r):
    """What every row printed besides its checks."""
    if r.has_first_run():
        first = r.first_run()
        got, fault = first.record_ending()
        v.say(f"first updater: exit {first.updater_exit()} after {fmt(first.duration())} s; {got or fault}")
    for i, a in enumerate(r.pedal("attemptList") or [], 1):
        v.say(
            f"pedal's attempt {i}: {a.get('imageMessages')} image messages ({a.get('dataMessages')} data, "
            f"{a.get('blocksAccepted')} blocks accepted), {a.get('ending')}, revision {a.get('revision')} at its end"
        )
    if scenario.updater is not None:
        v.say(f"updater: exit {r.updater_exit()} after {fmt(r.duration())} s")
        updater_stacks_figures(v, r)
    requests = (r.dir / "close-requests")
    if requests.exists():
        v.say(f"close requests sent: {len(requests.read_text().split())}")
    answer = r.dir / "answer-attempts.txt"
    if answer.exists():
        v.say("the close question's answer: " + answer.read_text().strip())
    report = r.report()
    if report:
        v.say(
            f"pedal: exit {r.pedal_exit()}, {report.get('result')}, revision {report.get('revision')}, "
            f"image messages {report.get('imageMessages')}, identify requests {report.get('identifyRequests')}"
        )
    if scenario.updater is not None:
        text = r.window_text("final")
        if text is None:
            v.say("no picture of the window")
        else:
            v.say(f"last picture of the window ({r.dir / 'final.png'}), as read by OCR:")
            v.lines += [f"      | {line}" for line in text.splitlines()]
    trips = r.dir / "identify.txt"
    if trips.exists():
        for line in trips.read_text(errors="replace").splitlines():
            if line.startswith("client: 20 identify round trips: "):
                v.say(f"identify round trips through JUCE before the updater started: {line.split(': ', 2)[2]}")
