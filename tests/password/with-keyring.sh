#!/bin/bash
# with-keyring.sh command [args...]
#
# Runs the command against a GNOME Keyring of its own: a private session bus
# (dbus-run-session), a private HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and
# XDG_RUNTIME_DIR in a fresh temporary folder, and a new login keyring made
# and unlocked with a password given on standard input, as PAM does at
# log-in. The command learns the daemon's pid from VANTREL_TEST_KEYRING_PID.
# DISPLAY and WAYLAND_DISPLAY are cleared, so an unlock prompt can never
# reach a real screen (it fails at once instead). The daemon is stopped by
# its pid and the folder removed on every way out; the exit status is the
# command's.
#
# Exit 77 (skipped) when dbus-run-session, dbus-send, gnome-keyring-daemon or
# secret-tool (which the tests look entries up with) is missing; under
# CI=true that is a failure (exit 1).

set -euo pipefail

readonly KEYRING_PASSWORD='vantrel test keyring'
# Seconds the daemon may take to exit once told to.
readonly STOP_LIMIT=10

usage() {
    echo "usage: $0 command [args...]" >&2
    exit 2
}

[[ $# -gt 0 ]] || usage

# Onto a session bus of our own, once.
if [[ ${VANTREL_KEYRING_BUS:-} != 1 ]]; then
    # shellcheck source=../support/need.sh
    source "$(dirname "$0")/../support/need.sh"
    need dbus-run-session dbus-send gnome-keyring-daemon secret-tool awk
    export VANTREL_KEYRING_BUS=1
    exec dbus-run-session -- "$BASH" "$0" "$@"
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-keyring.XXXXXX") # mode 0700
daemon=

cleanup() {
    local status=$?
    if [[ -n $daemon ]]; then
        kill -TERM "$daemon" 2>/dev/null || true
        # A test may have stopped the daemon; a stopped process acts on
        # SIGTERM only once it runs again.
        kill -CONT "$daemon" 2>/dev/null || true
        # Not our child (it daemonized), so wait on its pid this way.
        timeout "$STOP_LIMIT" tail --pid="$daemon" -f /dev/null || {
            echo "with-keyring: the keyring daemon $daemon did not stop; killing it" >&2
            kill -KILL "$daemon" 2>/dev/null || true
        }
    fi
    rm -rf "$root"
    exit "$status"
}
trap cleanup EXIT

export HOME=$root/home
export XDG_CONFIG_HOME=$root/config
export XDG_DATA_HOME=$root/data
export XDG_RUNTIME_DIR=$root/run
mkdir -m 0700 "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
# QtKeychain picks its backend by the desktop these name (KWallet on
# Plasma); without them it talks to the Secret Service started here.
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_SESSION_VERSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID

# Takes the NAME=value lines the daemon prints (its control socket, the
# ssh agent) into our environment, without running anything they hold.
export_printed() {
    local line
    while IFS= read -r line; do
        if [[ $line =~ ^([A-Za-z_][A-Za-z0-9_]*)=(.*)$ ]]; then
            export "${BASH_REMATCH[1]}=${BASH_REMATCH[2]}"
        fi
    done <<<"$1"
}

# --daemonize returns once the daemon is ready, so the --start that follows
# finds it instead of starting a second one.
printed=$(printf '%s' "$KEYRING_PASSWORD" | gnome-keyring-daemon --daemonize --login)
export_printed "$printed"
printed=$(gnome-keyring-daemon --start --components=secrets)
export_printed "$printed"

# The process that owns the Secret Service name is the daemon to stop.
owner=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets) || {
    echo "with-keyring: gnome-keyring-daemon does not provide the Secret Service on the bus" >&2
    exit 1
}
daemon=$(awk '{ print $NF }' <<<"$owner")
[[ $daemon =~ ^[0-9]+$ ]] || {
    echo "with-keyring: unexpected answer for the daemon's pid: $owner" >&2
    exit 1
}
export VANTREL_TEST_KEYRING_PID=$daemon

set +e
"$@"
status=$?
set -e
exit "$status"
