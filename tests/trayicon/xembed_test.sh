#!/bin/bash
# The tray icon in an XEmbed tray on X11 (trayer), as a person sees and uses
# it: the icon appears although the tray starts after the program, a right
# click on it opens the menu, an item chosen with the keyboard runs, clicks
# and double-clicks come through, the tooltip shows a text as written (tags
# in it too), and the icon comes back when the tray restarts. The session bus is a private one with no StatusNotifierWatcher,
# so the XEmbed path is the one taken.
#
# usage: xembed_test.sh TRAY_DEMO

DEMO=$1
source "$(dirname "$0")/desktop_common.sh"
need Xvfb trayer xdotool xprop import dbus-daemon
desktop_setup tray-xembed
start_private_bus

RED=ff0000

# The visible icon window other than $1 (the window of a tray that is gone);
# its centre is left in ICON_X, ICON_Y.
find_icon()
{
    local wid
    wid=$(timeout 10 xdotool search --sync --onlyvisible --classname tray_demo 2>/dev/null | grep -vx "${1:-none}" | head -n 1)
    [ -n "$wid" ] || return 1
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    ICON_WID=$wid
    ICON_X=$((X + WIDTH / 2))
    ICON_Y=$((Y + HEIGHT / 2))
}

start_trayer()
{
    trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
        >"$WORK/trayer.log" 2>&1 &
    TRAYER_PID=$!
    STARTED_PIDS+=($TRAYER_PID)
}

echo "# the program first, the tray after it"
start_reader demo 10 "$DEMO"
wait_line 10 '^ready$'
start_trayer
until_true 20 find_icon || desktop_fail "the icon did not dock into the tray"
until_true 20 pixel_is "$ICON_X" "$ICON_Y" $RED || desktop_fail "the icon's picture is not on the screen"
echo "  icon at $ICON_X,$ICON_Y"

echo "# right click: the menu; an item chosen with the keyboard runs"
xdotool mousemove --sync "$ICON_X" "$ICON_Y" click 3
wait_line 10 '^menu shown$'
xdotool key Down Down Return
# OnRightClick fires once the menu has closed, then the chosen item runs.
wait_line 10 '^rightclick [0-9-]+ [0-9-]+$'
[[ $LINE == "rightclick $ICON_X $ICON_Y" ]] || desktop_fail "right click reported at the wrong place: $LINE"
wait_line 10 '^item Check mail now$'

echo "# a double-click (a click comes before and after it), then a click"
xdotool click --repeat 2 --delay 40 1
wait_line 10 '^click$'
wait_line 10 '^dblclick$'
wait_line 10 '^click$'
# The press after a double-click starts a new sequence.
xdotool click 1
wait_line 10 '^click$'

# tooltip_height: the height of the program's tooltip window, once one is
# on the screen (the pointer rests on the icon), in TIP_HEIGHT; its picture
# goes to WORK.
tooltip_shown()
{
    local wid type
    for wid in $(xdotool search --onlyvisible --pid "$PID_demo" 2>/dev/null); do
        type=$(xprop -id "$wid" _NET_WM_WINDOW_TYPE 2>/dev/null) || continue
        [[ $type == *_NET_WM_WINDOW_TYPE_TOOLTIP* ]] || continue
        eval "$(xdotool getwindowgeometry --shell "$wid")"
        TIP_HEIGHT=$HEIGHT
        TIP_WID=$wid
        return 0
    done
    return 1
}
tooltip_gone()
{
    ! tooltip_shown
}
# hover NAME: the pointer onto the icon until its tooltip shows, then away
# until it has gone; the tooltip's picture is kept as NAME.png. (A move
# with --sync to where the pointer already is waits for a motion that never
# comes, so it comes from elsewhere than where the last hover left it.)
hover()
{
    local attempt shown=false
    # Under load a tooltip may miss its hover event: the pointer comes again.
    for attempt in 1 2 3 4 5; do
        xdotool mousemove --sync 20 400
        xdotool mousemove --sync "$((ICON_X - 2))" "$ICON_Y"
        xdotool mousemove --sync "$ICON_X" "$ICON_Y"
        if until_true 8 tooltip_shown; then
            shown=true
            break
        fi
    done
    $shown || desktop_fail "no tooltip over the icon ($1)"
    import -window "$TIP_WID" "$WORK/$1.png" 2>/dev/null || true
    xdotool mousemove --sync 10 400
    until_true 20 tooltip_gone || desktop_fail "the tooltip did not go ($1)"
    echo "  tooltip ($1): $TIP_HEIGHT pixels high"
}

echo "# the tooltip's second part is a second line under the first"
hover one-line
ONE_LINE=$TIP_HEIGHT
echo "detail Check failed at 9:41: the server's name is unknown" >&11
wait_line 10 '^ok$'
hover two-lines
((TIP_HEIGHT * 2 >= ONE_LINE * 3)) ||
    desktop_fail "the tooltip did not get a second line ($ONE_LINE, then $TIP_HEIGHT pixels high)"

echo "# a server's text shows as written: its tags make no lines of their own"
echo "detail " >&11
wait_line 10 '^ok$'
echo "tip <b>x</b><br>second line" >&11
wait_line 10 '^ok$'
hover tags
((TIP_HEIGHT * 2 < ONE_LINE * 3)) ||
    desktop_fail "the tooltip's markup was rendered: a line break ($ONE_LINE, then $TIP_HEIGHT pixels high)"

echo "# a new picture reaches the tray"
echo "icon #0000ff" >&11
wait_line 10 '^ok$'
until_true 20 pixel_is "$ICON_X" "$ICON_Y" 0000ff || desktop_fail "the new picture did not reach the tray"

echo "# the tray restarts: the icon docks again, with its current picture"
OLD=$ICON_WID
stop_pid "$TRAYER_PID"
start_trayer
until_true 20 find_icon "$OLD" || desktop_fail "the icon did not dock into the restarted tray"
until_true 20 pixel_is "$ICON_X" "$ICON_Y" 0000ff || desktop_fail "the icon's picture is not in the restarted tray"

echo "quit" >&11
wait "$PID_demo" || desktop_fail "the demo did not end cleanly"
echo "1 passed, 0 failed"
