# shellcheck shell=bash
# Sourced by scripts/demo, scripts/bench and scripts/test-e2e: runs of the
# shipped updater against rova38_pedal on a real MIDI service. The
# end-to-end rows themselves run from tests/e2e (Python, in the guest);
# scripts/test-e2e takes only the set-up from here.
#
# e2e_* functions run where the sequencer is (in the guest, usually) and only
# run things, leaving every result in a folder per run: pedal.log (its text
# for people, with its PEDAL-REPORT line), pedal.events (its JSON lines, which
# the waits read), pedal.json, pedal.exit, updater.exit, updater.time
# (GNU time -v), updater.start/.end, final.xwd (the window's last picture).
# e2e_read_* and e2e_picture_* functions read those folders afterwards, on
# this machine, where tools run at full speed.
#
# Inside, set E2E_PEDAL, E2E_UPDATER, E2E_IMAGE and E2E_LAYOUT (absolute
# paths; E2E_LAYOUT is the view-layout.sh that the build of rova_view_layout
# writes into its tree: where the window's widgets are).

# What the runs use beyond scripts/setup and scripts/guest/setup: the window
# manager's close request, GNU time, ps (the updater under GNU time), window
# pictures, and OCR of the pictures. The guest runs them from this machine's
# root, so they are installed here.
E2E_PACKAGES=(wmctrl time procps x11-apps tesseract-ocr tesseract-ocr-eng)
E2E_TIME=${E2E_TIME:-/usr/bin/time}

# The gaps of the updater's schedule from the erase to the finish, which the
# bench's ratios are taken against beside the erase wait (the build's
# product-schedule.sh): the first block goes out as the erase wait ends, and
# each of the 538 blocks is followed by one gap of the pace before the next
# message (the last one before the finish). 540 image messages: the erase,
# 538 blocks, the finish.
# shellcheck disable=SC2034 # read by the scripts that source this file
E2E_PACED_GAPS=538

e2e_now() { date +%s.%N; }
e2e_since() { awk -v a="$1" -v b="$(e2e_now)" 'BEGIN { printf "%.1f", b - a }'; }
e2e_say() { echo "e2e: $*"; }

# shellcheck source=scripts/lib/apt.sh
. "$(dirname "${BASH_SOURCE[0]}")/apt.sh"

# e2e_setup: installs E2E_PACKAGES where missing.
e2e_setup() {
    rova_install_missing e2e "${E2E_PACKAGES[@]}"
}

# e2e_build LABEL LOG COMMAND...: runs a build with its output in LOG and
# says how far it has got (cmake's own percentage) every half minute, so that
# a first build on a slow machine is not taken for a hang. On failure the end
# of LOG is shown.
e2e_build() {
    local label=$1 log=$2 pid status=0 started=$SECONDS percent
    shift 2
    "$@" >"$log" 2>&1 &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        timeout 30 tail -f /dev/null --pid="$pid" || true
        kill -0 "$pid" 2>/dev/null || break
        percent=$(grep -o '^\[ *[0-9]*%\]' "$log" | tail -n 1 | tr -d '[] ')
        echo "$label: building, ${percent:-0%} after $((SECONDS - started)) s"
    done
    wait "$pid" || status=$?
    if [ "$status" != 0 ]; then
        tail -n 40 "$log" >&2
        echo "$label: the build failed (exit code $status); all of it is in $log" >&2
        return "$status"
    fi
    echo "$label: built in $((SECONDS - started)) s"
}

# e2e_guest_failure STATUS SHARE: what failed when scripts/guest/run ended
# with STATUS, in a few words; nothing when the guest ran the script to its
# end (STATUS is then the script's own). scripts/guest/run has already said
# more on stderr.
e2e_guest_failure() {
    local status=$1 share=$2 phase
    [ ! -s "$share/.guest/exit" ] || return 0
    case "$status" in
        124)
            if [ ! -e "$share/.guest/started" ]; then
                echo "the guest's time limit ran out before it had booted"
            else
                phase=$(grep -a '^e2e: ' "$share/.guest/output" 2>/dev/null | tail -n 1)
                echo "the guest's time limit ran out during the run${phase:+ (last step: ${phase#e2e: })}"
            fi
            ;;
        125)
            if [ -e "$share/.guest/started" ]; then
                echo "the guest stopped during the run without the script's exit code"
            else
                echo "the guest did not boot"
            fi
            ;;
        126) echo "the accelerator: KVM was forced (ROVA_GUEST_ACCEL=kvm) and gave no sign of life" ;;
        130) echo "interrupted" ;;
    esac
}

# A run writes into a folder on local storage and is copied into the results
# (often the guest's 9p share) at its end: a write to the share can stall its
# writer for a good part of a second, and the pedal logs from its MIDI input
# thread, whose timing is what the runs measure.
e2e_live_dir() {
    local dir=${TMPDIR:-/tmp}/rova-e2e.$$/$1
    rm -rf "$dir"
    mkdir -p "$dir"
    echo "$dir"
}

# e2e_collect NAME DIR: the run NAME's files into DIR.
e2e_collect() {
    mkdir -p "$2"
    cp -a "${TMPDIR:-/tmp}/rova-e2e.$$/$1/." "$2/"
    rm -rf "${TMPDIR:-/tmp}/rova-e2e.$$/$1"
}

#------------------------------------------------------------------------------
# The pedal

# The pedal loses a data message that arrives sooner than its minimum gap
# after the one before, but it stamps messages when its MIDI input thread gets
# them, and in the guest that thread is held up now and then: with other work
# on this machine, runs showed stalls of up to half a second, after which
# queued messages arrived 0 to 1 ms apart although the updater had sent them
# 100 ms apart. In these runs the pedal therefore takes every message that
# comes in order and intact; the pace is judged from the gaps it reports.
E2E_PEDAL_OPTIONS=(--min-gap-ms 0)

# Where allowed (as root in the guest), the pedal runs under a real-time
# policy, so that the window system, the updater's GUI and the pictures do
# not hold up its MIDI input thread.
e2e_pedal_priority() {
    if chrt -f 10 true 2>/dev/null; then
        echo chrt -f 10
    fi
}

# The pedal's event stream is read by tests/e2e/pedal_events.py, which names
# the events a wait can be for (the same names as the e2e rows' waits).
E2E_PEDAL_EVENTS_TOOL="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tests/e2e" && pwd)/pedal_events.py"

# e2e_pedal_start DIR [OPTION...]: starts rova38_pedal and waits for its ports.
e2e_pedal_start() {
    local dir=$1
    shift
    mkdir -p "$dir"
    # shellcheck disable=SC2046
    $(e2e_pedal_priority) "$E2E_PEDAL" --image "$E2E_IMAGE" --report "$dir/pedal.json" --events "$dir/pedal.events" \
        --timeout "${E2E_PEDAL_TIMEOUT:-900}" "${E2E_PEDAL_OPTIONS[@]}" "$@" \
        >"$dir/pedal.log" 2>"$dir/pedal.err" &
    E2E_PEDAL_PID=$!
    e2e_pedal_wait_for "$dir" ports-up 60 || return 1
    # When its ports were seen up, which dates the pedal's log (its times
    # count from its start) to within the 0.2 s of the wait.
    e2e_now >"$dir/pedal.up"
}

# e2e_pedal_wait_for DIR EVENT SECONDS: until the pedal tells EVENT (a wait's
# name in tests/e2e/pedal_events.py), it ends or, once this scenario's
# updater has ended (nothing more reaches the pedal then), it has not.
e2e_pedal_wait_for() {
    local dir=$1 event=$2 limit=$3 updater=
    if [ -s "$dir/updater.start" ] && [ -n "${E2E_UPDATER_PID:-}" ]; then
        updater=$E2E_UPDATER_PID
    fi
    python3 "$E2E_PEDAL_EVENTS_TOOL" wait "$dir/pedal.events" "$event" "$limit" "${E2E_PEDAL_PID:-}" "$updater" && return 0
    e2e_say "the pedal told no '$event' within $limit s, before it or the updater ended"
    return 1
}

# The pedal's input port as aconnect names it ("128:0").
e2e_pedal_input_port() {
    python3 "$E2E_PEDAL_EVENTS_TOOL" input-port "$1/pedal.events"
}

# e2e_pedal_wait_end SECONDS: until the pedal ends by itself (--exit-after-flash).
e2e_pedal_wait_end() {
    for _ in $(seq 1 $(($1 * 5))); do
        kill -0 "$E2E_PEDAL_PID" 2>/dev/null || return 0
        sleep 0.2
    done
    return 1
}

# e2e_pedal_stop DIR: ends the pedal, which writes its report; keeps its exit code.
e2e_pedal_stop() {
    local status=0
    if [ -n "${E2E_PEDAL_PID:-}" ]; then
        kill -TERM "$E2E_PEDAL_PID" 2>/dev/null || true
        wait "$E2E_PEDAL_PID" || status=$?
        E2E_PEDAL_PID=
        echo "$status" >"$1/pedal.exit"
    fi
}

#------------------------------------------------------------------------------
# The updater

# e2e_updater_start DIR [ARGUMENT...]: starts the updater under GNU time, and a
# loop that keeps the latest picture of its window in DIR/final.xwd.
e2e_updater_start() {
    local dir=$1
    shift
    e2e_updater_launch "$dir" "$E2E_TIME" -v -o "$dir/updater.time" "$E2E_UPDATER" "$@"
}

# e2e_updater_launch DIR COMMAND...: starts COMMAND as the updater of DIR's
# scenario (its start time, output and pictures in DIR).
e2e_updater_launch() {
    local dir=$1
    shift
    mkdir -p "$dir"
    rm -f "$dir/.fast" "$dir/final.xwd" "$dir/window.id"
    e2e_now >"$dir/updater.start"
    "$@" >"$dir/updater.out" 2>&1 </dev/null &
    E2E_UPDATER_PID=$!
    e2e_capture_loop "$dir" "$E2E_UPDATER_PID" &
    E2E_CAPTURE_PID=$!
}

# The updater itself, not the time process around it; nothing (and success,
# for callers under set -e and pipefail) once it has gone.
e2e_updater_process() {
    ps -o pid= --ppid "$E2E_UPDATER_PID" 2>/dev/null | head -n 1 | tr -d ' ' || true
}

e2e_updater_running() {
    kill -0 "$E2E_UPDATER_PID" 2>/dev/null
}

# e2e_updater_wait DIR SECONDS [ENDER]: waits for the updater to end by
# itself; after SECONDS the function ENDER (e2e_updater_end by default) ends
# it, and exit code 124 is recorded in DIR/updater.exit.
e2e_updater_wait() {
    local dir=$1 limit=$2 ender=${3:-e2e_updater_end} started status=0
    started=$(date +%s)
    while e2e_updater_running && [ $(($(date +%s) - started)) -lt "$limit" ]; do
        sleep 0.2
    done
    if e2e_updater_running; then
        e2e_say "the updater did not end within $limit s; ending it"
        "$ender"
        wait "$E2E_UPDATER_PID" || true
        status=124
    else
        wait "$E2E_UPDATER_PID" || status=$?
    fi
    e2e_now >"$dir/updater.end"
    echo "$status" >"$dir/updater.exit"
    kill "$E2E_CAPTURE_PID" 2>/dev/null || true
    wait "$E2E_CAPTURE_PID" 2>/dev/null || true
    rm -f "$dir/.shot.xwd"
}

# A signal first, as a user's kill would send; then for good.
e2e_updater_end() {
    local child
    child=$(e2e_updater_process)
    [ -n "$child" ] && kill -TERM "$child" 2>/dev/null
    sleep 5
    child=$(e2e_updater_process)
    [ -n "$child" ] && kill -KILL "$child" 2>/dev/null
    return 0
}

#------------------------------------------------------------------------------
# The window

# e2e_window_id: the updater's main window, if it is shown; nothing (and
# success, for callers under set -e and pipefail) while it is not. Found by
# the process (_NET_WM_PID, which JUCE sets), as tests/e2e does: a title
# would also match another program's window, or a window of an updater
# left over from an earlier run.
e2e_window_id() {
    local pid
    pid=$(e2e_updater_process)
    [ -n "$pid" ] || return 0
    xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1 || true
}

# e2e_capture_loop DIR PID: once DIR/.fast exists and while PID lives,
# pictures of the window back to back into DIR/final.xwd. An auto update
# closes its window by itself, so the last picture taken before that is the
# only record of what the window showed near the end. A picture takes over a
# second of the guest's CPU, which the pedal's and the updater's timing
# would feel, so the loop takes none until asked.
e2e_capture_loop() {
    local dir=$1 pid=$2 wid='' n=0
    while kill -0 "$pid" 2>/dev/null; do
        wid=$(e2e_window_id)
        [ -n "$wid" ] && break
        sleep 0.5
    done
    [ -n "$wid" ] || return 0
    echo "$wid" >"$dir/window.id"
    while kill -0 "$pid" 2>/dev/null; do
        if [ ! -e "$dir/.fast" ]; then
            sleep 0.5
            continue
        fi
        if xwd -id "$wid" -silent -out "$dir/.shot.xwd" 2>/dev/null; then
            # E2E_KEEP_FRAMES=1 keeps every picture, to see what the window went through.
            if [ "${E2E_KEEP_FRAMES:-0}" = 1 ]; then
                n=$((n + 1))
                cp "$dir/.shot.xwd" "$dir/frame-$(printf %03d "$n").xwd"
            fi
            mv -f "$dir/.shot.xwd" "$dir/final.xwd"
        fi
    done
}

# e2e_window_picture DIR [NAME]: one picture of the window now, into
# DIR/NAME.xwd (final.xwd by default).
e2e_window_picture() {
    local wid
    wid=$(e2e_window_id)
    [ -n "$wid" ] && xwd -id "$wid" -silent -out "$1/.picture.xwd" 2>/dev/null &&
        mv -f "$1/.picture.xwd" "$1/${2:-final}.xwd"
}

e2e_capture_fast() { touch "$1/.fast"; }

# e2e_window_wait SECONDS: until the main window is shown.
e2e_window_wait() {
    local limit=$1 started
    started=$(date +%s)
    until [ -n "$(e2e_window_id)" ]; do
        if ! e2e_updater_running || [ $(($(date +%s) - started)) -ge "$limit" ]; then
            e2e_say "no window of the updater within $limit s"
            return 1
        fi
        sleep 0.5
    done
}

# e2e_window_close: the window manager's close request, as the title bar's
# close button sends it. By id: JUCE gives the title as UTF8_STRING WM_NAME
# only, which wmctrl does not read, so it finds no window by that title.
e2e_window_close() {
    local wid
    wid=$(e2e_window_id)
    [ -n "$wid" ] && wmctrl -i -c "$wid"
}

# e2e_window_close_until_gone DIR: a close request, repeated every 20 s (as a
# user would click again) while the updater is still there; three at most.
# Each one is noted in DIR/close-requests.
e2e_window_close_until_gone() {
    local attempt
    for attempt in 1 2 3; do
        e2e_updater_running || return 0
        e2e_now >>"$1/close-requests"
        e2e_window_close || true
        for _ in $(seq 1 100); do
            e2e_updater_running || return 0
            sleep 0.2
        done
    done
}

# e2e_layout: reads the main window's layout (ROVA_VIEW_* as "x y width
# height" in its content) from E2E_LAYOUT, once.
e2e_layout() {
    [ -z "${ROVA_VIEW_UPDATE_BUTTON_CENTRE:-}" ] || return 0
    if [ -z "${E2E_LAYOUT:-}" ] || [ ! -r "$E2E_LAYOUT" ]; then
        e2e_say "no window layout at '${E2E_LAYOUT:-}' (the build's rova_view_layout writes it)"
        return 1
    fi
    # shellcheck disable=SC1090 # written by the build
    . "$E2E_LAYOUT"
}

# e2e_click_update_button: a click at the centre of the update button.
e2e_click_update_button() {
    e2e_layout || return 1
    # shellcheck disable=SC2086 # "x y"
    e2e_window_click $ROVA_VIEW_UPDATE_BUTTON_CENTRE
}

# e2e_window_click X Y: a left click at X,Y inside the window's content.
e2e_window_click() {
    local wid
    wid=$(e2e_window_id)
    [ -n "$wid" ] || return 1
    xdotool mousemove --sync --window "$wid" "$1" "$2" click 1
}

# e2e_click_update DIR: once the window shows and the pedal has answered its
# identify request, clicks the update button (a second time if the pedal got
# no erase within 40 s); each click's time in DIR/clicked.N.
e2e_click_update() {
    e2e_window_wait 180 || true
    e2e_pedal_wait_for "$1" identified 180 || true
    # The update button is enabled once the device line shows the boot loader.
    sleep 5
    local attempt
    for attempt in 1 2; do
        e2e_now >"$1/clicked.$attempt"
        e2e_click_update_button || true
        e2e_pedal_wait_for "$1" erase 40 && break
    done
}

#------------------------------------------------------------------------------
# The reference: amidi

# e2e_amidi_run DIR INTERVAL: the image sent to the pedal by amidi through a
# VirMIDI port, the erase first, then the rest with INTERVAL ms between
# messages (amidi -i), under GNU time (DIR/amidi.time, .start, .end).
e2e_amidi_run() {
    local dir=$1 interval=$2 card client
    e2e_pedal_start "$dir" --erase-ms 1000
    card=$(awk '/VirMIDI/ { print $1; exit }' /proc/asound/cards)
    client=$(aconnect -o | sed -n "s/^client \([0-9]*\): 'Virtual Raw MIDI $card-3'.*/\1/p")
    if [ -z "$card" ] || [ -z "$client" ]; then
        e2e_say "no VirMIDI card"
        e2e_pedal_stop "$dir"
        return
    fi
    aconnect "$client:0" "$(e2e_pedal_input_port "$dir")"
    head -c 9 "$E2E_IMAGE" >"$dir/erase.syx"
    tail -c +10 "$E2E_IMAGE" >"$dir/rest.syx"
    amidi -p "hw:$card,3" -s "$dir/erase.syx"
    sleep 2
    e2e_now >"$dir/amidi.start"
    "$E2E_TIME" -v -o "$dir/amidi.time" amidi -p "hw:$card,3" -s "$dir/rest.syx" -i "$interval" || true
    e2e_now >"$dir/amidi.end"
    e2e_pedal_wait_for "$dir" finish 20 || true
    e2e_pedal_stop "$dir"
}

#------------------------------------------------------------------------------
# Reading the results (on this machine)

# e2e_read_report DIR KEY: a value from the pedal's report, pedal.json, as its
# PEDAL-REPORT line gives it ("-" for none, 1 or 0 for yes or no, one decimal
# for a fraction; "" without a report).
e2e_read_report() {
    python3 - "$1/pedal.json" "$2" <<'PY' 2>/dev/null || true
import json, sys
v = json.load(open(sys.argv[1])).get(sys.argv[2])
print("-" if v is None else int(v) if isinstance(v, bool) else f"{v:.1f}" if isinstance(v, float) else v)
PY
}

e2e_read_file() { cat "$1" 2>/dev/null || true; }

# e2e_read_time DIR FIELD [PROGRAM]: a field of GNU time -v ("Maximum resident
# set size (kbytes)") for the updater, or for PROGRAM (DIR/PROGRAM.time).
e2e_read_time() {
    sed -n "s/^[[:space:]]*$2: //p" "$1/${3:-updater}.time" 2>/dev/null | head -n 1
}

e2e_read_duration() {
    local a b
    a=$(e2e_read_file "$1/updater.start")
    b=$(e2e_read_file "$1/updater.end")
    [ -n "$a" ] && [ -n "$b" ] && awk -v a="$a" -v b="$b" 'BEGIN { printf "%.1f", b - a }'
}

# e2e_picture_text PNG: the description, device and status lines as read by
# OCR, which wants dark text on a light ground at a good size: enlarged, and
# inverted when the window is dark (as the updater's is).
e2e_picture_text() {
    command -v tesseract >/dev/null || return 0
    e2e_layout || return 0
    local description_box status_box
    read -r -a description_box <<<"$ROVA_VIEW_DESCRIPTION"
    read -r -a status_box <<<"$ROVA_VIEW_STATUS"
    # The three lines with a margin: the glyphs reach a little beyond the labels.
    local x=$((description_box[0] - 5)) y=$((description_box[1] - 3))
    local width=$((description_box[2] + 10)) height=$((status_box[1] + status_box[3] - description_box[1] + 5))
    local crop=(-crop "${width}x${height}+${x}+${y}" +repage -colorspace Gray) invert=()
    awk -v m="$(convert "$1" "${crop[@]}" -format '%[fx:mean]' info: 2>/dev/null)" 'BEGIN { exit !(m < 0.5) }' && invert=(-negate)
    convert "$1" "${crop[@]}" "${invert[@]}" -resize 300% -normalize png:- 2>/dev/null |
        tesseract stdin stdout --psm 6 2>/dev/null | sed '/^[[:space:]]*$/d'
}

#------------------------------------------------------------------------------
# The pedal on USB (rova38_pedal --usb): a USB gadget on the guest's dummy_hcd,
# enumerated by the USB audio driver, which names its ports "<product> MIDI 1".

E2E_USB_BOOT_PORT="Rova38 boot MIDI 1"

# e2e_seq_port_wait NAME SECONDS: until the sequencer lists a port named NAME.
e2e_seq_port_wait() {
    local name=$1 limit=$2 started
    started=$(date +%s)
    until aconnect -l 2>/dev/null | grep -q "'$name *'"; do
        if [ $(($(date +%s) - started)) -ge "$limit" ]; then
            e2e_say "no port \"$name\" within $limit s"
            return 1
        fi
        sleep 0.1
    done
}

# e2e_usb_pedal_start DIR [OPTION...]: the pedal on USB; returns once the
# host's driver shows its ports, and keeps the port list in DIR/ports.txt.
e2e_usb_pedal_start() {
    local dir=$1
    shift
    e2e_pedal_start "$dir" --usb "$@" || return 1
    e2e_seq_port_wait "$E2E_USB_BOOT_PORT" 60 || return 1
    aconnect -l >"$dir/ports.txt"
}
