# shellcheck shell=bash
# Shared by the runs of the installed program on a real desktop's own
# compositor and shell (tests/gnome, tests/plasma): the desktop runs as an
# unprivileged user, with a session bus and a system bus of the test's own
# and the program's prefix first in XDG_DATA_DIRS and PATH.
#
# Source it after desktop_common.sh, with HERE (the script's folder), TESTS
# (the tests folder) and DESKTOP_USER set.

# run_installed SHOTS BUILD_DIR ARTEFACT_DIR [WRAPPER...]: the program
# installed from BUILD_DIR into a prefix of its own, then this script again
# with --inside PREFIX ARTEFACT_DIR inside run-with-dovecot.sh (a Dovecot
# with 3 messages in a network namespace of the test's own), under WRAPPER
# (a watchdog) when one is given; the screenshots of a former run
# (SHOTS-*.png) go first. Exits with its status, saying PASS on 0.
run_installed()
{
    local shots_name=$1 build artefacts status=0
    build=$(realpath "$2")
    mkdir -p "$3"
    artefacts=$(realpath "$3")
    shift 3
    rm -f "$artefacts/$shots_name"-*.png
    install_into_prefix "$build"
    "$@" "$TESTS/mail/dovecot/run-with-dovecot.sh" --messages 3 -- \
        "$BASH" "$0" --inside "$INSTALLED_PREFIX" "$artefacts" || status=$?
    ((status == 0)) && echo "PASS"
    exit "$status"
}

# run_session_as_user NAME SHOTS PREFIX ARTEFACTS: runs this script again
# with --session PREFIX SHOT_FOLDER, and exits with its status. As root it
# runs as DESKTOP_USER (setpriv, no capabilities, killed with us), since a
# desktop shell is a user's program; that user reads the script and its
# helpers from a copy, since the checkout may lie where only root can read,
# and takes its screenshots (SHOTS-*.png) in a folder of its own, which are
# copied to ARTEFACTS afterwards. As another user it runs as that user.
run_session_as_user()
{
    local name=$1 shots_name=$2 prefix=$3 artefacts=$4 status=0
    if [[ $EUID -ne 0 ]]; then
        exec "$BASH" "$0" --session "$prefix" "$artefacts"
    fi
    need setpriv
    SESSION_SHOTS=$(mktemp -d "/tmp/vantrel-$name-shots.XXXXXX")
    SESSION_FILES=$(mktemp -d "/tmp/vantrel-$name-files.XXXXXX")
    trap 'rm -rf "$SESSION_SHOTS" "$SESSION_FILES"' EXIT
    chown "$DESKTOP_USER:" "$SESSION_SHOTS"
    mkdir "$SESSION_FILES/tests" "$SESSION_FILES/scripts"
    cp -r "$HERE" "$TESTS/desktop" "$TESTS/trayicon" "$TESTS/support" "$SESSION_FILES/tests/"
    cp "$TESTS/../scripts/test-commands.txt" "$SESSION_FILES/scripts/"
    chmod -R a+rX "$SESSION_FILES"
    setpriv --reuid="$DESKTOP_USER" --regid="$(id -g "$DESKTOP_USER")" --clear-groups \
        --inh-caps=-all --bounding-set=-all --pdeathsig KILL -- \
        "$BASH" "$SESSION_FILES/tests/$(basename "$HERE")/$(basename "$0")" --session "$prefix" "$SESSION_SHOTS" ||
        status=$?
    cp "$SESSION_SHOTS/$shots_name"-*.png "$artefacts"/ 2>/dev/null || true
    exit "$status"
}

# session_setup NAME PREFIX: work_setup NAME, with the XDG folders in the
# private HOME, and the program as installed in PREFIX: its desktop file
# and icons come first, and its command is on PATH (a desktop takes a
# desktop file only when its Exec command is there).
session_setup()
{
    work_setup "$1"
    export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
    export XDG_DATA_DIRS=$2/share:/usr/share
    export PATH=$2/bin:$PATH
}

# start_session_buses SERVICE_FILE...: a system bus with nothing on it (of
# type system, so that the desktop's system-bus clients, logind, accounts,
# NetworkManager, meet an empty bus and do without, instead of the
# machine's services) and a session bus that can start on demand only the
# services of the service files named; both in WORK, both exported.
start_session_buses()
{
    local bus
    need dbus-daemon
    write_bus_config "$WORK/system-bus.conf" "unix:path=$WORK/system_bus_socket" system
    mkdir "$WORK/services"
    cp "$@" "$WORK/services/"
    write_bus_config "$WORK/session-bus.conf" "unix:path=$WORK/session_bus_socket"
    sed -i "s|</busconfig>|  <servicedir>$WORK/services</servicedir>\n</busconfig>|" "$WORK/session-bus.conf"
    for bus in system session; do
        dbus-daemon --config-file="$WORK/$bus-bus.conf" --nofork --print-address=3 3>"$WORK/$bus-bus.address" \
            2>"$WORK/$bus-bus.log" &
        STARTED_PIDS+=($!)
    done
    until_true 20 test -s "$WORK/system-bus.address" || desktop_fail "the system bus did not start"
    until_true 20 test -s "$WORK/session-bus.address" || desktop_fail "the session bus did not start"
    DBUS_SYSTEM_BUS_ADDRESS=$(head -n 1 "$WORK/system-bus.address")
    DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$WORK/session-bus.address")
    export DBUS_SYSTEM_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS
}
