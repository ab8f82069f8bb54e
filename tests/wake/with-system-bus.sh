#!/bin/bash
# with-system-bus.sh command [args...]
#
# Runs the command with a private message bus standing in for the system
# bus (DBUS_SYSTEM_BUS_ADDRESS), so that a test can speak for the system's
# services there. The bus is stopped by its own pid on every way out.
# Exit 77 (skipped) when dbus-daemon is missing; under CI=true that fails.
set -euo pipefail

# shellcheck source=../support/need.sh
source "$(dirname "$0")/../support/need.sh"
need dbus-daemon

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
