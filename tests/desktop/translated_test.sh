#!/bin/bash
# The whole program in the user's language, as a tray host shows it: one
# mailbox with 1 message on a real Dovecot (in a network namespace of the
# test's own), an X server, a private session bus with a
# StatusNotifierWatcher stand-in. For each locale of a table the program
# starts with a settings file in a fresh HOME and
#
#   - its tray menu, read over D-Bus, is in that language;
#   - once the server has seen the check, the tooltip gives the message in
#     that language, in its singular form ("1 Nachricht");
#   - "Configure" (in that language) opens the Setup dialog with its title
#     in that language; a screenshot of it is kept;
#   - SIGTERM ends it with status 0.
#
# Under the C locale and an English one every text is the English one. The
# screenshots go to ARTEFACT_DIR as translated-setup-LOCALE.png.
#
# usage: translated_test.sh PROGRAM ARTEFACT_DIR
#
# Exit 77 (skipped) when a tool is missing; under CI=true that is a failure.

# shellcheck disable=SC2154  # PID_<name>: set by start_reader (desktop_common.sh)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
TESTS=$(dirname "$HERE")
readonly HERE TESTS
# shellcheck source=../trayicon/desktop_common.sh
source "$TESTS/trayicon/desktop_common.sh"

if [[ ${1:-} != --inside ]]; then
    [[ $# -eq 2 ]] || { echo "usage: $0 PROGRAM ARTEFACT_DIR" >&2; exit 2; }
    need Xvfb xdotool xprop import dbus-daemon dbus-send python3 timeout
    need_python_dbus
    [[ -x $1 ]] || { echo "FAIL: no program at $1" >&2; exit 1; }
    program=$(realpath "$1")
    mkdir -p "$2"
    artefacts=$(realpath "$2")
    with_dovecot_and_x vantrel-translated-x --messages 1 -- \
        "$BASH" "$HERE/translated_test.sh" --inside "$program" "$artefacts"
fi

PROGRAM=$2
ARTEFACTS=$3
readonly PROGRAM ARTEFACTS

# locale | menu under its status line | tooltip with 1 message | title of the Setup dialog
readonly CASES=(
    "C|Open mail|About|Configure|Check mail now|-|Shut down|You have 1 message(s) waiting.|Vantrel Setup"
    "en_US.UTF-8|Open mail|About|Configure|Check mail now|-|Shut down|You have 1 message(s) waiting.|Vantrel Setup"
    "de_DE.UTF-8|Post öffnen|Über|Einrichten|Jetzt Post prüfen|-|Beenden|Sie haben 1 wartende Nachricht.|Vantrel einrichten"
    "fr_FR.UTF-8|Ouvrir le courrier|À propos|Configurer|Relever le courrier|-|Quitter|Vous avez 1 message en attente.|Configuration de Vantrel"
)



desktop_setup vantrel-translated
rm -f "$ARTEFACTS"/translated-setup-*.png
export XDG_CONFIG_HOME=$HOME/.config
# QtKeychain picks its backend by the desktop these name; there is no
# keyring on this bus, so the password is read from the settings file.
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_SESSION_VERSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$WORK/no-system-bus
start_private_bus
start_reader watcher 20 /usr/bin/python3 "$TESTS/trayicon/sni_watcher.py"
wait_line 20 '^ready$'
start_reader follow 30 /usr/bin/python3 "$HERE/sni_follow.py" "$WORK/sni-picture.png"
wait_line 30 '^ready$'

# The Setup dialog of the program, once it is on the screen.
setup_window()
{
    SETUP_WID=$(timeout 10 xdotool search --sync --onlyvisible --pid "$PID_program" 2>/dev/null | head -n 1)
    [[ -n $SETUP_WID ]]
}

run=0
for case in "${CASES[@]}"; do
    IFS='|' read -r locale m0 m1 m2 m3 m4 m5 tip title <<<"$case"
    run=$((run + 1))
    echo "# LANG=$locale"
    rm -rf "$XDG_CONFIG_HOME"
    mkdir -m 0700 "$XDG_CONFIG_HOME"
    write_settings
    LANGUAGE='' LC_ALL='' LC_MESSAGES='' LANG=$locale start_reader program $((50 + 2 * run)) "$PROGRAM"
    wait_line 20 '^registered org\.kde\.StatusNotifierItem-[0-9]+-[0-9]+$' 30
    SERVICE=${LINE#registered }
    expect_eq "menu" "$(probe menu "$SERVICE")" "/MenuBar"$'\n'"Vantrel|-|$m0|$m1|$m2|$m3|$m4|$m5"
    # The first check (about five seconds after the start) gives the tooltip.
    # The follower names an item by its connection in the signals it
    # reports, and the last program's may still be on the way.
    owner=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetNameOwner "string:$SERVICE") || desktop_fail "$SERVICE has no owner on the bus"
    owner=${owner//[[:space:]]/}
    item="(${SERVICE//./\\.}|${owner//./\\.})"
    while wait_line 30 "^(NewToolTip|registered) $item " 40 && [[ ${LINE#* tip=} == Vantrel ]]; do :; done
    expect_eq "tooltip" "${LINE#* tip=}" "$tip"

    probe click "$SERVICE" "$m2"
    until_true 20 setup_window || desktop_fail "no Setup dialog after \"$m2\""
    expect_eq "Setup dialog" "$(LC_ALL=C.UTF-8 xprop -id "$SETUP_WID" _NET_WM_NAME | sed 's/^[^=]*= "\(.*\)"$/\1/')" "$title"
    shot=$ARTEFACTS/translated-setup-${locale%%.*}.png
    import -window "$SETUP_WID" "$shot" || desktop_fail "no screenshot of the Setup dialog"
    echo "  screenshot: $shot"

    kill -TERM "$PID_program"
    wait_line 20 "^unregistered ${SERVICE//./\\.}\$"
    timeout 20 tail --pid="$PID_program" -f /dev/null || desktop_fail "the program did not end within 20s of SIGTERM"
    status=0
    wait "$PID_program" || status=$?
    expect_eq "exit status" "$status" 0
done

echo "PASS"
