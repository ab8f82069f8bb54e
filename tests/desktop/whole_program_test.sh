#!/bin/bash
# The whole program on a desktop, as its user meets it: a POP3 server with
# 3 messages (Dovecot, in a network namespace of the test's own, so that it
# can take 127.0.0.1:110 and nothing leaves the machine), an X server
# (Xvfb) with an XEmbed tray (trayer), a session bus of the test's own with
# a StatusNotifierWatcher stand-in and a GNOME Keyring unlocked at its
# start, and a sound server (PulseAudio) whose only sink is a null sink.
# The program starts with a settings file in a fresh HOME and its password
# in the keyring:
#
#   - its tray entry shows the NoMail picture and the tooltip "Vantrel";
#   - after the server has seen the first login, the entry shows the
#     HaveMail picture (the raised red flag) and the tooltip "You have 3
#     message(s) waiting.", and the settings' wave file is heard on the null
#     sink's monitor;
#   - every top-level window of the program carries the skip-taskbar state
#     and none is on the screen;
#   - when the watcher goes, the entry moves to the XEmbed tray, where the
#     screen shows the raised flag; when a watcher comes back, the entry
#     registers again as it is;
#   - a left click on the XEmbed icon, and the host's Activate on the
#     StatusNotifierItem, start the settings' "Mail Program" (a script in a
#     folder with a blank in its name), once per click; a double click opens
#     it once;
#   - "Check mail now" from the tray menu runs another check: the server
#     sees a second login, and the sound is heard again;
#   - "Shut down" removes the entry and the program ends with status 0.
#
# Screenshots, the picture the tray host got and the recorded sounds are
# kept in ARTEFACT_DIR.
#
# usage: whole_program_test.sh PROGRAM ARTEFACT_DIR
#
# Exit 77 (skipped) when a tool is missing or no network namespace can be
# made; under CI=true that is a failure (exit 1).

# shellcheck disable=SC2154  # PID_<name>: set by start_reader (desktop_common.sh)
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
TESTS=$(dirname "$HERE")
readonly HERE TESTS

usage()
{
    echo "usage: $0 PROGRAM ARTEFACT_DIR" >&2
    exit 2
}

# Outside: check the tools, then run again inside run-with-dovecot.sh, which
# makes the namespace and starts the server.
if [[ ${1:-} != --inside ]]; then
    [[ $# -eq 2 ]] || usage
    # shellcheck source=../trayicon/desktop_common.sh
    source "$TESTS/trayicon/desktop_common.sh"
    need Xvfb trayer xdotool xprop xwininfo import dbus-daemon dbus-send \
        gnome-keyring-daemon secret-tool pulseaudio parec pactl sox python3 awk
    need_python_dbus
    [[ -x $1 ]] || { echo "FAIL: no program at $1" >&2; exit 1; }
    program=$(realpath "$1")
    mkdir -p "$2"
    artefacts=$(realpath "$2")
    with_dovecot_and_x vantrel-desktop-x --messages 3 -- \
        "$BASH" "$HERE/whole_program_test.sh" --inside "$program" "$artefacts"
fi

PROGRAM=$2
ARTEFACTS=$3
readonly PROGRAM ARTEFACTS
readonly KEYRING_PASSWORD='vantrel desktop test'
readonly SINK=vantrel_test
readonly TIP_MAIL="You have $VANTREL_TEST_POP3_MESSAGES message(s) waiting."
# What Dovecot logs for a successful login of our user (with the session's
# id), and for the end of a session that the client ended with QUIT.
readonly LOGIN_LINE="pop3-login: Info: Login: user=<$VANTREL_TEST_POP3_USER>"
readonly LOGIN_RE="pop3-login: Info: Login: user=<$VANTREL_TEST_POP3_USER>,.* session=<([^>]+)>"
readonly LOGOUT_RE="pop3\\($VANTREL_TEST_POP3_USER\\)<[0-9]+><([^>]+)>: Info: Disconnected: Logged out"

# shellcheck source=../trayicon/desktop_common.sh
source "$TESTS/trayicon/desktop_common.sh"

KEYRING_PID=
PULSE_PID=

# A daemon that is not our child: stopped by its pid, waited for by it.
stop_daemon()
{
    kill -TERM "$1" 2>/dev/null || true
    kill -CONT "$1" 2>/dev/null || true
    timeout 10 tail --pid="$1" -f /dev/null || kill -KILL "$1" 2>/dev/null || true
}

# shellcheck disable=SC2317  # run by the EXIT trap
cleanup()
{
    local status=$?
    trap '' TERM INT
    stop_started
    [[ -n $PULSE_PID ]] && stop_daemon "$PULSE_PID"
    [[ -n $KEYRING_PID ]] && stop_daemon "$KEYRING_PID"
    chmod a+r "$ARTEFACTS"/whole_program-* 2>/dev/null || true
    desktop_cleanup
    exit "$status"
}



# The session: HOME, runtime folder and X server (desktop_setup), a bus of
# our own, the keyring on it, the sound server.
desktop_setup vantrel-desktop
trap cleanup EXIT
rm -f "$ARTEFACTS"/whole_program-*
chmod 0700 "$HOME"
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
mkdir -m 0700 "$XDG_CONFIG_HOME" "$HOME/.local" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
# QtKeychain picks its backend by the desktop these name (KWallet on
# Plasma); without them it talks to the Secret Service started here.
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_SESSION_VERSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
unset PULSE_SERVER PULSE_SINK PULSE_SOURCE PULSE_COOKIE
# None of the machine's services: no system bus at all.
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$WORK/no-system-bus
start_private_bus

# Takes the NAME=value lines the keyring daemon prints (its control socket,
# the ssh agent) into our environment, without running anything they hold.
export_printed()
{
    local line
    while IFS= read -r line; do
        if [[ $line =~ ^([A-Za-z_][A-Za-z0-9_]*)=(.*)$ ]]; then
            export "${BASH_REMATCH[1]}=${BASH_REMATCH[2]}"
        fi
    done <<<"$1"
}

echo "# a keyring unlocked at its start, holding the POP3 password"
# --daemonize returns once the daemon is ready, so the --start that follows
# finds it instead of starting a second one. A new login keyring is made
# with the password on stdin, as PAM does at log-in.
printed=$(printf '%s' "$KEYRING_PASSWORD" | gnome-keyring-daemon --daemonize --login 2>>"$WORK/keyring.log") ||
    desktop_fail "the keyring daemon did not start"
export_printed "$printed"
printed=$(gnome-keyring-daemon --start --components=secrets 2>>"$WORK/keyring.log") ||
    desktop_fail "the keyring daemon did not start its Secret Service"
export_printed "$printed"
owner=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets) ||
    desktop_fail "the keyring daemon does not provide the Secret Service on the bus"
KEYRING_PID=$(awk '{ print $NF }' <<<"$owner")
[[ $KEYRING_PID =~ ^[0-9]+$ ]] || desktop_fail "unexpected answer for the keyring daemon's pid: $owner"
# The entry the program reads (service "Vantrel", key "Password"), with the
# attributes that QtKeychain gives it and looks it up by.
printf '%s' "$VANTREL_TEST_POP3_PASSWORD" |
    secret-tool store --label=Vantrel xdg:schema org.qt.keychain server Vantrel user Password type plaintext \
        2>>"$WORK/keyring.log" ||
    desktop_fail "cannot store the password in the keyring"

echo "# a sound server whose only sink, the default, is a null sink"
start_sound_server "$SINK"
pactl set-default-sink "$SINK" || desktop_fail "cannot make the null sink the default"

# The wave file the settings name: a tone of 880 Hz, so that what is heard
# can be told from anything else.
mkdir -p "$HOME/Sounds"
CHIME="$HOME/Sounds/new mail.wav"
sox -n -r 44100 -c 1 -b 16 "$CHIME" synth 0.6 sine 880 vol 0.5

# The mail program: each start adds a line to a file of its own.
mkdir -p "$HOME/mail program"
MAIL_PROGRAM="$HOME/mail program/open"
OPENED="$HOME/opened.log"
printf '#!/bin/sh\necho "$*" >>"%s"\n' "$OPENED" >"$MAIL_PROGRAM"
chmod +x "$MAIL_PROGRAM"

cat >"$XDG_CONFIG_HOME/Vantrel.ini" <<EOF
[Setup]
POP3 Server=$VANTREL_TEST_POP3_HOST
User Name=$VANTREL_TEST_POP3_USER
Check Every=60
Play Sound=1
File Name=$CHIME
Mail Program="$MAIL_PROGRAM" --from-tray
EOF

# opened N: the mail program has been started N times.
opened()
{
    [[ -f $OPENED ]] && [[ $(grep -c -x -e '--from-tray' "$OPENED") -eq $1 ]]
}

# start_listener NAME: records the null sink's monitor from now on until a
# sound has been heard and 0.5 s of silence has followed it; the sound goes
# to $ARTEFACTS/whole_program-NAME.wav. Returns once the recording runs.
# listener_heard NAME then waits for its end and measures what it heard.
start_listener()
{
    local name=$1 fd
    rm -f "$WORK/$name.pcm" "$WORK/$name.out"
    mkfifo "$WORK/$name.pcm" "$WORK/$name.out"
    parec --raw --format=s16le --rate=44100 --channels=2 --device="$SINK.monitor" \
        >"$WORK/$name.pcm" 2>"$WORK/$name-parec.err" &
    STARTED_PIDS+=($!)
    printf -v "PAREC_$name" '%s' "$!"
    # The null sink runs in real time, so the first frame out of the
    # recorder tells that the recording runs; sox, in its place, then keeps
    # what comes from the start of a sound to the silence after it.
    # shellcheck disable=SC2016  # expanded by that shell
    "$BASH" -c 'dd bs=4 count=1 status=none >/dev/null && echo recording &&
        exec sox -q -t raw -r 44100 -e signed -b 16 -c 2 - "$1" silence 1 0.01 1% 1 0.5 1%' \
        listener "$ARTEFACTS/whole_program-$name.wav" <"$WORK/$name.pcm" >"$WORK/$name.out" \
        2>"$WORK/$name-sox.err" &
    STARTED_PIDS+=($!)
    printf -v "LISTENER_$name" '%s' "$!"
    exec {fd}<"$WORK/$name.out"
    printf -v "LISTENER_FD_$name" '%s' "$fd"
    wait_line "$fd" '^recording$'
}

listener_heard()
{
    local name=$1 limit=$2
    local fd_var=LISTENER_FD_$name pid_var=LISTENER_$name parec_var=PAREC_$name
    local status=0 stats peak rms frequency
    wait_eof "${!fd_var}" "$limit" || desktop_fail "no sound was heard within ${limit}s ($name)"
    wait "${!pid_var}" || status=$?
    ((status == 0)) || desktop_fail "the listener ended with status $status ($name)"
    stop_pid "${!parec_var}"
    stats=$(sox "$ARTEFACTS/whole_program-$name.wav" -n remix 1 stat 2>&1) ||
        desktop_fail "cannot measure the recording ($name): $stats"
    peak=$(awk '/^Maximum amplitude/ { print $3 }' <<<"$stats")
    rms=$(awk '/^RMS +amplitude/ { print $3 }' <<<"$stats")
    frequency=$(awk '/^Rough +frequency/ { print $3 }' <<<"$stats")
    echo "  heard ($name): peak $peak, RMS $rms, rough frequency $frequency Hz"
    awk -v p="$peak" -v r="$rms" -v f="$frequency" 'BEGIN { exit !(p > 0.25 && r > 0.1 && f > 800 && f < 960) }' ||
        desktop_fail "what was heard ($name) is not the wave file of the settings (880 Hz, amplitude 0.5)"
}

# wait_check LIMIT: reads the server's log (fd 40) until it holds a login
# of our user and the end of that session by QUIT: one whole check, seen by
# the server. Dovecot's processes log through one log process, and the line
# of the session's end may reach it before the line of its login.
wait_check()
{
    local deadline=$((SECONDS + $1)) login='' ended=' '
    while [[ -z $login || $ended != *" $login "* ]]; do
        if ((SECONDS >= deadline)) || ! read -r -t $((deadline - SECONDS)) -u 40 LINE; then
            desktop_fail "the server saw no whole check within ${1}s"
        fi
        echo "  < $LINE" >&2
        if [[ $LINE =~ $LOGIN_RE ]]; then
            [[ -z $login ]] || desktop_fail "the server saw a second login"
            login=${BASH_REMATCH[1]}
        elif [[ $LINE =~ $LOGOUT_RE ]]; then
            ended+="${BASH_REMATCH[1]} "
        fi
    done
}

# The state line of sni_follow.py for an event: LINE_RED, LINE_TOTAL,
# LINE_TIP.
parse_state()
{
    [[ $LINE =~ ^[A-Za-z]+\ [^\ ]+\ red=([0-9]+)/([0-9]+)\ tip=(.*)$ ]] ||
        desktop_fail "unexpected line from the follower: $LINE"
    LINE_RED=${BASH_REMATCH[1]}
    LINE_TOTAL=${BASH_REMATCH[2]}
    LINE_TIP=${BASH_REMATCH[3]}
}

# expect_picture WHAT: the picture of the last state line is HaveMail (the
# red flag raised: at least 5 % of its pixels) or NoMail (no red at all).
expect_picture()
{
    ((LINE_TOTAL > 0)) || desktop_fail "the item has no picture"
    case $1 in
        HaveMail) ((LINE_RED * 20 >= LINE_TOTAL)) ;;
        NoMail) ((LINE_RED == 0)) ;;
    esac || desktop_fail "the item's picture is not $1 ($LINE_RED of $LINE_TOTAL pixels flag-red)"
    echo "  picture: $1 ($LINE_RED of $LINE_TOTAL pixels flag-red)"
}

# The top-level windows of the program (children of the root window whose
# _NET_WM_PID is the program's), one id a line.
program_windows()
{
    local wid pid
    for wid in $(xwininfo -root -children | awk '$1 ~ /^0x[0-9a-f]+$/ { print $1 }'); do
        pid=$(xprop -id "$wid" _NET_WM_PID 2>/dev/null | awk '{ print $NF }') || continue
        [[ $pid == "$PID_program" ]] && echo "$wid"
    done
}

# No window of the program would get a taskbar entry, and none is on the
# screen.
expect_windows_off_screen()
{
    local wid info states count=0
    for wid in $(program_windows); do
        count=$((count + 1))
        info=$(xwininfo -id "$wid") || desktop_fail "cannot read window $wid"
        states=$(xprop -id "$wid" _NET_WM_STATE) || desktop_fail "cannot read window $wid"
        echo "  window $wid $(xprop -id "$wid" WM_NAME | sed 's/^WM_NAME[^=]*= *//'): $states"
        [[ $states == *_NET_WM_STATE_SKIP_TASKBAR* ]] || desktop_fail "window $wid would get a taskbar entry"
        [[ $info == *"Map State: IsViewable"* ]] && desktop_fail "window $wid is on the screen"
    done
    ((count > 0)) || desktop_fail "no top-level window of the program found"
}


no_visible_window()
{
    ! xdotool search --onlyvisible --pid "$PID_program" >/dev/null 2>&1
}

echo "# the desktop: an XEmbed tray, a watcher, what a host reads, the server's log"
trayer --edge top --align right --widthtype request --height 24 >"$WORK/trayer.log" 2>&1 &
STARTED_PIDS+=($!)
start_reader watcher 20 /usr/bin/python3 "$TESTS/trayicon/sni_watcher.py"
wait_line 20 '^ready$'
start_reader follow 30 /usr/bin/python3 "$HERE/sni_follow.py" "$ARTEFACTS/whole_program-sni-picture.png"
wait_line 30 '^ready$'
start_reader maillog 40 tail -n +1 -F "$VANTREL_TEST_DOVECOT_LOG"

echo "# the program starts: NoMail and \"Vantrel\" until a check has run"
start_listener first
start_reader program 50 "$PROGRAM"
wait_line 20 '^registered org\.kde\.StatusNotifierItem-[0-9]+-[0-9]+$' 30
SERVICE=${LINE#registered }
wait_line 30 "^registered ${SERVICE//./\\.} "
parse_state
expect_eq "tooltip" "$LINE_TIP" "Vantrel"
expect_picture NoMail

echo "# the first check: the server sees the login, then the entry shows the mail"
wait_check 60
# The entry goes from its start-up state straight to the result.
while wait_line 30 '' 30 && parse_state && [[ $LINE_TIP == Vantrel ]]; do :; done
expect_eq "tooltip" "$LINE_TIP" "$TIP_MAIL"
expect_picture HaveMail
listener_heard first 30
expect_windows_off_screen
import -window root "$ARTEFACTS/whole_program-screen.png"

echo "# the watcher goes: the entry moves to the XEmbed tray, with the raised flag"
stop_pid "$PID_watcher"
until_true 30 find_tray_icon || desktop_fail "the icon did not dock into the XEmbed tray"
until_true 20 tray_icon_shows "$FLAG_RED" || desktop_fail "the screen does not show the raised flag in the tray"
echo "  icon ${ICON_W}x${ICON_H} at $ICON_X,$ICON_Y: $ICON_PIXELS pixels flag-red on the screen"
import -window root "$ARTEFACTS/whole_program-xembed-tray.png"
# The tray's corner, eight times its size, with the pixels kept sharp.
save_tray_corner "$ARTEFACTS/whole_program-xembed-tray-zoom.png" -filter point -resize 800%

echo "# a left click on the XEmbed icon starts the mail program"
xdotool mousemove --sync "$((ICON_X + ICON_W / 2))" "$((ICON_Y + ICON_H / 2))" click 1
until_true 20 opened 1 || desktop_fail "a left click on the XEmbed icon did not start the mail program"

echo "# a watcher comes back: the entry registers again, as it is"
start_reader watcher 20 /usr/bin/python3 "$TESTS/trayicon/sni_watcher.py"
wait_line 20 '^ready$'
wait_line 20 "^registered ${SERVICE//./\\.}\$"
wait_line 30 "^registered ${SERVICE//./\\.} "
parse_state
expect_eq "tooltip" "$LINE_TIP" "$TIP_MAIL"
expect_picture HaveMail
until_true 20 no_visible_window || desktop_fail "the icon stayed in the XEmbed tray too"
MENU=$(probe menu "$SERVICE")
# The status line first: the tooltip, then when the check ran.
STATUS_LINE=${MENU#/MenuBar$'\n'}
STATUS_LINE=${STATUS_LINE%%|*}
[[ $STATUS_LINE == "$TIP_MAIL — Checked at "*[0-9]* ]] || desktop_fail "the menu's status line reads '$STATUS_LINE'"
expect_eq "menu" "${MENU#*|}" $'-|Sender 3: Test message 3 of 3|Sender 2: Test message 2 of 3|Sender 1: Test message 1 of 3|-|Open mail|About|Configure|Check mail now|-|Shut down'

echo "# the host's Activate starts the mail program; a double click starts it once"
probe activate "$SERVICE" 10 10
until_true 20 opened 2 || desktop_fail "Activate did not start the mail program"
probe activate2 "$SERVICE" 10 10
until_true 20 opened 3 || desktop_fail "a double Activate did not start the mail program"

echo "# \"Check mail now\": another check, seen by the server, and the sound again"
logins=$(grep -c -F "$LOGIN_LINE" "$VANTREL_TEST_DOVECOT_LOG" || true)
expect_eq "logins before the command" "$logins" 1
start_listener again
probe click "$SERVICE" "Check mail now"
wait_check 30
listener_heard again 30
expect_windows_off_screen

echo "# \"Shut down\": the entry goes and the program ends with status 0"
probe click "$SERVICE" "Shut down"
wait_line 20 "^unregistered ${SERVICE//./\\.}\$"
wait_eof 50 30 || desktop_fail "the program did not end within 30s of \"Shut down\""
status=0
wait "$PID_program" || status=$?
expect_eq "exit status" "$status" 0
logins=$(grep -c -F "$LOGIN_LINE" "$VANTREL_TEST_DOVECOT_LOG" || true)
expect_eq "logins in all" "$logins" 2
opened 3 || desktop_fail "the mail program was started $(wc -l <"$OPENED") times, not 3"
echo "PASS"
