#!/bin/bash
# The Setup dialog's account row under a private X server, driven as a
# person does, with clicks on the buttons and keys in the fields: Add a
# third account and type its server, user name and password; Test it and
# see the answer under the fields; choose the first account in the list and
# Remove it; Enter confirms. Then once more: Test an account whose server
# never answers, and Esc, which ends the test before the dialog goes. The
# dialog is the one of accounts_dialog_demo.cpp, whose stand-in for the main
# window's test answers at once or never. Screenshots of each step are kept
# in the artefacts folder.
#
# usage: setup_accounts_desktop_test.sh DEMO ARTEFACTS_DIR

DEMO=$1
ARTEFACTS=$2
HERE=$(cd "$(dirname "$0")" && pwd)

source "$HERE/../trayicon/desktop_common.sh"
need Xvfb xdotool xprop xwininfo import
# A screen as tall as the whole Setup dialog.
desktop_setup setup-accounts-desktop 800x600
mkdir -p "$ARTEFACTS"

has_focus()
{
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]
}

# start_dialog: the demo, its lines on fd 20; once the dialog is up and has
# the keyboard focus, SETUP is its window and AT_NAME the centre of each
# control it names ("X Y" in the window).
start_dialog()
{
    start_reader demo 20 "$DEMO"
    local name x y w h
    while wait_line 20 '^(at |shown)'; do
        [ "$LINE" = shown ] && break
        read -r _ name x y w h <<<"$LINE"
        printf -v "AT_$name" '%s %s' $((x + w / 2)) $((y + h / 2))
    done
    SETUP=$(timeout 20 xdotool search --sync --onlyvisible --name '^Vantrel Setup$' 2>/dev/null | head -n 1) ||
        desktop_fail "no Setup dialog on the screen"
    until_true 20 has_focus "$SETUP" || desktop_fail "the dialog did not get the keyboard focus"
}

# click NAME: a left click on the control's centre.
click()
{
    local at="AT_$1"
    # shellcheck disable=SC2086
    xdotool mousemove --sync --window "$SETUP" ${!at} click 1
}

# retype TEXT: replaces the focused field's text, as a person does.
retype()
{
    xdotool key ctrl+a
    xdotool type --delay 5 "$1"
}

# finish: the demo's lines from "result" to "end", in RESULT; the demo has
# ended.
finish()
{
    wait_line 20 '^result '
    RESULT=$LINE
    while wait_line 20 '^(account |end)'; do
        [ "$LINE" = end ] && break
        RESULT+=$'\n'$LINE
    done
    wait "$PID_demo" || desktop_fail "the demo ended with status $?"
    exec 20<&- 21>&-
}

echo "# Add, Test, Remove, OK"
start_dialog
import -window "$SETUP" "$ARTEFACTS/setup-accounts-opened.png"
# Add shows the new account with the focus in the server field.
click BitBtn3
retype 'mail.test'
xdotool key Tab
retype 'carol'
xdotool key Tab
retype 'right'
import -window "$SETUP" "$ARTEFACTS/setup-accounts-added.png"
click BitBtn5
wait_line 20 '^test '
expect_eq "Test hands over" "$LINE" "test mail.test|carol|right"
wait_line 20 '^answer '
expect_eq "the dialog shows" "$LINE" "answer 3 message(s) waiting.|1"
import -window "$SETUP" "$ARTEFACTS/setup-accounts-tested.png"
# The list opens on a click; Home and Enter choose its first account.
click ComboBox4
xdotool key Home Return
click BitBtn4
import -window "$SETUP" "$ARTEFACTS/setup-accounts-removed.png"
# The focus is on Remove, whose Enter would press it: to the server field
# with Tab, through the name and the check box.
xdotool key Tab Tab Tab
xdotool key Return
finish
expect_eq "after OK" "$RESULT" "result ok
account from=1 name=Work server=imap.work.test user=bob protocol=1 security=2 port=0 enabled=1 typed=0
account from=-1 name= server=mail.test user=carol protocol=0 security=2 port=0 enabled=1 typed=1"

echo "# Esc while a test waits for a server that never answers"
start_dialog
# The focus starts in the server field of the first account.
retype 'slow.test'
click BitBtn5
wait_line 20 '^test '
expect_eq "Test hands over" "$LINE" "test slow.test|alice|stored"
import -window "$SETUP" "$ARTEFACTS/setup-accounts-testing.png"
xdotool key Escape
wait_line 20 '^(cancelled|result)'
expect_eq "first" "$LINE" "cancelled"
finish
expect_eq "after Esc" "$(head -n 1 <<<"$RESULT")" "result cancel"
echo "  screenshots in $ARTEFACTS"
echo "1 passed, 0 failed"
