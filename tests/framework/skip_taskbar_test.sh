#!/bin/bash
# The main window stays out of the taskbar and the pager on X11: the skip
# states are on the window when it is mapped, under a bare X server and
# under a window manager, again after the application was minimized and
# restored (which withdraws the window, and a window manager then drops its
# _NET_WM_STATE, and maps it anew). A message box and a dialog, by
# contrast, have their taskbar entry while they are open.
#
# usage: skip_taskbar_test.sh PROBE
set -euo pipefail
PROBE=$1
CAPTION='Vantrel probe'
HERE=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=../trayicon/desktop_common.sh
source "$HERE/../trayicon/desktop_common.sh"
need Xvfb xprop xdotool openbox
work_setup skip-taskbar
export QT_QPA_PLATFORM=xcb

fail()
{
    desktop_fail "$@"
}

# start_x NAME: an X server of its own on a display it picks itself.
start_x()
{
    start_xvfb "xvfb-$1" 800x600
}

# A window manager that honours the EWMH states; ready once it has put its
# check window on the root window. (The spy watches every property of the
# root window: it could not name one whose atom does not exist yet.)
start_wm()
{
    coproc ROOTSPY { exec stdbuf -oL xprop -root -spy 2>/dev/null; }
    local spy=$ROOTSPY_PID
    STARTED_PIDS+=($spy)
    openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
    STARTED_PIDS+=($!)
    local line deadline=$((SECONDS + 20))
    while ((SECONDS < deadline)) && read -r -t $((deadline - SECONDS)) -u "${ROOTSPY[0]}" line; do
        [[ $line == "_NET_SUPPORTING_WM_CHECK(WINDOW): window id"* ]] && { kill "$spy"; wait "$spy" 2>/dev/null || true; return 0; }
    done
    fail "the window manager did not start"
}

# start_probe: the program, its stdin and stdout on pipes (fd 11 and fd 10).
start_probe()
{
    rm -f "$WORK/probe.in" "$WORK/probe.out"
    mkfifo "$WORK/probe.in" "$WORK/probe.out"
    "$PROBE" <"$WORK/probe.in" >"$WORK/probe.out" 2>"$WORK/probe.err" &
    PROBE_PID=$!
    STARTED_PIDS+=($PROBE_PID)
    exec 11>"$WORK/probe.in"
    exec 10<"$WORK/probe.out"
}

stop_probe()
{
    echo quit >&11
    wait "$PROBE_PID" || fail "the probe ended with status $?"
    exec 10<&- 11>&-
}

expect_line()
{
    local line
    read -r -t 20 -u 10 line || fail "no answer from the probe (wanted '$1')"
    [ "$line" = "$1" ] || fail "the probe said '$line', wanted '$1'"
}

# find_window NAME: the id of the mapped window called NAME.
find_window()
{
    local wid
    wid=$(timeout 20 xdotool search --sync --onlyvisible --limit 1 --name "^$1\$") || fail "no window '$1' on the screen"
    echo "$wid"
}

# wait_wm_state WID REGEX: until the window's WM_STATE, as a window manager
# keeps it, matches REGEX ("Normal" once it manages the window, "not found"
# once it has let go of a withdrawn one).
wait_wm_state()
{
    coproc WINSPY { exec stdbuf -oL xprop -spy -id "$1" WM_STATE 2>/dev/null; }
    local spy=$WINSPY_PID line deadline=$((SECONDS + 20))
    STARTED_PIDS+=($spy)
    while ((SECONDS < deadline)) && read -r -t $((deadline - SECONDS)) -u "${WINSPY[0]}" line; do
        if [[ $line =~ $2 ]]; then
            kill "$spy"
            wait "$spy" 2>/dev/null || true
            return 0
        fi
    done
    fail "WM_STATE of window $1 never matched '$2'"
}

expect_skip_states()
{
    local states
    states=$(xprop -id "$1" _NET_WM_STATE) || fail "xprop could not read window $1"
    echo "  $2: $states"
    [[ $states == *_NET_WM_STATE_SKIP_TASKBAR* ]] || fail "$2: not kept out of the taskbar"
    [[ $states == *_NET_WM_STATE_SKIP_PAGER* ]] || fail "$2: not kept out of the pager"
}

expect_taskbar_states()
{
    local states
    states=$(xprop -id "$1" _NET_WM_STATE) || fail "xprop could not read window $1"
    echo "  $2: $states"
    [[ $states == *_NET_WM_STATE_SKIP_TASKBAR* ]] && fail "$2: kept out of the taskbar"
    return 0
}

# run_case NAME [wm]: the form's first map, a minimize and restore, a box.
run_case()
{
    local wm=${2:-}
    start_probe
    expect_line shown
    local wid
    wid=$(find_window "$CAPTION")
    [ -n "$wm" ] && wait_wm_state "$wid" 'window state: Normal'
    expect_skip_states "$wid" "$1, first map"

    echo minimize >&11
    expect_line minimized
    # Mapping again before the window manager has let go of the window would
    # race with it dropping the state of the withdrawn window.
    [ -n "$wm" ] && wait_wm_state "$wid" 'not found'
    echo restore >&11
    expect_line restored
    wid=$(find_window "$CAPTION")
    [ -n "$wm" ] && wait_wm_state "$wid" 'window state: Normal'
    expect_skip_states "$wid" "$1, after minimize and restore"

    echo box >&11
    local box
    box=$(find_window Error)
    [ -n "$wm" ] && wait_wm_state "$box" 'window state: Normal'
    expect_taskbar_states "$box" "$1, error box"
    xdotool windowfocus --sync "$box"
    xdotool key Return
    expect_line "box closed"

    echo dialog >&11
    local dialog
    dialog=$(find_window "Vantrel probe dialog")
    [ -n "$wm" ] && wait_wm_state "$dialog" 'window state: Normal'
    expect_taskbar_states "$dialog" "$1, dialog"
    stop_probe
}

echo "# bare X server"
start_x bare
run_case "bare X"

echo "# with a window manager"
start_x wm
start_wm
run_case openbox wm
echo "PASS"
