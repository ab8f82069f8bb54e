#!/bin/bash
# The installed program on GNOME Shell 43 as Debian 12 ships it, with the
# AppIndicator extension: the Shell runs headless (mutter's own virtual
# monitor, 1280x800, no GPU, no Xwayland) as an unprivileged user, with a
# session bus and a system bus of the test's own, a runtime folder and HOME
# of its own, and its settings in a keyfile there. The mail comes from a
# real Dovecot with 3 messages (in a network namespace of the test's own,
# through run-with-dovecot.sh). The program is installed into a prefix of
# the test's own, whose share folder heads XDG_DATA_DIRS, as
# ./scripts/run.sh runs it. It shows:
#
#   - the AppIndicator extension is the StatusNotifierWatcher, with the
#     Shell as its host, and the program's item is registered there;
#   - the item is in the top bar: an indicator of the extension for the
#     program's bus name, mapped inside the panel, whose pixels on the
#     Shell's own screenshot show the raised red flag once the check found
#     the mail;
#   - the new-mail notification ("3 new message(s)") is in the Shell's
#     message tray, received by the Shell's own notification server (its
#     org.gnome.Shell.Notifications service owns org.freedesktop.Notifications),
#     and its source is the program's desktop file, found through
#     XDG_DATA_DIRS (app id org.example.vantrel.desktop, title "Vantrel");
#   - the menu the Shell builds from the item's com.canonical.dbusmenu
#     (opened as a left click opens it): its first line, disabled, says what
#     the tooltip says (the count), and it has an "Open mail" item, since
#     this host shows no tooltips and a left click opens the menu.
#
# The Shell's screenshots (the desktop with the icon, the icon's corner
# enlarged, the open menu) go to ARTEFACT_DIR as gnome_shell-*.png.
#
# usage: gnome_shell_test.sh BUILD_DIR ARTEFACT_DIR
#
# Run as root (as CI does), the desktop part runs as "nobody" (setpriv),
# since the Shell is a user's program; as another user it runs as that
# user. Exit 77 (skipped) when a tool is missing or no network namespace
# can be made; under CI=true that is a failure (exit 1).

# shellcheck disable=SC2154  # PID_<name>: set by start_reader (desktop_common.sh)
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
TESTS=$(dirname "$HERE")
readonly HERE TESTS
readonly APPINDICATOR=ubuntu-appindicators@ubuntu.com
readonly ACCESS=vantrel-test@vantrel.example
readonly DESKTOP_ID=org.example.vantrel.desktop
readonly DESKTOP_USER=nobody

# shellcheck source=../trayicon/desktop_common.sh
source "$TESTS/trayicon/desktop_common.sh"
# shellcheck source=../desktop/compositor_common.sh
source "$TESTS/desktop/compositor_common.sh"

case ${1:-} in
--inside)
    # In Dovecot's namespace, as whoever runs the test.
    run_session_as_user gnome gnome_shell "$2" "$3"
    ;;
--session)
    ;;
*)
    [[ $# -eq 2 ]] || { echo "usage: $0 BUILD_DIR ARTEFACT_DIR" >&2; exit 2; }
    need gnome-shell dbus-daemon dbus-send python3 cmake setpriv convert timeout awk
    need_python_dbus
    [[ -f /usr/share/gnome-shell/extensions/$APPINDICATOR/metadata.json ]] ||
        unavailable "the AppIndicator extension is not installed (gnome-shell-extension-appindicator)"
    # ctest's timeout is the watchdog.
    run_installed gnome_shell "$1" "$2"
    ;;
esac

# The session, as the desktop's user.
PREFIX=$2
SHOTS=$3
readonly PREFIX SHOTS
readonly TIP_MAIL="You have $VANTREL_TEST_POP3_MESSAGES message(s) waiting."
readonly TITLE_MAIL="$VANTREL_TEST_POP3_MESSAGES new message(s)"

session_setup vantrel-gnome "$PREFIX"
export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland
unset DESKTOP_SESSION KDE_SESSION_VERSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
unset PULSE_SERVER XDG_SESSION_ID

# shell_call ARGS: shell_call.py on the test's session bus.
shell_call()
{
    /usr/bin/python3 "$HERE/shell_call.py" "$@"
}

# shell_eval CODE: the JSON value of CODE, run inside the Shell; left in
# ANSWER too.
shell_eval()
{
    ANSWER=$(shell_call eval "$1" 2>>"$WORK/calls.err")
}

# until_eval SECONDS WHAT CODE: runs CODE in the Shell again until it
# yields true.
eval_true()
{
    shell_eval "$1" && [[ $ANSWER == true ]]
}
until_eval()
{
    until_true "$1" eval_true "$3" || desktop_fail "$2 (last answer: '${ANSWER:-}')"
}

echo "# the buses: a system bus with nothing on it, a session bus that starts the Shell's notification service"
# The session bus can start one service on demand: the Shell's notification
# server (org.gnome.Shell.Notifications, which owns
# org.freedesktop.Notifications and hands each notification to the Shell),
# which the Shell asks the bus to start as it comes up.
start_session_buses /usr/share/dbus-1/services/org.gnome.Shell.Notifications.service

echo "# the Shell's settings: the AppIndicator extension and the test's access to Eval, enabled"
# A keyfile of GSettings' own: the user's settings, private to the test,
# with no settings service to start.
export GSETTINGS_BACKEND=keyfile
mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings" "$XDG_DATA_HOME/gnome-shell/extensions"
cat >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile" <<EOF
[org/gnome/shell]
enabled-extensions=['$APPINDICATOR', '$ACCESS']
disable-user-extensions=false
welcome-dialog-last-shown-version='999'
EOF
cp -r "$HERE/$ACCESS" "$XDG_DATA_HOME/gnome-shell/extensions/"
# Without a display manager the Shell has no screen lock, and says so once
# per user in a notification of its own: this user has been told.
touch "$XDG_DATA_HOME/gnome-shell/lock-warning-shown"

echo "# GNOME Shell, headless, on a virtual monitor of 1280x800"
gnome-shell --headless --wayland --no-x11 --wayland-display=vantrel-gnome \
    --virtual-monitor 1280x800 >"$WORK/gnome-shell.log" 2>&1 &
SHELL_PID=$!
STARTED_PIDS+=("$SHELL_PID")
until_eval 40 "the Shell did not come up with its extensions enabled" \
    "!Main.layoutManager._startingUp && Main.extensionManager.lookup('$APPINDICATOR')?.state === 1"
echo "  GNOME Shell $(shell_call eval 'imports.misc.config.PACKAGE_VERSION'), extensions enabled"
# The Shell opens on the overview; the desktop a user works on is without.
shell_eval 'Main.overview.hide(); true' || desktop_fail "cannot leave the overview"
until_eval 20 "the overview did not close" '!Main.overview.visible && !Main.overview.animationInProgress'

echo "# the watcher is the extension's, in the Shell, with the Shell as host"
until_true 20 test -S "$XDG_RUNTIME_DIR/vantrel-gnome" || desktop_fail "the Shell has no Wayland socket"
watcher_pid=$(shell_call owner-pid org.kde.StatusNotifierWatcher) ||
    desktop_fail "nobody owns org.kde.StatusNotifierWatcher"
expect_eq "the watcher's process" "$watcher_pid" "$SHELL_PID"

write_settings

echo "# the program, a Wayland client of the Shell"
QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=vantrel-gnome \
    start_reader program 50 "$PREFIX/bin/vantrel"

# The program's item as the watcher lists it, and the extension's indicator
# for it (the one whose bus name the program owns).
item_registered()
{
    local watcher
    watcher=$(shell_call watcher 2>/dev/null) || return 1
    ITEM=$(/usr/bin/python3 -c 'import json, sys; w = json.load(sys.stdin)
print(next((i for i in w["items"] if w["host"]), ""))' <<<"$watcher")
    [[ -n $ITEM ]]
}
until_true 30 item_registered || desktop_fail "the program's item did not register with the Shell's watcher"
echo "  registered: $ITEM"
ITEM_BUS=${ITEM%%/*}
item_pid=$(shell_call owner-pid "$ITEM_BUS") || desktop_fail "the item's bus name $ITEM_BUS has no owner"
expect_eq "the item's process" "$item_pid" "$PID_program"
ITEM_NAME=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetNameOwner "string:$ITEM_BUS" | tr -d ' ') ||
    desktop_fail "cannot read the owner of $ITEM_BUS"

# INDICATOR: the extension's panel button for the program's item, as JS.
readonly INDICATOR="Object.values(Main.panel.statusArea).find(b => b && b._indicator &&
    b._indicator.busName === '$ITEM_NAME')"

echo "# the first check finds the mail: the icon in the top bar shows it"
until_eval 60 "the top bar shows no icon of the program that needs attention" \
    "(() => { const b = $INDICATOR; return !!b && b.visible && b.is_mapped() &&
        Main.panel.contains(b) && b._indicator.status === 'NeedsAttention'; })()"
shell_eval "(() => { const b = $INDICATOR; const [x, y] = b.get_transformed_position();
    const [w, h] = b.get_transformed_size(); return [x, y, w, h].map(Math.round).join(' '); })()" ||
    desktop_fail "cannot read the icon's place"
read -r ICON_X ICON_Y ICON_W ICON_H <<<"${ANSWER//\"/}"
echo "  icon ${ICON_W}x${ICON_H} at $ICON_X,$ICON_Y (top bar $(shell_call eval 'Main.panel.height') high)"
((ICON_Y < 40 && ICON_W > 0 && ICON_H > 0)) || desktop_fail "the icon is not in the top bar"

# The raised flag: at least 3 % of the button's pixels are flag-red on the
# Shell's own screenshot (the button is wider than the picture).
icon_shows_flag()
{
    shell_call screenshot "$SHOTS/gnome_shell-desktop.png" >/dev/null 2>>"$WORK/calls.err" || return 1
    ICON_RED=$(convert "$SHOTS/gnome_shell-desktop.png" -crop "${ICON_W}x${ICON_H}+${ICON_X}+${ICON_Y}" \
        -depth 8 txt:- 2>/dev/null | flag_red_pixels)
    ((ICON_RED * 33 >= ICON_W * ICON_H))
}
until_true 20 icon_shows_flag || desktop_fail "the Shell's screenshot shows no raised flag in the top bar (${ICON_RED:-0} red pixels)"
echo "  $ICON_RED pixels flag-red on the screen"
convert "$SHOTS/gnome_shell-desktop.png" -crop "$((ICON_W + 160))x$((ICON_H + 8))+$((ICON_X > 80 ? ICON_X - 80 : 0))+0" \
    -filter point -resize 400% "$SHOTS/gnome_shell-topbar-zoom.png"

echo "# the notification: in the Shell's message tray, from its own server, as the program's desktop file"
notifier_pid=$(shell_call owner-pid org.freedesktop.Notifications) ||
    desktop_fail "nobody owns org.freedesktop.Notifications"
notifier=$(tr '\0' ' ' <"/proc/$notifier_pid/cmdline")
[[ $notifier == *org.gnome.Shell.Notifications* ]] ||
    desktop_fail "org.freedesktop.Notifications is owned by '$notifier', not the Shell's notification server"
echo "  server: $notifier"
readonly SOURCES="Main.messageTray.getSources().map(s => ({ title: s.title, app: s.app ? s.app.get_id() : null,
    notifications: s.notifications.map(n => n.title) }))"
notification_shown()
{
    eval_true "Main.messageTray.getSources().some(s => s.app && s.app.get_id() === '$DESKTOP_ID' &&
        s.notifications.some(n => n.title === '$TITLE_MAIL'))"
}
until_true 30 notification_shown || {
    shell_eval "JSON.stringify($SOURCES)" || true
    desktop_fail "the message tray holds no notification \"$TITLE_MAIL\" of the program's desktop file (sources: $ANSWER)"
}
shell_eval "JSON.stringify($SOURCES)"
echo "  sources: $ANSWER"
shell_eval "Main.messageTray.getSources().find(s => s.app && s.app.get_id() === '$DESKTOP_ID').title"
expect_eq "the source's title" "$ANSWER" '"Vantrel"'
# The banner, on the screen.
until_true 20 shell_call screenshot "$SHOTS/gnome_shell-notification.png" >/dev/null 2>>"$WORK/calls.err" ||
    desktop_fail "the Shell took no screenshot"

echo "# the menu, as a left click on the icon opens it"
# The banner goes first, as a user's click on the bar would let it.
shell_eval 'Main.messageTray._hideNotification?.(true); true' || true
shell_eval "(() => { const b = $INDICATOR; b.menu.open(); return b.menu.isOpen; })()" ||
    desktop_fail "cannot open the icon's menu"
readonly ITEMS="$INDICATOR.menu._getMenuItems().map(i => ({ label: i.label ? i.label.text : '',
    sensitive: !!i.sensitive, separator: i.constructor.name.includes('Separator') }))"
until_eval 20 "the icon's menu is empty" "$INDICATOR.menu.isOpen && $INDICATOR.menu._getMenuItems().length > 0"
# The checks, on the items the Shell shows: the first line says what the
# item's tooltip says (the count) and cannot be chosen; "Open mail" is
# there to choose. The Shell follows the item's menu by its signals, so
# what it shows may come a moment after the menu opened.
expect_eq "the item's tooltip" "$(probe tooltip "$ITEM_BUS")" "$TIP_MAIL"
menu_check()
{
    shell_eval "JSON.stringify($ITEMS)" || return 1
    MENU=$ANSWER
    PROBLEMS=$(/usr/bin/python3 - "$MENU" "$TIP_MAIL" <<'PY'
import json, sys
items = [i for i in json.loads(json.loads(sys.argv[1])) if not i['separator']]
tip = sys.argv[2]
first = items[0] if items else {'label': '', 'sensitive': True}
problems = []
if tip not in first['label']:
    problems.append(f"the first line is {first['label']!r}, not the tooltip's {tip!r}")
if first['sensitive']:
    problems.append('the first line can be chosen')
if not any(i['label'].replace('_', '') == 'Open mail' and i['sensitive'] for i in items):
    problems.append('no "Open mail" item to choose')
print('; '.join(problems))
sys.exit(1 if problems else 0)
PY
)
}
menu_ok=true
until_true 10 menu_check || menu_ok=false
echo "  menu in the top bar: $MENU"
echo "  the item's menu (GetLayout): $(probe menu "$ITEM_BUS" | tr '\n' ' ')"
until_true 20 shell_call screenshot "$SHOTS/gnome_shell-menu.png" >/dev/null 2>>"$WORK/calls.err" ||
    desktop_fail "the Shell took no screenshot"
$menu_ok || desktop_fail "the menu in the top bar: $PROBLEMS"
echo "  the first line shows the count, disabled; \"Open mail\" is there"
shell_eval "$INDICATOR.menu.close(); true" || true

stop_pid "$PID_program"
echo "PASS (session)"
