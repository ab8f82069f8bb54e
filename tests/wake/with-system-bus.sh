#!/bin/bash
# with-system-bus.sh command [args...]
#
# Runs the command with a private message bus standing in for the system
# bus (DBUS_SYSTEM_BUS_ADDRESS), so that a test can speak for the system's
# services there. The bus is stopped by its own pid on every way out.
# Exit 77 (skipped) when dbus-daemon is missing; under CI=true that fails.
set -euo pipefail

if ! command -v dbus-daemon >/dev/null; then
    if [[ ${CI:-} == true ]]; then
        echo "with-system-bus: dbus-daemon is missing (CI=true: failing)" >&2
        exit 1
    fi
    echo "with-system-bus: dbus-daemon is missing; skipping" >&2
    exit 77
fi

dir=$(mktemp -d)
bus_pid=
cleanup() {
    if [[ -n $bus_pid ]]; then
        kill "$bus_pid" 2>/dev/null || true
        wait "$bus_pid" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# The session configuration serves: it lets any local user own any name,
# which is what a stand-in for logind needs.
mkfifo "$dir/address"
dbus-daemon --session --nofork --nopidfile --address="unix:path=$dir/bus" --print-address=3 3>"$dir/address" &
bus_pid=$!
read -r address <"$dir/address"
export DBUS_SYSTEM_BUS_ADDRESS=$address
"$@"
