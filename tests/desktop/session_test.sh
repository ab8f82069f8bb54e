#!/bin/bash
# The program installed into a prefix of the test's own, in a desktop
# session: a real Dovecot (in a network namespace of the test's own, through
# run-with-dovecot.sh), an X server (Xvfb) with a window manager (openbox),
# and a session bus of the test's own with a StatusNotifierWatcher stand-in.
# What a tray host reads of the item over D-Bus, in each state:
#
#   - at the start IconName vantrel-nomail (with the prefix's icons as
#     IconThemePath, since the hosts do not search it) and Status Active;
#     after the check that finds 3 messages the HaveMail picture with the
#     count on it, as pixmaps and with no IconName (a host would prefer the
#     named picture, which has no count), Status NeedsAttention with the
#     same pixmaps as the attention icon, and the tooltip's description
#     "Checked at <time>";
#   - a second start ends with status 0 and opens the first one's Setup
#     dialog; its window hints keep the close function, and the window
#     manager offers the close action; the same for the About box;
#   - a wrong password typed there is tried about five seconds after OK:
#     the tooltip keeps its count, marked with the time it was counted, the
#     item shows vantrel-checkfailed by name, and its description says that
#     the password was refused, with Dovecot's own reply; a port where
#     nothing listens resets the item to NoMail and "Vantrel", and the check
#     that follows says the connection was refused, with vantrel-checkfailed;
#     STARTTLS, which this Dovecot does not offer, says that the server
#     refused STLS;
#   - a killed program's bus name does not stop the next start; without a
#     session bus a second start finds the first by its lock in
#     XDG_RUNTIME_DIR, and a killed first one's lock and socket do not stop
#     the next one;
#   - with TLS, each certificate that Dovecot may show and the program must
#     refuse (another name, expired, from an untrusted CA) gives its reason.
#
# Screenshots of the Setup dialog and the About box go to ARTEFACT_DIR.
#
# usage: session_test.sh BUILD_DIR ARTEFACT_DIR
#
# Exit 77 (skipped) when a tool is missing or no network namespace can be
# made; under CI=true that is a failure (exit 1).

# shellcheck disable=SC2154  # PID_<name>: set by start_reader (desktop_common.sh)
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
TESTS=$(dirname "$HERE")
readonly HERE TESTS

# shellcheck source=../trayicon/desktop_common.sh
source "$TESTS/trayicon/desktop_common.sh"

if [[ ${1:-} != --inside ]]; then
    [[ $# -eq 2 ]] || { echo "usage: $0 BUILD_DIR ARTEFACT_DIR" >&2; exit 2; }
    need Xvfb openbox xdotool xprop import dbus-daemon cmake timeout ss
    need_python_dbus
    build=$(realpath "$1")
    mkdir -p "$2"
    artefacts=$(realpath "$2")
    install_into_prefix "$build"
    for case in plain wrong-name expired untrusted; do
        tls=()
        [[ $case == plain ]] || tls=(--tls "$case")
        echo "### $case"
        status=0
        (with_dovecot_and_x "vantrel-session-$case" --messages 3 "${tls[@]}" -- \
            "$BASH" "$HERE/session_test.sh" --inside "$case" "$INSTALLED_PREFIX/bin/vantrel" "$artefacts") || status=$?
        ((status == 0)) || exit "$status"
    done
    echo "PASS"
    exit 0
fi

CASE=$2
PROGRAM=$3
ARTEFACTS=$4
PREFIX=$(dirname "$(dirname "$PROGRAM")")
readonly CASE PROGRAM ARTEFACTS PREFIX
readonly TIP_MAIL="You have $VANTREL_TEST_POP3_MESSAGES message(s) waiting."

desktop_setup "vantrel-session-$CASE"
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
mkdir -p "$XDG_CONFIG_HOME"
# The hosts search the system's folders only, not the test's prefix.
export XDG_DATA_DIRS=/usr/share
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$WORK/no-system-bus
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION
start_private_bus


expect_match()
{
    [[ $2 =~ $3 ]] || desktop_fail "$1: '$2' does not match '$3'"
    echo "  $1: $2"
}


# until_probe SECONDS WHAT REGEX: asks the item WHAT (tooltip, description,
# state) until the answer matches; it is left in ANSWER.
probe_matches()
{
    ANSWER=$(probe "$1" "$SERVICE" 2>/dev/null) && [[ $ANSWER =~ $2 ]]
}
until_probe()
{
    until_true "$1" probe_matches "$2" "$3" || desktop_fail "the item's $2 is '$ANSWER', not matching '$3'"
    echo "  $2: $ANSWER"
}

# start_program: the first program, and its item's bus name in SERVICE.
start_program()
{
    start_reader program 50 "$PROGRAM"
    wait_line 20 '^registered org\.kde\.StatusNotifierItem-[0-9]+-[0-9]+$' 30
    SERVICE=${LINE#registered }
}

start_reader watcher 20 /usr/bin/python3 "$TESTS/trayicon/sni_watcher.py"
wait_line 20 '^ready$'

if [[ $CASE != plain ]]; then
    # The certificate cases: implicit TLS on the pop3s port.
    case $CASE in
        wrong-name) reason='the server.s certificate was refused \(it is not for the server.s name\)' ;;
        expired) reason='the server.s certificate was refused \(it has expired or is not yet valid\)' ;;
        untrusted) reason='the server.s certificate was refused \(it is not from a trusted authority\)' ;;
    esac
    write_settings $'Security=TLS\n'
    start_program
    until_probe 30 description "^Check failed at [^ ]*[0-9][^ ]*: $reason\$"
    expect_eq "tooltip" "$(probe tooltip "$SERVICE")" "Vantrel"
    kill -TERM "$PID_program"
    wait "$PID_program" || desktop_fail "the program ended with status $?"
    echo "PASS ($CASE)"
    exit 0
fi

openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
STARTED_PIDS+=($!)
wm_ready()
{
    [[ $(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null) == *"window id"* ]]
}
until_true 20 wm_ready || desktop_fail "the window manager did not start"

# window_of PID TITLE: the mapped window TITLE of the program PID.
window_of()
{
    local wid
    wid=$(timeout 20 xdotool search --sync --onlyvisible --pid "$1" --name "^$2\$" 2>/dev/null | head -n 1) ||
        desktop_fail "no window '$2' of the program on the screen"
    echo "$wid"
}

has_focus()
{
    [[ $(xdotool getwindowfocus 2>/dev/null) == "$1" ]]
}

# expect_close_button WID WHAT: the window's hints keep the close function
# (_MOTIF_WM_HINTS: with the functions flag, the close bit, which the
# all-functions bit turns into an exclusion), and the window manager offers
# the close action.
expect_close_button()
{
    local hints flags functions allowed
    hints=$(xprop -id "$1" _MOTIF_WM_HINTS) || desktop_fail "cannot read the hints of $2"
    echo "  $2: $hints"
    if [[ $hints =~ =\ *(0x[0-9a-f]+|[0-9]+),\ *(0x[0-9a-f]+|[0-9]+) ]]; then
        flags=$((BASH_REMATCH[1]))
        functions=$((BASH_REMATCH[2]))
        if ((flags & 1)); then
            if ((functions & 1)); then
                ((functions & 32)) && desktop_fail "$2: the hints exclude the close function"
            else
                ((functions & 32)) || desktop_fail "$2: the hints leave out the close function"
            fi
        fi
    fi
    allowed=$(xprop -id "$1" _NET_WM_ALLOWED_ACTIONS) || desktop_fail "cannot read the actions of $2"
    [[ $allowed == *_NET_WM_ACTION_CLOSE* ]] || desktop_fail "$2: the window manager offers no close: $allowed"
    echo "  $2: the window manager offers _NET_WM_ACTION_CLOSE"
}

retype()
{
    xdotool key ctrl+a
    xdotool type --delay 5 "$1"
}

# second_start: another start of the program in this session, which must
# end with status 0 within 30 seconds.
second_start()
{
    local status=0
    timeout 30 "$PROGRAM" >"$WORK/second.log" 2>&1 || status=$?
    expect_eq "a second start's exit status" "$status" 0
}

echo "# the start: NoMail by name from the installed theme, Status Active"
write_settings ''
start_program
readonly ICONS="$PREFIX/share/icons"
until_probe 10 state "^IconName=vantrel-nomail IconThemePath=$ICONS Status=Active AttentionIconName= attention-pixmaps=0\$"
expect_eq "tooltip" "$(probe tooltip "$SERVICE")" "Vantrel"

echo "# the check finds mail: HaveMail with its count, NeedsAttention with it as the attention icon"
# The tip as a pattern: every character that means something there escaped.
# shellcheck disable=SC2016  # the $ is sed's own
TIP_MAIL_RE=$(sed 's/[][\\.*^$()+?{}|]/\\&/g' <<<"$TIP_MAIL")
until_probe 30 tooltip "^$TIP_MAIL_RE\$"
until_probe 5 state "^IconName= IconThemePath= Status=NeedsAttention AttentionIconName= attention-pixmaps=[1-9][0-9]*\$"
until_probe 5 description '^Checked at [^ ]*[0-9]'

echo "# a second start opens the first one's Setup dialog and ends with 0"
second_start
SETUP=$(window_of "$PID_program" 'Vantrel Setup')
until_true 20 has_focus "$SETUP" || desktop_fail "the Setup dialog did not get the keyboard focus"
expect_close_button "$SETUP" "Setup dialog"
import -frame -window "$SETUP" "$ARTEFACTS/session-setup.png"

echo "# a wrong password: tried about five seconds after OK; the result stays, the reason shows"
# server, user name, password
xdotool key Tab Tab
retype 'not the password'
xdotool key Return
until_probe 40 description '^Check failed at [^ ]*[0-9][^ ]*: the password was refused \(-ERR \[AUTH\] Authentication failed\.\)$'
# The count stays, marked with the time it was counted; the picture is the
# could-not-check one, by its name in the installed theme.
until_probe 5 tooltip "^You had $VANTREL_TEST_POP3_MESSAGES message\\(s\\) waiting at [^ ]*[0-9][^ ]*\\.\$"
until_probe 5 state "^IconName=vantrel-checkfailed IconThemePath=$ICONS "

echo "# the About box: a close button too"
probe click "$SERVICE" "About"
ABOUT=$(window_of "$PID_program" 'About')
until_true 20 has_focus "$ABOUT" || desktop_fail "the About box did not get the keyboard focus"
expect_close_button "$ABOUT" "About box"
import -frame -window "$ABOUT" "$ARTEFACTS/session-about.png"
xdotool key Escape

echo "# another port: the item goes back to its start, and the check says why it failed"
second_start
SETUP=$(window_of "$PID_program" 'Vantrel Setup')
until_true 20 has_focus "$SETUP" || desktop_fail "the Setup dialog did not get the keyboard focus"
# server, user name, password, sign-in, security, port. Nothing listens on
# port 1.
xdotool key Tab Tab
retype "$VANTREL_TEST_POP3_PASSWORD"
xdotool key Tab Tab Tab
retype '1'
xdotool key Return
until_probe 10 state "^IconName=vantrel-nomail IconThemePath=$ICONS Status=Active AttentionIconName= attention-pixmaps=0\$"
expect_eq "tooltip" "$(probe tooltip "$SERVICE")" "Vantrel"
until_probe 40 description '^Check failed at [^ ]*[0-9][^ ]*: the server could not be reached \(connection refused\)$'
until_probe 5 state "^IconName=vantrel-checkfailed IconThemePath=$ICONS Status=Active "

echo "# STARTTLS on a server without TLS: the item starts again, and the server's refusal shows"
second_start
SETUP=$(window_of "$PID_program" 'Vantrel Setup')
until_true 20 has_focus "$SETUP" || desktop_fail "the Setup dialog did not get the keyboard focus"
# To the security choice: STARTTLS; then the port field, emptied.
xdotool key Tab Tab Tab Tab Down Tab ctrl+a BackSpace Return
until_probe 10 tooltip '^Vantrel$'
until_probe 40 description '^Check failed at [^ ]*[0-9][^ ]*: the server refused STLS \(-ERR [^)]+\)$'

echo "# a killed program does not stop the next start"
kill -KILL "$PID_program"
wait "$PID_program" 2>/dev/null || true
wait_line 20 "^unregistered ${SERVICE//./\\.}\$"
start_program
kill -TERM "$PID_program"
status=0
wait "$PID_program" || status=$?
expect_eq "exit status after SIGTERM" "$status" 0

echo "# without a session bus: the lock in XDG_RUNTIME_DIR"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$WORK/no-session-bus
"$PROGRAM" >"$WORK/first.log" 2>&1 &
FIRST=$!
STARTED_PIDS+=("$FIRST")
# listening SOCKET: a program listens on the socket file (a file that a
# killed program left behind has nobody behind it).
listening()
{
    [[ $(ss -xlH 2>/dev/null) == *"$1"* ]]
}
until_true 20 listening "$XDG_RUNTIME_DIR/vantrel.socket" || desktop_fail "the first program does not listen"
second_start
SETUP=$(window_of "$FIRST" 'Vantrel Setup')
echo "  the first one's Setup dialog: $SETUP"
kill -KILL "$FIRST"
wait "$FIRST" 2>/dev/null || true
[[ -S $XDG_RUNTIME_DIR/vantrel.socket ]] && echo "  the killed program left its socket file"
"$PROGRAM" >"$WORK/third.log" 2>&1 &
THIRD=$!
STARTED_PIDS+=("$THIRD")
until_true 20 listening "$XDG_RUNTIME_DIR/vantrel.socket" || desktop_fail "the new first program does not listen"
second_start
SETUP=$(window_of "$THIRD" 'Vantrel Setup')
echo "  the new first one's Setup dialog: $SETUP"
kill -TERM "$THIRD"
status=0
wait "$THIRD" || status=$?
expect_eq "exit status after SIGTERM" "$status" 0
echo "PASS (plain)"
