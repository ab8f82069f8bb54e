#!/bin/bash
# The tray icon as a StatusNotifierItem, read and driven the way a tray host
# does it over D-Bus, on a private session bus with a watcher of the test's
# own (sni_watcher.py) that reports a registered host.
#
# The watcher starts after the program: the item registers then. Its
# tooltip and pictures follow ToolTip and Icon (the tooltip's texts escaped
# as the markup that hosts read them as, the program's own as they are); its menu lists the items and
# a "clicked" event runs an item; Activate is a click and ContextMenu pops
# the menu up from the program. A count is drawn on every picture the item
# gives, announced with NewIcon only when the picture changes, and goes
# with Count 0. The watcher restarts while the tooltip and picture change:
# the item registers with the new one, as it now is.
#
# An XEmbed tray (trayer) runs beside it: the entry shows in exactly one of
# them, in the XEmbed tray while no watcher is there and only there, and it
# moves when the watcher comes or goes. A second program, started while a
# watcher is there, moves to the XEmbed tray when the watcher goes.
#
# usage: sni_test.sh TRAY_DEMO

DEMO=$1
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/desktop_common.sh"
need trayer xdotool python3
desktop_setup tray-sni
start_private_bus



trayer --edge top --align right --widthtype request --height 24 >"$WORK/trayer.log" 2>&1 &
STARTED_PIDS+=($!)

xembed_icon_shows()
{
    local wid
    wid=$(timeout 10 xdotool search --sync --onlyvisible --classname tray_demo 2>/dev/null | head -n 1)
    [ -n "$wid" ] || return 1
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    pixel_is $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) "$1"
}

no_xembed_icon()
{
    ! xdotool search --onlyvisible --classname tray_demo >/dev/null 2>&1
}

echo "# the program first, with no watcher on the bus: the XEmbed tray shows it"
start_reader demo 10 "$DEMO"
wait_line 10 '^ready$'
until_true 20 xembed_icon_shows ff0000 || desktop_fail "no icon in the XEmbed tray"

# next_signal: the watcher's next report of a signal of the item, in LINE.
next_signal()
{
    wait_line 20 '^signal '
}

echo "# a watcher starts: the item registers"
start_reader watcher 20 /usr/bin/python3 "$HERE/sni_watcher.py" --signals
wait_line 20 '^ready$'
wait_line 20 '^registered org\.kde\.StatusNotifierItem-[0-9]+-[0-9]+$'
SERVICE=${LINE#registered }
until_true 20 no_xembed_icon || desktop_fail "the icon stayed in the XEmbed tray too"

expect_eq "tooltip" "$(probe tooltip "$SERVICE")" "Vantrel demo"
expect_eq "icon" "$(probe icon "$SERVICE")" "sizes 16 22 24 32 44 48 64 96 128 colour ff0000ff"
MENU=$(probe menu "$SERVICE")
expect_eq "menu" "$MENU" $'/MenuBar\nAbout|-|Check mail now|Shut down'

echo "# the host's own menu: a clicked item runs"
probe click "$SERVICE" "Check mail now"
wait_line 10 '^item Check mail now$'

echo "# tooltip and picture follow ToolTip and Icon"
echo "tip Two messages waiting" >&11
wait_line 10 '^ok$'
expect_eq "tooltip" "$(probe tooltip "$SERVICE")" "Two messages waiting"
echo "icon #00ff00" >&11
wait_line 10 '^ok$'
expect_eq "icon" "$(probe icon "$SERVICE")" "sizes 16 22 24 32 44 48 64 96 128 colour 00ff00ff"

echo "# a count is on every picture a host may take, announced once for each new picture"
ALL_BADGED="16:badge 22:badge 24:badge 32:badge 44:badge 48:badge 64:badge 96:badge 128:badge"
ALL_PLAIN="16:plain 22:plain 24:plain 32:plain 44:plain 48:plain 64:plain 96:plain 128:plain"
# The signals that came before are read up to a mark of our own.
echo "tip count-mark-1" >&11
wait_line 10 '^ok$'
wait_line 20 '^signal NewToolTip count-mark-1$'
expect_eq "badge" "$(probe badge "$SERVICE")" "$ALL_PLAIN"
echo "count 42" >&11
wait_line 10 '^ok$'
next_signal
expect_eq "signal" "$LINE" "signal NewIcon"
expect_eq "badge" "$(probe badge "$SERVICE")" "$ALL_BADGED"
# The same count again, and 100 then 12345 (both "99+"): one new picture.
echo "count 42" >&11
wait_line 10 '^ok$'
echo "count 100" >&11
wait_line 10 '^ok$'
next_signal
expect_eq "signal" "$LINE" "signal NewIcon"
echo "count 12345" >&11
wait_line 10 '^ok$'
echo "tip count-mark-2" >&11
wait_line 10 '^ok$'
next_signal
expect_eq "signal after an unchanged badge" "$LINE" "signal NewToolTip count-mark-2"
expect_eq "badge" "$(probe badge "$SERVICE")" "$ALL_BADGED"
echo "count 0" >&11
wait_line 10 '^ok$'
next_signal
expect_eq "signal" "$LINE" "signal NewIcon"
expect_eq "badge" "$(probe badge "$SERVICE")" "$ALL_PLAIN"
expect_eq "icon" "$(probe icon "$SERVICE")" "sizes 16 22 24 32 44 48 64 96 128 colour 00ff00ff"
echo "tip Two messages waiting" >&11
wait_line 10 '^ok$'

echo "# the tooltip's second part is its description; attention is the status, with the picture"
expect_eq "description" "$(probe description "$SERVICE")" ""
echo "detail Check failed at 9:41: the server's name is unknown" >&11
wait_line 10 '^ok$'
expect_eq "description" "$(probe description "$SERVICE")" "Check failed at 9:41: the server's name is unknown"
expect_eq "tooltip" "$(probe tooltip "$SERVICE")" "Two messages waiting"
# From the build tree the pictures go by pixmap alone.
expect_eq "state" "$(probe state "$SERVICE")" \
    "IconName= IconThemePath= Status=Active AttentionIconName= attention-pixmaps=0"
echo "attention 1" >&11
wait_line 10 '^ok$'
expect_eq "state" "$(probe state "$SERVICE")" \
    "IconName= IconThemePath= Status=NeedsAttention AttentionIconName= attention-pixmaps=9"
echo "attention 0" >&11
wait_line 10 '^ok$'
expect_eq "state" "$(probe state "$SERVICE")" \
    "IconName= IconThemePath= Status=Active AttentionIconName= attention-pixmaps=0"

echo "# a server's text shows as written: hosts read the tooltip as markup, so it goes escaped"
echo 'detail -ERR <b>x</b> <i>slanted</i> <font color="red">red</font><br>second line & <img src="x.png">' >&11
wait_line 10 '^ok$'
expect_eq "description" "$(probe description "$SERVICE")" \
    '<span>-ERR &lt;b&gt;x&lt;/b&gt; &lt;i&gt;slanted&lt;/i&gt; &lt;font color="red"&gt;red&lt;/font&gt;&lt;br&gt;second line &amp; &lt;img src="x.png"&gt;</span>'
echo 'tip 1 < 2 & 3 > 2' >&11
wait_line 10 '^ok$'
expect_eq "tooltip" "$(probe tooltip "$SERVICE")" '<span>1 &lt; 2 &amp; 3 &gt; 2</span>'
echo "tip Two messages waiting" >&11
wait_line 10 '^ok$'
expect_eq "tooltip" "$(probe tooltip "$SERVICE")" "Two messages waiting"

echo "# two Activate calls at once are a double-click, one is a click; ContextMenu pops the menu up from the program"
probe activate2 "$SERVICE" 10 20
wait_line 10 '^click$'
wait_line 10 '^dblclick$'
wait_line 10 '^click$'
# The click after a double-click starts a new sequence.
probe activate "$SERVICE" 10 20
wait_line 10 '^click$'
probe context "$SERVICE" 10 20
wait_line 10 '^menu shown$'
xdotool key Escape
wait_line 10 '^rightclick [0-9-]+ [0-9-]+$'

echo "# the watcher goes; the entry changes meanwhile; a new watcher gets it as it is"
stop_pid "$PID_watcher"
echo "tip While the panel restarted" >&11
wait_line 10 '^ok$'
echo "icon #0000ff" >&11
wait_line 10 '^ok$'
until_true 20 xembed_icon_shows 0000ff || desktop_fail "no icon in the XEmbed tray while no watcher is there"
start_reader watcher 20 /usr/bin/python3 "$HERE/sni_watcher.py"
wait_line 20 '^ready$'
wait_line 20 "^registered ${SERVICE//./\\.}\$"
expect_eq "tooltip" "$(probe tooltip "$SERVICE")" "While the panel restarted"
expect_eq "icon" "$(probe icon "$SERVICE")" "sizes 16 22 24 32 44 48 64 96 128 colour 0000ffff"
until_true 20 no_xembed_icon || desktop_fail "the icon stayed in the XEmbed tray too"
probe click "$SERVICE" "About"
wait_line 10 '^item About$'

echo "# Active := False removes the item"
echo "quit" >&11
wait_line 20 "^unregistered ${SERVICE//./\\.}\$"
wait "$PID_demo" || desktop_fail "the demo did not end cleanly"

echo "# a program started while a watcher is there moves to the XEmbed tray when it goes"
start_reader demo 10 "$DEMO"
wait_line 10 '^ready$'
wait_line 20 '^registered org\.kde\.StatusNotifierItem-[0-9]+-[0-9]+$'
SERVICE=${LINE#registered }
expect_eq "tooltip" "$(probe tooltip "$SERVICE")" "Vantrel demo"
no_xembed_icon || desktop_fail "the icon shows in the XEmbed tray too"
stop_pid "$PID_watcher"
until_true 20 xembed_icon_shows ff0000 || desktop_fail "the icon did not move to the XEmbed tray"
echo "quit" >&11
wait "$PID_demo" || desktop_fail "the demo did not end cleanly"
echo "1 passed, 0 failed"
