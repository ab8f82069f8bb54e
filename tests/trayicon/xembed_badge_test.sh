#!/bin/bash
# The count on the tray icon as a person sees it in an XEmbed tray on X11
# (trayer): in slots of 16, 22, 24 and 32 pixels, on a plain screen and on
# one of twice the density (QT_SCALE_FACTOR=2, so slots of 32 to 64 device
# pixels), the icon window shows the mailbox picture at its size, and a
# count puts a badge with white digits in its bottom-right corner, leaving
# the top third whole, a new one for 3, 42 and 100; Count 0 gives back the
# plain picture. The screenshots are kept in ARTEFACTS/badge:
# xembed-SIZEpx[@2x]-plain.png and -countN.png.
#
# Qt's icon window asks for 22 pixels whatever the tray's size, and trayer
# makes each slot as large as its icon asks; most trays instead resize
# every icon window to a square slot of their own size. xembed_probe.py
# asks trayer for such a slot on the window's behalf.
#
# usage: xembed_badge_test.sh TRAY_DEMO ARTEFACTS

DEMO=$1
ARTEFACTS=$2/badge
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/desktop_common.sh"
need Xvfb trayer xdotool import dbus-daemon python3
desktop_setup tray-badge
start_private_bus
mkdir -p "$ARTEFACTS"

# icon_window: the icon's window, in WID.
icon_window()
{
    WID=$(timeout 10 xdotool search --sync --onlyvisible --classname tray_demo 2>/dev/null | head -n 1)
    [ -n "$WID" ]
}

icon_gone()
{
    ! xdotool search --onlyvisible --classname tray_demo >/dev/null 2>&1
}

# icon_is SIZE: the icon window is SIZE x SIZE device pixels; its place is
# left in X, Y.
icon_is()
{
    eval "$(xdotool getwindowgeometry --shell "$WID")"
    ((WIDTH == $1 && HEIGHT == $1))
}

# shot NAME: what the screen shows of the icon window, as WORK/NAME.ppm.
shot()
{
    import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" -depth 8 "ppm:$WORK/$1.ppm" 2>/dev/null
}

# shows NAME KIND [OTHER]: a new screenshot NAME differs from the plain
# one as KIND says (xembed_probe.py diff), and from OTHER's as well.
shows()
{
    shot "$1" || return 1
    [[ $(/usr/bin/python3 "$HERE/xembed_probe.py" diff "$WORK/plain.ppm" "$WORK/$1.ppm") == "$2" ]] || return 1
    [ -z "${3:-}" ] || ! cmp -s "$WORK/$1.ppm" "$WORK/$3.ppm"
}

# keep NAME FILE: the screenshot NAME as the artefact FILE.png.
keep()
{
    import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" "$ARTEFACTS/$2.png" 2>/dev/null ||
        desktop_fail "no screenshot for $2"
    echo "  kept $2.png"
}

for scale in 1 2; do
    suffix=$([ "$scale" = 2 ] && echo @2x || true)
    echo "# screen scale $scale"
    start_reader demo 10 env QT_SCALE_FACTOR=$scale "$DEMO"
    wait_line 10 '^ready$'
    echo "picture havemail" >&11
    wait_line 10 '^ok$'

    for size in 16 22 24 32; do
        device=$((size * scale))
        name=xembed-${size}px$suffix
        # A tray of the slot's height; the icon docks into each new one.
        trayer --edge top --align left --widthtype request --height $((device + 2)) --SetDockType true \
            >"$WORK/trayer.log" 2>&1 &
        TRAYER_PID=$!
        STARTED_PIDS+=($TRAYER_PID)
        until_true 20 icon_window || desktop_fail "the icon did not dock into the tray"
        /usr/bin/python3 "$HERE/xembed_probe.py" slot "$WID" "$device" || desktop_fail "no slot of $device pixels"
        until_true 20 icon_is "$device" || desktop_fail "the icon window is not $device pixels ($WIDTH x $HEIGHT)"
        wait_line 10 "^icon painted ${device}x${device}\$"
        shot plain || desktop_fail "no screenshot"
        keep plain "$name-plain"
        previous=plain
        for count in 3 42 100; do
            echo "count $count" >&11
            wait_line 10 '^ok$'
            until_true 20 shows "count$count" corner "$previous" ||
                desktop_fail "no badge for $count at $device pixels: $(/usr/bin/python3 "$HERE/xembed_probe.py" \
                    diff "$WORK/plain.ppm" "$WORK/count$count.ppm")"
            keep "count$count" "$name-count$count"
            previous=count$count
        done
        echo "count 0" >&11
        wait_line 10 '^ok$'
        until_true 20 shows zero same || desktop_fail "the badge stayed after Count 0 at $device pixels"
        echo "  $device pixels: plain, badges for 3, 42 and 100, plain again"
        stop_pid "$TRAYER_PID"
        until_true 20 icon_gone || desktop_fail "the icon stayed after its tray had gone"
    done

    echo "quit" >&11
    wait "$PID_demo" || desktop_fail "the demo did not end cleanly"
done
echo "1 passed, 0 failed"
