#!/bin/bash
# The Setup dialog and the About box of the real program, as a person uses
# them: under a private X server with an XEmbed tray (trayer), a right click
# on the tray icon opens the menu, "Configure" is chosen with the keyboard,
# a server, user name, password and interval are typed over the ones shown
# and Enter confirms; the settings file then holds the typed values and no
# clear password (there is no keyring on the private session bus, so the
# password is kept as "Protected Password"). Then "About" from the menu, and
# Esc closes the box. Screenshots of both are kept in the artefacts folder.
#
# usage: setup_desktop_test.sh VANTREL ARTEFACTS_DIR

PROGRAM=$1
ARTEFACTS=$2
HERE=$(cd "$(dirname "$0")" && pwd)

source "$HERE/../trayicon/desktop_common.sh"
need Xvfb trayer xdotool xprop xwininfo import dbus-daemon
# A screen as tall as the whole Setup dialog.
desktop_setup setup-desktop 800x600
start_private_bus
mkdir -p "$ARTEFACTS"

# Settings a person has had for a while, with the password in clear as an
# older file keeps it. The server is the loopback address, so that the
# start-up check stays on this machine.
mkdir -p "$HOME/.config"
printf '[Setup]\nPOP3 Server=127.0.0.1\nUser Name=alice\nPassword=old secret\n' >"$HOME/.config/Vantrel.ini"

trayer --edge top --align right --widthtype request --height 24 >"$WORK/trayer.log" 2>&1 &
STARTED_PIDS+=($!)
"$PROGRAM" >"$WORK/vantrel.log" 2>&1 &
PROGRAM_PID=$!
STARTED_PIDS+=($PROGRAM_PID)

# The program's windows: the top-level ones are children of the root
# window, the icon is docked into the tray. The icon and the menu carry no
# WM_NAME, so xdotool cannot find them by name.
top_level_windows()
{
    xdotool search --onlyvisible --maxdepth 1 --classname vantrel 2>/dev/null || true
}

# find_icon: the icon's window, once it is docked (find_docked_icon), with
# its centre in ICON_X, ICON_Y. A window gone before its geometry is read
# makes this false, and the search starts again.
find_icon()
{
    local geometry X Y WIDTH HEIGHT SCREEN WINDOW
    find_docked_icon || return 1
    geometry=$(xdotool getwindowgeometry --shell "$DOCKED_ICON" 2>/dev/null) || return 1
    eval "$geometry"
    ICON_X=$((X + WIDTH / 2))
    ICON_Y=$((Y + HEIGHT / 2))
}

# The menu is the program's top-level window that the window manager is
# not asked to manage (override-redirect).
menu_is_open()
{
    local wid
    for wid in $(top_level_windows); do
        xwininfo -id "$wid" 2>/dev/null | grep -q 'Override Redirect State: yes' && return 0
    done
    return 1
}

until_true 20 find_icon || desktop_fail "the tray icon did not show"
echo "  icon at $ICON_X,$ICON_Y"

# open_menu: a right click on the icon, until its menu is on the screen.
# The pointer then leaves the icon, so that no tooltip comes up later.
open_menu()
{
    xdotool mousemove --sync "$ICON_X" "$ICON_Y" click 3
    until_true 20 menu_is_open || desktop_fail "the tray menu did not open"
    xdotool mousemove --sync 10 400
}

has_focus()
{
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]
}

# find_window TITLE: the id of the program's mapped window TITLE, once it
# has the keyboard focus (no state change announces that).
find_window()
{
    local wid
    wid=$(timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) ||
        desktop_fail "no window '$1' on the screen"
    until_true 20 has_focus "$wid" || desktop_fail "'$1' did not get the keyboard focus"
    echo "$wid"
}

# retype TEXT: replaces the focused field's text, as a person does.
retype()
{
    xdotool key ctrl+a
    xdotool type --delay 5 "$1"
}

# watch_gone WID, then later wait_gone: xprop spies on the window and ends
# when the window is destroyed, which is when the program frees the dialog.
# menu_command TITLE KEY...: opens the tray menu and picks an item with
# KEY..., until the program's window TITLE is on the screen; prints its id.
# A menu that is mapped before it has grabbed the keyboard loses keys sent
# at once, which a loaded machine shows now and then: the menu is then
# closed and opened again, three times at most.
menu_command()
{
    local title=$1 try
    shift
    for try in 1 2 3; do
        open_menu
        xdotool key "$@"
        if timeout 8 xdotool search --sync --onlyvisible --name "^$title\$" >/dev/null 2>&1; then
            find_window "$title"
            return
        fi
        echo "  no '$title' after try $try; the menu again" >&2
        if menu_is_open; then
            xdotool key Escape
        fi
    done
    desktop_fail "no window '$title' on the screen"
}

watch_gone()
{
    start_reader gone 20 timeout 20 xprop -spy -id "$1" WM_NAME
    wait_line 20 '^WM_NAME'
}
wait_gone()
{
    local status=0
    wait "$PID_gone" || status=$?
    # 124: still there when the spy's time ran out.
    [ "$status" -ne 124 ] || desktop_fail "$1 was not freed"
    exec 20<&- 21>&-
}

# The program's start-up instances of the two dialogs are never shown.
! xdotool search --onlyvisible --name '^(Vantrel Setup|About)$' >/dev/null 2>&1 ||
    desktop_fail "a dialog is on the screen before any command"

echo "# Configure: the dialog shows the settings in use; typed values are saved"
# the status line (not a choice), -, Open mail, About, Configure, Check mail now, -, Shut down
SETUP=$(menu_command 'Vantrel Setup' Down Down Down Return)
import -window "$SETUP" "$ARTEFACTS/setup-dialog-opened.png"
# The focus starts in the server field; Tab goes down the tab order:
# server, user name, password, the sign-in's choice (left at Password),
# security, port, protocol, Test, OK, Cancel,
# sound file, check box, minutes, then the notification's box and the two
# below it (sender and subject, the count on the icon), which Space turns
# off. Choosing SSL/TLS fills the empty port with 995.
retype 'localhost'
xdotool key Tab
retype 'bob'
xdotool key Tab
retype 'typed secret'
xdotool key Tab Tab Down Down
xdotool key Tab Tab Tab Tab Tab Tab Tab Tab
retype '15'
xdotool key Tab Tab space Tab space
import -window "$SETUP" "$ARTEFACTS/setup-dialog.png"
import -window root "$ARTEFACTS/setup-screen.png"
watch_gone "$SETUP"
xdotool key Return
wait_gone "the Setup dialog"

INI="$HOME/.config/Vantrel.ini"
echo "  settings file:"
sed 's/^Protected Password=.*/Protected Password=(sealed)/; s/^/    /' "$INI"
keys=$(sed -n 's/=.*//p' "$INI" | tr '\n' ',')
[ "$keys" = "POP3 Server,User Name,Protected Password,Password Store,Play Sound,File Name,Check Every,Security,Port,Notify,Alert,Protocol,Show Summaries,Icon Count," ] ||
    desktop_fail "the keys are not the saved ones in their order: $keys"
grep -qx 'POP3 Server=localhost' "$INI" || desktop_fail "the server was not saved"
grep -qx 'User Name=bob' "$INI" || desktop_fail "the user name was not saved"
grep -qx 'Play Sound=1' "$INI" || desktop_fail "the sound flag was not saved"
grep -qx 'File Name=' "$INI" || desktop_fail "the sound file was not saved"
grep -qx 'Check Every=15' "$INI" || desktop_fail "the interval was not saved"
grep -qx 'Security=TLS' "$INI" || desktop_fail "the security choice was not saved"
grep -qx 'Port=995' "$INI" || desktop_fail "the port was not saved"
grep -qx 'Protocol=POP3' "$INI" || desktop_fail "the protocol was not saved"
grep -qx 'Notify=1' "$INI" || desktop_fail "the notification's box was not saved"
grep -qx 'Show Summaries=0' "$INI" || desktop_fail "the box of sender and subject was not saved"
grep -qx 'Icon Count=0' "$INI" || desktop_fail "the box of the count on the icon was not saved"
grep -q '^Protected Password=..' "$INI" || desktop_fail "the password was not saved protected"
! grep -q '^Password=' "$INI" || desktop_fail "a clear password is left in the file"
! grep -q 'secret' "$INI" || desktop_fail "the password is in the file in clear"

echo "# About: the box shows; Esc closes and frees it"
ABOUT=$(menu_command 'About' Down Down Return)
import -window "$ABOUT" "$ARTEFACTS/about-box.png"
watch_gone "$ABOUT"
xdotool key Escape
wait_gone "the About box"

echo "# the program ends cleanly"
kill -TERM "$PROGRAM_PID"
status=0
wait "$PROGRAM_PID" || status=$?
[ "$status" -eq 0 ] || desktop_fail "the program ended with status $status"
# It writes nothing but its settings file and the key of the password.
left=$(cd "$HOME" && find . -mindepth 1 -not -type d | sort | tr '\n' ' ')
[ "$left" = "./.config/Vantrel.ini ./.config/Vantrel.key " ] || desktop_fail "the program left these files: $left"
echo "  screenshots in $ARTEFACTS"
echo "1 passed, 0 failed"
