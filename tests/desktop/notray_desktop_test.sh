#!/bin/bash
# A first start of the real program on a desktop without a tray: a private X
# server with no XEmbed tray and a private session bus with no
# StatusNotifierWatcher, and a real notification daemon (dunst) that draws
# what it is sent. With no settings file the Setup dialog opens by itself;
# some seconds after start the notification that no tray shows the icon
# comes up on the screen. Screenshots of both are kept in the artefacts
# folder. An XEmbed tray that starts then gets the icon, and the
# notification goes. The dialog and the error box that follows its Cancel carry the
# program's icon (_NET_WM_ICON) and are not kept out of the taskbar, while
# the main window is.
#
# usage: notray_desktop_test.sh VANTREL ARTEFACTS_DIR

PROGRAM=$1
ARTEFACTS=$2
HERE=$(cd "$(dirname "$0")" && pwd)

source "$HERE/../trayicon/desktop_common.sh"
need Xvfb trayer xdotool xprop xwininfo import dbus-daemon dbus-send dunst
# A screen that the whole Setup dialog fits on.
work_setup notray-desktop
export QT_QPA_PLATFORM=xcb
start_xvfb xvfb 1024x768
start_private_bus
mkdir -p "$ARTEFACTS"

# The notification stays until the test has its picture.
cat >"$WORK/dunstrc" <<'CONF'
[global]
    font = DejaVu Sans 10
    origin = top-right
    offset = 10x10
    width = 380
    frame_width = 2
    padding = 10
    horizontal_padding = 10
    icon_position = left
    min_icon_size = 32
    max_icon_size = 48
    word_wrap = yes
    format = "<b>%s</b>\n%b"
[urgency_normal]
    background = "#f4f4f4"
    foreground = "#202020"
    frame_color = "#4a7ab0"
    timeout = 0
CONF
dunst -config "$WORK/dunstrc" >"$WORK/dunst.log" 2>&1 &
STARTED_PIDS+=($!)

name_owned()
{
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}
until_true 20 name_owned org.freedesktop.Notifications || desktop_fail "dunst did not take the notification service"
name_owned org.kde.StatusNotifierWatcher && desktop_fail "a StatusNotifierWatcher is on the private bus"

# No settings file: a first start.
mkdir -p "$HOME/.config"
"$PROGRAM" >"$WORK/vantrel.log" 2>&1 &
PROGRAM_PID=$!
STARTED_PIDS+=($PROGRAM_PID)

# find_window NAME: the id of the mapped window called NAME.
find_window()
{
    timeout 20 xdotool search --sync --onlyvisible --limit 1 --name "^$1\$" 2>/dev/null ||
        desktop_fail "no window '$1' on the screen"
}

# expect_taskbar_window WID WHAT: the window carries an icon and is not kept
# out of the taskbar.
expect_taskbar_window()
{
    local states icon
    states=$(xprop -id "$1" _NET_WM_STATE) || desktop_fail "xprop could not read window $1"
    icon=$(xprop -id "$1" -notype _NET_WM_ICON) || desktop_fail "xprop could not read window $1"
    icon=${icon:0:200}
    echo "  $2: $states"
    [[ $states == *_NET_WM_STATE_SKIP_TASKBAR* ]] && desktop_fail "$2 is kept out of the taskbar"
    [[ $icon == *"_NET_WM_ICON"*"Icon ("* || $icon == *"_NET_WM_ICON ="* ]] ||
        desktop_fail "$2 carries no icon: $icon"
    echo "  $2: has _NET_WM_ICON"
}

echo "# the first start's Setup dialog"
SETUP=$(find_window 'Vantrel Setup')
expect_taskbar_window "$SETUP" "the Setup dialog"
# The main window stays out of the taskbar.
for wid in $(xdotool search --classname vantrel 2>/dev/null); do
    if [[ $(xprop -id "$wid" WM_NAME 2>/dev/null) == *'"E-Mail"'* ]]; then
        states=$(xprop -id "$wid" _NET_WM_STATE)
        [[ $states == *_NET_WM_STATE_SKIP_TASKBAR* ]] || desktop_fail "the main window would get a taskbar entry"
        echo "  the main window: $states"
    fi
done

echo "# the notification that no tray shows the icon"
notification_window()
{
    local wid
    wid=$(xdotool search --onlyvisible --classname Dunst 2>/dev/null | head -n 1)
    [ -n "$wid" ] || return 1
    NOTIFICATION=$wid
}
# It comes some seconds after start; the watchdog bounds the wait.
until_true 30 notification_window || desktop_fail "no notification on the screen"
# Drawn once its window is up; the dialog is under it.
xdotool windowraise "$NOTIFICATION" 2>/dev/null || true
until_true 10 import -window "$NOTIFICATION" "$ARTEFACTS/no-tray-notification.png" ||
    desktop_fail "no picture of the notification"
import -window "$SETUP" "$ARTEFACTS/first-run-setup.png"
import -window root "$ARTEFACTS/first-run-screen.png"
kill -0 "$PROGRAM_PID" 2>/dev/null || desktop_fail "the program ended"

echo "# an XEmbed tray starts: the icon docks into it, and the notification goes"
trayer --edge bottom --align right --widthtype request --height 24 >"$WORK/trayer.log" 2>&1 &
STARTED_PIDS+=($!)
until_true 20 find_docked_icon || desktop_fail "the icon did not dock into the tray that started later"
echo "  the icon is in the tray"
notification_gone()
{
    ! xdotool search --onlyvisible --classname Dunst >/dev/null 2>&1
}
until_true 20 notification_gone || desktop_fail "the notification stayed after the tray came"
echo "  the notification is gone"

echo "# Cancel: the missing-settings box, with the icon and in the taskbar"
xdotool windowfocus --sync "$SETUP"
xdotool key Escape
BOX=$(find_window Error)
expect_taskbar_window "$BOX" "the error box"
import -window "$BOX" "$ARTEFACTS/missing-settings-box.png"
xdotool windowfocus --sync "$BOX"
xdotool key Return

kill -TERM "$PROGRAM_PID"
wait "$PROGRAM_PID" || desktop_fail "the program ended with status $?"
echo "  screenshots in $ARTEFACTS"
echo "PASS"
