# shellcheck shell=bash
# Sourced by every script that needs a display (the tests, the screenshots,
# the Windows tests, the demo and the end-to-end runs, in the guest too):
# gives the windows a display with a window manager, which JUCE's windows
# need for native title bars and close requests.
#
#   rova_start_display [SECONDS]   exports DISPLAY and XAUTHORITY; false, with
#                                  the reason on stderr, when no window manager
#                                  is up within SECONDS (default 60, 300 in the
#                                  guest, where openbox can take minutes)
#   rova_start_xserver [SECONDS]   the same without a window manager
#   rova_stop_display              stops what either of them started
#   rova_display_has_wm            whether a window manager runs on $DISPLAY
#
# The display is this process tree's alone:
# - Xvfb picks its display number itself (-displayfd): binding the socket is
#   the only atomic test of a free number. A scan of /tmp/.X11-unix races with
#   every other X server starting at that moment; the loser's Xvfb ends, its
#   DISPLAY names the winner's server, and its openbox goes there. If that
#   openbox becomes the winner's window manager, the loser's clean-up takes
#   the window manager away from a display that is not its own.
# - The server admits only clients with a cookie kept in a file of ours
#   (XAUTHORITY), so another script that still scans and lands on our number
#   cannot put its window manager or its windows on our display.
# - Clean-up stops only our own children, by PID.

# rova_display_has_wm: a window manager announces itself with
# _NET_SUPPORTING_WM_CHECK on the root window, naming a window of its own that
# carries the same property; one that was killed leaves the root's property
# behind, but its window is gone with it.
rova_display_has_wm() {
    local id check
    id=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*window id # \(0x[0-9a-f]*\).*/\1/p')
    [ -n "$id" ] || return 1
    check=$(xprop -id "$id" _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*window id # \(0x[0-9a-f]*\).*/\1/p')
    [ "$check" = "$id" ]
}

# rova_display_alive PID: PID is still a child of the shell that started the
# display. A PID that was reaped and reused belongs to someone else.
rova_display_alive() {
    local stat fields
    [ -n "$1" ] || return 1
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    # after "PID (command) ": state, parent
    read -r -a fields <<<"${stat##*) }"
    [ "${fields[1]}" = "${ROVA_DISPLAY_OWNER:-}" ]
}

rova_start_display() {
    local limit=${1:-}
    [ -n "$limit" ] || { [ "${ROVA_GUEST:-0}" = 1 ] && limit=300 || limit=60; }

    if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
        rova_display_has_wm && return 0
        echo "display: $DISPLAY has no window manager; starting a display of our own" >&2
    fi

    # In an emulated guest booted beside two others (the machine's two cores
    # shared by six virtual ones), openbox was once refused by the new
    # server and ended at once; a new server and a new openbox then come up.
    # A window manager that is merely slow gets the whole time limit.
    local attempt status
    for attempt in 1 2 3; do
        status=0
        rova_start_display_once "$limit" || status=$?
        [ "$status" = 2 ] || return "$status"
        echo "display: attempt $attempt failed; starting the X server and openbox again" >&2
    done
    return 1
}

# rova_start_display_once SECONDS: 0 with the display up, 2 when openbox
# ended before it managed the display, 1 on any other failure.
rova_start_display_once() {
    local limit=$1
    local started=$SECONDS
    rova_start_xserver "$limit" || return 1

    DISPLAY=$DISPLAY openbox >"$ROVA_DISPLAY_DIR/openbox.log" 2>&1 </dev/null &
    ROVA_WM_PID=$!
    until rova_display_has_wm; do
        if ! kill -0 "$ROVA_WM_PID" 2>/dev/null || [ $((SECONDS - started)) -ge "$limit" ]; then
            local ended=0
            kill -0 "$ROVA_WM_PID" 2>/dev/null || ended=1
            echo "display: no window manager on $DISPLAY within $limit s (openbox $([ "$ended" = 1 ] && echo ended || echo running)):" >&2
            sed 's/^/    /' "$ROVA_DISPLAY_DIR/openbox.log" >&2
            echo "  the X server's log:" >&2
            sed 's/^/    /' "$ROVA_DISPLAY_DIR/xvfb.log" >&2
            rova_stop_display
            [ "$ended" = 1 ] && return 2
            return 1
        fi
        sleep 0.1
    done
}

# rova_start_xserver [SECONDS]: only the X server, without a window manager
# (rova_start_display's first half; a check that window tests notice a
# display without one uses it alone).
rova_start_xserver() {
    local limit=${1:-60}
    ROVA_DISPLAY_OWNER=$BASHPID
    ROVA_DISPLAY_DIR=$(mktemp -d "${TMPDIR:-/tmp}/rova-display.XXXXXX")
    trap rova_stop_display EXIT

    # A cookie for any display number (family "wild", empty number): the
    # number is known only once the server runs, and the server reads the
    # file when it starts.
    export XAUTHORITY=$ROVA_DISPLAY_DIR/xauthority
    : >"$XAUTHORITY"
    echo "ffff 0000 0000 0012 4d49542d4d414749432d434f4f4b49452d31 0010 $(mcookie)" | xauth -q -f "$XAUTHORITY" nmerge -

    Xvfb -displayfd 3 -auth "$XAUTHORITY" -screen 0 1280x1024x24 -nolisten tcp \
        3>"$ROVA_DISPLAY_DIR/number" >"$ROVA_DISPLAY_DIR/xvfb.log" 2>&1 </dev/null &
    ROVA_XVFB_PID=$!

    # Xvfb writes the number once it takes connections.
    local started=$SECONDS
    until [ -s "$ROVA_DISPLAY_DIR/number" ]; do
        if ! kill -0 "$ROVA_XVFB_PID" 2>/dev/null || [ $((SECONDS - started)) -ge "$limit" ]; then
            echo "display: Xvfb did not come up within $limit s:" >&2
            sed 's/^/    /' "$ROVA_DISPLAY_DIR/xvfb.log" >&2
            rova_stop_display
            return 1
        fi
        sleep 0.05
    done
    DISPLAY=":$(head -n 1 "$ROVA_DISPLAY_DIR/number")"
    export DISPLAY
}

# Never fails: it runs from EXIT traps of scripts under set -e, where a
# window manager that has already gone must not turn a pass into a failure.
rova_stop_display() {
    local pid
    for pid in "${ROVA_WM_PID:-}" "${ROVA_XVFB_PID:-}"; do
        rova_display_alive "$pid" || continue
        kill "$pid" 2>/dev/null || true
        # Only the shell that started them can wait for them; the server is
        # gone (its socket and lock file removed) before this returns.
        if [ "$BASHPID" = "$ROVA_DISPLAY_OWNER" ]; then wait "$pid" 2>/dev/null || true; fi
    done
    [ -n "${ROVA_DISPLAY_DIR:-}" ] && rm -rf "$ROVA_DISPLAY_DIR"
    ROVA_WM_PID=
    ROVA_XVFB_PID=
    ROVA_DISPLAY_DIR=
    return 0
}
