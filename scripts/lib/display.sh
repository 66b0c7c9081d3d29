# Sourced by the scripts: gives the windows a display where there is none.
# Starts Xvfb and openbox (JUCE's windows need a window manager for native
# title bars and close requests) and stops exactly those processes on exit.

rova_start_display() {
    if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
        return 0
    fi
    local n
    for n in $(seq 90 140); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
    done
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    ROVA_XVFB_PID=$!
    export DISPLAY=":$n"
    local i
    for i in $(seq 1 100); do
        xdpyinfo >/dev/null 2>&1 && break
        sleep 0.1
    done
    openbox >/dev/null 2>&1 &
    ROVA_WM_PID=$!
    # openbox announces itself on the root window once it manages windows
    for i in $(seq 1 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        sleep 0.1
    done
    trap rova_stop_display EXIT
}

# Never fails: it runs from EXIT traps of scripts under set -e, where a
# window manager that has already gone must not turn a pass into a failure.
rova_stop_display() {
    if [ -n "${ROVA_WM_PID:-}" ]; then kill "$ROVA_WM_PID" 2>/dev/null || true; fi
    if [ -n "${ROVA_XVFB_PID:-}" ]; then kill "$ROVA_XVFB_PID" 2>/dev/null || true; fi
    ROVA_WM_PID=
    ROVA_XVFB_PID=
    return 0
}
