#!/bin/bash
# with-session-bus.sh command [args...]
#
# Runs the command on a private session bus of its own (dbus-run-session),
# on which the command's tests start their stand-in of the online accounts
# service (goa_stand_in.py, on /usr/bin/python3 with python3-dbus and
# python3-gi). The bus starts no service on demand: only what the test
# starts is on it (neither the desktop's own online accounts service nor
# a keyring that a save of the settings would wake). Exit 77 (skipped) when one of them is missing; under
# CI=true that is a failure (exit 1).
set -euo pipefail
# shellcheck source=../trayicon/desktop_common.sh
. "$(dirname "$0")/../trayicon/desktop_common.sh"
need dbus-run-session
need_python_dbus
[[ $# -gt 0 ]] || { echo "usage: $0 command [args...]" >&2; exit 2; }
conf=$(mktemp --suffix=.conf)
trap 'rm -f "$conf"' EXIT
write_bus_config "$conf" "unix:tmpdir=/tmp"
dbus-run-session --config-file="$conf" -- "$@"
