#!/bin/bash
# The could-not-check look as a person sees it in an XEmbed tray on X11
# (trayer under Xvfb): the program as built, against a real Dovecot (in a
# network namespace of the test's own) that refuses the settings' password.
# Its start-up check fails, and the icon in the tray shows the mailbox with
# the warning mark (its amber pixels on the screen). The screenshots are
# kept in ARTEFACT_DIR: check_failed-xembed-tray.png and, eight times the
# size, check_failed-xembed-tray-zoom.png.
#
# usage: check_failed_tray_test.sh PROGRAM ARTEFACT_DIR
#
# Exit 77 (skipped) when a tool is missing or no network namespace can be
# made; under CI=true that is a failure (exit 1).
# shellcheck disable=SC2154  # PID_<name>: set by start_reader (desktop_common.sh)
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
TESTS=$(dirname "$HERE")
readonly HERE TESTS

if [[ ${1:-} != --inside ]]; then
    [[ $# -eq 2 ]] || { echo "usage: $0 PROGRAM ARTEFACT_DIR" >&2; exit 2; }
    # shellcheck source=../support/need.sh
    source "$TESTS/support/need.sh"
    need Xvfb trayer xdotool xprop import dbus-daemon awk
    [[ -x $1 ]] || { echo "FAIL: no program at $1" >&2; exit 1; }
    program=$(realpath "$1")
    mkdir -p "$2"
    artefacts=$(realpath "$2")
    # shellcheck source=../trayicon/desktop_common.sh
    source "$TESTS/trayicon/desktop_common.sh"
    with_dovecot_and_x vantrel-check-failed --messages 3 -- \
        "$BASH" "$HERE/check_failed_tray_test.sh" --inside "$program" "$artefacts"
fi

PROGRAM=$2
ARTEFACTS=$3
readonly PROGRAM ARTEFACTS

# shellcheck source=../trayicon/desktop_common.sh
source "$TESTS/trayicon/desktop_common.sh"
desktop_setup vantrel-check-failed
rm -f "$ARTEFACTS"/check_failed-*
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_STATE_HOME=$HOME/.local/state
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_SESSION_VERSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$WORK/no-system-bus
# A bus without a StatusNotifierWatcher: the icon goes to the XEmbed tray.
start_private_bus
printf '[Setup]\r\nPOP3 Server=%s\r\nUser Name=%s\r\nPassword=not the password\r\nSecurity=None\r\nPort=%s\r\nPlay Sound=0\r\nNotify=0\r\n' \
    "$VANTREL_TEST_POP3_HOST" "$VANTREL_TEST_POP3_USER" "$VANTREL_TEST_POP3_PORT" >"$XDG_CONFIG_HOME/Vantrel.ini"

# The warning mark's amber, as awk sees a pixel's red, green and blue.
# shellcheck disable=SC2016  # $3, $4, $5: awk's fields
readonly AMBER='$3 >= 200 && $4 >= 150 && $5 < 80'

trayer --edge top --align right --widthtype request --height 24 >"$WORK/trayer.log" 2>&1 &
STARTED_PIDS+=($!)
start_reader program 50 "$PROGRAM"
until_true 30 find_tray_icon || desktop_fail "the icon did not dock into the XEmbed tray"
# The start-up check runs about five seconds after the start; Dovecot
# refuses its password at once.
until_true 40 tray_icon_shows "$AMBER" || desktop_fail "the screen does not show the warning mark in the tray"
echo "  icon ${ICON_W}x${ICON_H} at $ICON_X,$ICON_Y: $ICON_PIXELS pixels amber on the screen"
grep -q "auth failed\|Authentication failed\|Aborted login" "$VANTREL_TEST_DOVECOT_LOG" ||
    desktop_fail "Dovecot logged no refused login"
save_tray_corner "$ARTEFACTS/check_failed-xembed-tray.png"
save_tray_corner "$ARTEFACTS/check_failed-xembed-tray-zoom.png" -filter point -resize 800%
chmod a+r "$ARTEFACTS"/check_failed-* 2>/dev/null || true
echo "1 passed, 0 failed"
