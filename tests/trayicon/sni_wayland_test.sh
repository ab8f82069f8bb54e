#!/bin/bash
# The tray icon as a StatusNotifierItem on Wayland, where no XEmbed tray can
# exist: a headless compositor, a private session bus, and the watcher
# stand-in started after the program and restarted while it runs. The item
# registers each time, with its current tooltip and picture.
#
# usage: sni_wayland_test.sh TRAY_DEMO

DEMO=$1
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/desktop_common.sh"
need python3
wayland_setup tray-sni-wayland



echo "# the program first, then the watcher: the item registers"
start_reader demo 10 "$DEMO"
wait_line 10 '^ready$'
start_reader watcher 20 /usr/bin/python3 "$HERE/sni_watcher.py"
wait_line 20 '^ready$'
wait_line 20 '^registered org\.kde\.StatusNotifierItem-[0-9]+-[0-9]+$'
SERVICE=${LINE#registered }
expect_eq "tooltip" "$(probe tooltip "$SERVICE")" "Vantrel demo"
expect_eq "icon" "$(probe icon "$SERVICE")" "sizes 16 22 24 32 44 48 64 96 128 colour ff0000ff"
probe click "$SERVICE" "Check mail now"
wait_line 10 '^item Check mail now$'
probe activate "$SERVICE" 10 20
wait_line 10 '^click$'

echo "# the watcher restarts while the entry changes: it registers again, as it now is"
stop_pid "$PID_watcher"
echo "tip While the panel restarted" >&11
wait_line 10 '^ok$'
echo "icon #0000ff" >&11
wait_line 10 '^ok$'
start_reader watcher 20 /usr/bin/python3 "$HERE/sni_watcher.py"
wait_line 20 '^ready$'
wait_line 20 "^registered ${SERVICE//./\\.}\$"
expect_eq "tooltip" "$(probe tooltip "$SERVICE")" "While the panel restarted"
expect_eq "icon" "$(probe icon "$SERVICE")" "sizes 16 22 24 32 44 48 64 96 128 colour 0000ffff"

echo "quit" >&11
wait_line 20 "^unregistered ${SERVICE//./\\.}\$"
wait "$PID_demo" || desktop_fail "the demo did not end cleanly"
echo "1 passed, 0 failed"
