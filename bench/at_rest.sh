#!/bin/bash
# The running program at rest, beside gnubiff (a POP3 tray checker from
# Debian) under the same conditions: one Dovecot with 3 messages (from
# tests/mail/dovecot/run-with-dovecot.sh, in a network namespace of its own), one
# X server (Xvfb) with an XEmbed tray (trayer), a session bus of the run's
# own with nothing on it, no system bus, no keyring, no sound server. One
# after the other, each with a fresh HOME whose settings name the same
# server, user, password and check interval:
#
#   vantrel          docked in the XEmbed tray (no StatusNotifierWatcher on
#                    the bus), as gnubiff is;
#   vantrel-sni      its first choice: a StatusNotifierItem, registered with
#                    the watcher stand-in (tests/trayicon/sni_watcher.py);
#   gnubiff          its own XEmbed icon (--systemtray).
#
# bench/at_rest_meter.py measures each: the start-up time until the tray
# entry exists, then, after the start-up check has been seen by Dovecot,
# memory (unique memory, Pss_Anon, PSS, VmRSS), CPU time and wake-ups over
# VANTREL_AT_REST_SECONDS
# (default 60) and what woke each thread (strace, for
# VANTREL_AT_REST_TRACE_SECONDS, by default as long as the window, after it). The table
# comes at the end; the figures of each run stay in OUT_DIR as JSON, with the
# strace logs.
#
# usage: at_rest.sh VANTREL_PROGRAM [OUT_DIR]
#        at_rest.sh --accounts VANTREL_PROGRAM [OUT_DIR]
#
# With --accounts, the program alone, watching IMAP accounts with IDLE on
# one Dovecot that serves VANTREL_AT_REST_ACCOUNTS users (default 20;
# run-with-dovecot.sh --users): one row with one account, one with all of
# them, each account its own user; then what the further accounts add:
# Private_Dirty per account and the wake-ups apart from the servers' data
# (at_rest_meter.py --accounts). Rows named imap-1 and imap-K.
#
# A benchmark: nothing here passes or fails on the figures. Exit 77 when a
# tool is missing or Dovecot cannot start.

# shellcheck source-path=SCRIPTDIR
# shellcheck disable=SC2154  # PID_<name>: set by start_reader (desktop_common.sh)
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
TOP=$(dirname "$HERE")
TESTS=$TOP/tests
readonly HERE TOP TESTS

usage()
{
    echo "usage: $0 [--accounts] VANTREL_PROGRAM [OUT_DIR]" >&2
    exit 2
}

ACCOUNTS=${VANTREL_AT_REST_ACCOUNTS:-20}
[[ $ACCOUNTS =~ ^[0-9]+$ && $ACCOUNTS -ge 2 && $ACCOUNTS -le 20 ]] ||
    { echo "at_rest.sh: VANTREL_AT_REST_ACCOUNTS takes a number from 2 to 20" >&2; exit 2; }
readonly ACCOUNTS

if [[ ${1:-} != --inside ]]; then
    mode=peers
    tools=(Xvfb xprop trayer dbus-daemon gnubiff strace openssl ss)
    users=1
    if [[ ${1:-} == --accounts ]]; then
        mode=accounts
        tools=(Xvfb xprop trayer dbus-daemon strace ss)
        users=$ACCOUNTS
        shift
    fi
    [[ $# -ge 1 && $# -le 2 ]] || usage
    for tool in "${tools[@]}"; do
        command -v "$tool" >/dev/null || { echo "at_rest.sh: $tool is not installed" >&2; exit 77; }
    done
    /usr/bin/python3 -c 'import dbus, gi.repository.GLib, Xlib' 2>/dev/null ||
        { echo "at_rest.sh: python3-dbus, python3-gi and python3-xlib are needed" >&2; exit 77; }
    [[ -x $1 ]] || { echo "at_rest.sh: no program at $1" >&2; exit 1; }
    program=$(realpath "$1")
    out=${2:-$TOP/build-bench/at-rest$([[ $mode == peers ]] || echo -accounts)}
    mkdir -p "$out"
    out=$(realpath "$out")
    # shellcheck source=../tests/trayicon/desktop_common.sh
    source "$TESTS/trayicon/desktop_common.sh"
    with_dovecot_and_x vantrel-at-rest-x --messages 3 --imap --users "$users" -- \
        "$BASH" "$HERE/at_rest.sh" --inside "$mode" "$program" "$out"
fi

MODE=$2
PROGRAM=$3
OUT=$4
SECONDS_AT_REST=${VANTREL_AT_REST_SECONDS:-60}
TRACE_SECONDS=${VANTREL_AT_REST_TRACE_SECONDS:-$SECONDS_AT_REST}
[[ $SECONDS_AT_REST =~ ^[0-9]+$ && $SECONDS_AT_REST -gt 0 ]] ||
    { echo "at_rest.sh: VANTREL_AT_REST_SECONDS takes a whole number of seconds" >&2; exit 2; }
[[ $TRACE_SECONDS =~ ^[0-9]+$ && $TRACE_SECONDS -gt 0 ]] ||
    { echo "at_rest.sh: VANTREL_AT_REST_TRACE_SECONDS takes a whole number of seconds" >&2; exit 2; }
# The same interval for both, longer than start-up, window and trace
# together, so that no periodic check falls into what is measured.
CHECK_MINUTES=$(((SECONDS_AT_REST + TRACE_SECONDS) / 60 + 10))
readonly MODE PROGRAM OUT SECONDS_AT_REST TRACE_SECONDS CHECK_MINUTES

# shellcheck source=../tests/trayicon/desktop_common.sh
source "$TESTS/trayicon/desktop_common.sh"
desktop_setup vantrel-at-rest
# The same environment for every program: no desktop named (QtKeychain and
# GTK pick backends by it), no system bus, only what this run starts.
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_SESSION_VERSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
unset PULSE_SERVER XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$WORK/no-system-bus
start_private_bus
rm -f "$OUT"/*.json "$OUT"/*.strace "$OUT"/*.log
# A program just linked has its pages dirty in the page cache until they
# are written back, and a dirty file page counts as the process's own
# (Private_Dirty); an installed program has none. Written back first.
sync

# new_home NAME: a fresh HOME for one program, left in HOME_DIR.
new_home()
{
    HOME_DIR=$WORK/home-$1
    mkdir -m 0700 "$HOME_DIR" "$HOME_DIR/.config"
}

# vantrel_settings [LINE...]: the settings, and the lines given after them.
vantrel_settings()
{
    # A clear "Password" is what a hand-written file holds; with no keyring
    # on the bus the program reads it from the file. No sound: gnubiff
    # plays none either.
    cat >"$HOME_DIR/.config/Vantrel.ini" <<EOF
[Setup]
POP3 Server=$VANTREL_TEST_POP3_HOST
User Name=$VANTREL_TEST_POP3_USER
Password=$VANTREL_TEST_POP3_PASSWORD
Check Every=$CHECK_MINUTES
Play Sound=0
EOF
    printf '%s\n' "$@" >>"$HOME_DIR/.config/Vantrel.ini"
}

# gnubiff keeps its password AES-128 encrypted under its built-in key
# ("FEDCBA9876543210"): the password and its NUL, filled with NULs to whole
# blocks, in ECB mode, as hex.
gnubiff_password()
{
    local key length
    key=$(printf '%s' FEDCBA9876543210 | od -An -tx1 | tr -d ' \n')
    length=$((${#1} + 1))
    { printf '%s' "$1"; head -c $(((length + 15) / 16 * 16 - length + 1)) /dev/zero; } |
        openssl enc -aes-128-ecb -nopad -K "$key" | od -An -tx1 | tr -d ' \n' | tr a-f A-F
}

# A file of an older version is converted at the start, and loses options.
GNUBIFF_VERSION=$(dpkg-query -W -f '${Version}' gnubiff 2>/dev/null || true)
GNUBIFF_VERSION=${GNUBIFF_VERSION%%-*}
GNUBIFF_VERSION=${GNUBIFF_VERSION#*:}
readonly GNUBIFF_VERSION

# The settings file gnubiff writes itself, cut to what differs from its
# defaults: one POP3 mailbox with USER and PASS on port 110, checked every
# CHECK_MINUTES ("delay" is in seconds); no preferences at the start, no
# popup, no commands run.
gnubiff_settings()
{
    cat >"$HOME_DIR/.gnubiffrc" <<EOF
<?xml version="1.0"?>
<configuration-file>
  <mailbox>
    <parameter name="address" value="$VANTREL_TEST_POP3_HOST"/>
    <parameter name="authentication" value="user_pass"/>
    <parameter name="delay" value="$((CHECK_MINUTES * 60))"/>
    <parameter name="name" value="bench"/>
    <parameter name="other_port" value="$VANTREL_TEST_POP3_PORT"/>
    <parameter name="password_aes" value="$(gnubiff_password "$VANTREL_TEST_POP3_PASSWORD")"/>
    <parameter name="protocol" value="pop3"/>
    <parameter name="use_other_port" value="true"/>
    <parameter name="username" value="$VANTREL_TEST_POP3_USER"/>
  </mailbox>
  <general>
    <parameter name="startup_preferences" value="false"/>
    <parameter name="use_double_command" value="false"/>
    <parameter name="use_newmail_command" value="false"/>
  </general>
  <popup>
    <parameter name="use_popup" value="false"/>
  </popup>
  <information>
    <parameter name="version" value="$GNUBIFF_VERSION"/>
  </information>
</configuration-file>
EOF
    chmod 0600 "$HOME_DIR/.gnubiffrc"
}

# imap_accounts_settings K: the settings of K IMAP accounts, the first in
# [Setup] as vantrel_settings writes it, the others in [Account 2] ...
# [Account K], each with the next user of the run's Dovecot and the same
# clear password.
imap_accounts_settings()
{
    local k=$1 i names
    read -r -a names <<<"$VANTREL_TEST_USERS"
    vantrel_settings Protocol=IMAP
    for ((i = 2; i <= k; i++)); do
        printf '%s\n' '' "[Account $i]" "POP3 Server=$VANTREL_TEST_POP3_HOST" "User Name=${names[i - 1]}" \
            "Password=$VANTREL_TEST_POP3_PASSWORD" Protocol=IMAP >>"$HOME_DIR/.config/Vantrel.ini"
    done
}

# measure NAME ENTRY PROGRAM...: one run of the meter, its figures in
# $OUT/NAME.json. MEASURE_USERS (default the run's first user) are the
# users whose start-up check it waits for; MEASURE_MORE, options more.
MEASURE_USERS=()
MEASURE_MORE=()
measure()
{
    local name=$1 entry=$2 user users=()
    shift 2
    echo "at_rest.sh: $name" >&2
    for user in "${MEASURE_USERS[@]:-$VANTREL_TEST_POP3_USER}"; do
        users+=(--user "$user")
    done
    HOME=$HOME_DIR /usr/bin/python3 "$HERE/at_rest_meter.py" --name "$name" --entry "$entry" \
        --log "$VANTREL_TEST_DOVECOT_LOG" "${users[@]}" "${MEASURE_MORE[@]}" \
        --seconds "$SECONDS_AT_REST" --trace-seconds "$TRACE_SECONDS" \
        --out "$OUT/$name.json" --program-log "$OUT/$name.log" -- "$@" ||
        echo "at_rest.sh: $name was not measured to the end (see $OUT/$name.log)" >&2
}

trayer --edge top --align right --widthtype request --height 24 >"$WORK/trayer.log" 2>&1 &
STARTED_PIDS+=($!)

if [[ $MODE == accounts ]]; then
    # One account, then all of them: IMAP each, idling between checks.
    # The meter waits for every user's start-up check and its IDLE login.
    read -r -a all_users <<<"$VANTREL_TEST_USERS"
    rows=()
    for k in 1 "$ACCOUNTS"; do
        new_home "imap-$k"
        imap_accounts_settings "$k"
        MEASURE_USERS=("${all_users[@]:0:k}")
        MEASURE_MORE=(--idle --accounts "$k")
        measure "imap-$k" xembed "$PROGRAM"
        [[ -f $OUT/imap-$k.json ]] && rows+=("$OUT/imap-$k.json")
    done
    ((${#rows[@]} > 0)) || { echo "at_rest.sh: nothing was measured" >&2; exit 1; }
    /usr/bin/python3 "$HERE/at_rest_meter.py" --table "${rows[@]}"
    ((${#rows[@]} < 2)) || /usr/bin/python3 "$HERE/at_rest_meter.py" --accounts "${rows[@]}"
    exit 0
fi

new_home vantrel
vantrel_settings
measure vantrel xembed "$PROGRAM"

new_home vantrel-sni
vantrel_settings
start_reader watcher 20 /usr/bin/python3 "$TESTS/trayicon/sni_watcher.py"
wait_line 20 '^ready$'
measure vantrel-sni sni "$PROGRAM"
stop_pid "$PID_watcher"

# Over IMAP the program keeps a connection idling (IDLE) between checks:
# at rest it should wake for nothing but that connection's data and its
# own timers.
new_home vantrel-idle
vantrel_settings Protocol=IMAP
measure vantrel-idle xembed "$PROGRAM"

new_home gnubiff
gnubiff_settings
measure gnubiff xembed gnubiff --noconfigure --systemtray

results=()
for name in vantrel vantrel-sni vantrel-idle gnubiff; do
    [[ -f $OUT/$name.json ]] && results+=("$OUT/$name.json")
done
((${#results[@]} > 0)) || { echo "at_rest.sh: nothing was measured" >&2; exit 1; }
/usr/bin/python3 "$HERE/at_rest_meter.py" --table "${results[@]}"
