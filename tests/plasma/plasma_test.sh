#!/bin/bash
# The installed program on KDE Plasma 5.27 as Debian 12 ships it: KWin on
# its virtual backend (1280x800, no GPU; a copy of kwin_wayland without the
# file capability the package gives it, which a sandbox may refuse), the
# Plasma shell with its panel, system tray and notification server, kded5
# (whose module is the StatusNotifierWatcher) and the activity manager, as
# an unprivileged user with a session bus and a system bus of its own and
# a runtime folder and HOME of its own. The mail comes from a real Dovecot
# with 3 messages (run-with-dovecot.sh). The program is installed into a
# prefix of its own, whose share folder heads XDG_DATA_DIRS. It shows:
#
#   - the watcher is kded5's and the Plasma shell is its host; the
#     program's item registers there;
#   - after the check that finds the mail, the item's Status is
#     NeedsAttention, and the panel on KWin's own screenshot shows the
#     raised red flag;
#   - the new-mail notification ("3 new message(s)", desktop-entry
#     org.example.vantrel) goes to org.freedesktop.Notifications, which
#     the Plasma shell owns;
#   - the item's menu (com.canonical.dbusmenu, which Plasma draws itself):
#     its first line says what the tooltip says, and "Open mail" is there.
#
# It is not part of the test run (its packages, the plasma group of
# scripts/setup-deps.sh, are about 230 MB to download); run it by hand:
#   scripts/setup-deps.sh plasma && tests/plasma/plasma_test.sh build build/artefacts
# Screenshots go to ARTEFACT_DIR as plasma-*.png. Exit 77 (skipped) when
# Plasma or another tool is missing.

# shellcheck disable=SC2154  # PID_<name>: set by start_reader (desktop_common.sh)
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
TESTS=$(dirname "$HERE")
readonly HERE TESTS
readonly DESKTOP_USER=nobody
readonly SCREEN=Virtual-0

# shellcheck source=../trayicon/desktop_common.sh
source "$TESTS/trayicon/desktop_common.sh"
# shellcheck source=../desktop/compositor_common.sh
source "$TESTS/desktop/compositor_common.sh"

# Plasma's commands are not among the test run's (scripts/test-commands.txt):
# without them this script skips, under CI=true too.
have_plasma()
{
    local tool
    for tool in kwin_wayland plasmashell kded5 /usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup-deps.sh plasma)"; exit 77; }
    done
}

case ${1:-} in
--inside)
    run_session_as_user plasma plasma "$2" "$3"
    ;;
--session)
    ;;
*)
    [[ $# -eq 2 ]] || { echo "usage: $0 BUILD_DIR ARTEFACT_DIR" >&2; exit 2; }
    have_plasma
    need dbus-daemon python3 cmake setpriv convert timeout awk
    need_python_dbus
    # The whole run under a watchdog of its own, as ctest gives the others.
    run_installed plasma "$1" "$2" timeout -k 10 120
    ;;
esac

PREFIX=$2
SHOTS=$3
readonly PREFIX SHOTS
readonly TIP_MAIL="You have $VANTREL_TEST_POP3_MESSAGES message(s) waiting."
readonly TITLE_MAIL="$VANTREL_TEST_POP3_MESSAGES new message(s)"

session_setup vantrel-plasma "$PREFIX"
export XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5 XDG_SESSION_TYPE=wayland
unset DESKTOP_SESSION GNOME_DESKTOP_SESSION_ID PULSE_SERVER XDG_SESSION_ID
# Every client, those the bus starts too, goes to KWin's socket.
export WAYLAND_DISPLAY=vantrel-plasma QT_QPA_PLATFORM=wayland
# KWin hands its screenshots to any caller.
export KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1

echo "# the buses: a system bus with nothing on it, a session bus that can start kded5 and the activity manager"
start_session_buses /usr/share/dbus-1/services/org.kde.kded5.service \
    /usr/share/dbus-1/services/org.kde.ActivityManager.service

# owner_pid NAME: the process id of the bus name's owner.
owner_pid()
{
    dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID "string:$1" 2>/dev/null | awk '{ print $NF }'
}
has_owner()
{
    [[ -n $(owner_pid "$1") ]]
}

echo "# KWin on its virtual backend, then kded5 and the Plasma shell"
started=$SECONDS
# The package's kwin_wayland carries cap_sys_resource, which a sandbox's
# exec may refuse; a copy has no file capability.
cp /usr/bin/kwin_wayland "$WORK/kwin_wayland"
QT_QPA_PLATFORM='' WAYLAND_DISPLAY='' "$WORK/kwin_wayland" --virtual --socket vantrel-plasma \
    --width 1280 --height 800 --no-lockscreen --no-global-shortcuts --no-kactivities >"$WORK/kwin.log" 2>&1 &
STARTED_PIDS+=($!)
until_true 30 test -S "$XDG_RUNTIME_DIR/vantrel-plasma" || desktop_fail "KWin did not start"
kded5 >"$WORK/kded5.log" 2>&1 &
STARTED_PIDS+=($!)
KDED_PID=$!
plasmashell --no-respawn >"$WORK/plasmashell.log" 2>&1 &
STARTED_PIDS+=($!)
PLASMA_PID=$!
until_true 40 has_owner org.kde.StatusNotifierWatcher || desktop_fail "no StatusNotifierWatcher came"
until_true 40 has_owner org.freedesktop.Notifications || desktop_fail "the Plasma shell's notification server did not come"
expect_eq "the watcher's process" "$(owner_pid org.kde.StatusNotifierWatcher)" "$KDED_PID"
expect_eq "the notification server's process" "$(owner_pid org.freedesktop.Notifications)" "$PLASMA_PID"
host_registered()
{
    dbus-send --session --print-reply=literal --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
        org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher \
        string:IsStatusNotifierHostRegistered 2>/dev/null | grep -q true
}
until_true 40 host_registered || desktop_fail "no tray host registered with the watcher"
echo "  Plasma up after $((SECONDS - started)) s"

# Every Notify call on the bus, as the notification server receives it.
start_reader notify 60 /usr/bin/python3 "$HERE/notify_monitor.py"
wait_line 60 '^ready$'

write_settings

echo "# the program, a Wayland client of KWin"
start_reader program 50 "$PREFIX/bin/vantrel"
item_registered()
{
    ITEM=$(dbus-send --session --print-reply=literal --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
        org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher \
        string:RegisteredStatusNotifierItems 2>/dev/null | grep -o 'org\.kde\.StatusNotifierItem-[0-9-]*' | head -n 1)
    [[ -n $ITEM ]]
}
until_true 30 item_registered || desktop_fail "the program's item did not register with the watcher"
expect_eq "the item's process" "$(owner_pid "$ITEM")" "$PID_program"

echo "# the check finds the mail: NeedsAttention, and the flag in the panel"
attention()
{
    [[ $(probe state "$ITEM" 2>/dev/null) == *Status=NeedsAttention* ]]
}
until_true 60 attention || desktop_fail "the item did not ask for attention: $(probe state "$ITEM")"
echo "  $(probe state "$ITEM")"
title_re=${TITLE_MAIL//(/\\(}
wait_line 60 "^notify summary=${title_re//)/\\)} " 30
expect_eq "the notification's desktop-entry" "${LINE##*desktop-entry=}" "org.example.vantrel"

# The flag-red pixels of the bottom panel (44 pixels high by default) on
# KWin's screenshot: the raised flag is at least 40 of them.
panel_shows_flag()
{
    local size
    size=$(/usr/bin/python3 "$HERE/kwin_shot.py" "$SCREEN" "$WORK/screen.raw" 2>>"$WORK/shot.err") || return 1
    read -r SHOT_W SHOT_H _ _ <<<"$size"
    convert -size "${SHOT_W}x${SHOT_H}" -depth 8 "bgra:$WORK/screen.raw" "$SHOTS/plasma-desktop.png" || return 1
    PANEL_RED=$(convert "$SHOTS/plasma-desktop.png" -crop "${SHOT_W}x44+0+$((SHOT_H - 44))" -depth 8 txt:- |
        flag_red_pixels)
    ((PANEL_RED >= 40))
}
until_true 30 panel_shows_flag || desktop_fail "KWin's screenshot shows no raised flag in the panel (${PANEL_RED:-0} red pixels)"
echo "  $PANEL_RED pixels flag-red in the panel"

echo "# the menu Plasma draws from the item's com.canonical.dbusmenu"
menu=$(probe menu "$ITEM")
echo "  $menu"
items=${menu#*$'\n'}
first=${items%%|*}
expect_eq "the item's tooltip" "$(probe tooltip "$ITEM")" "$TIP_MAIL"
[[ $first == *"$TIP_MAIL"* ]] || desktop_fail "the menu's first line '$first' does not say what the tooltip says"
[[ "|$items|" == *"|Open mail|"* ]] || desktop_fail "the menu has no \"Open mail\""

stop_pid "$PID_program"
echo "  the run took $((SECONDS - started)) s from KWin's start"
