#!/bin/bash
# with-session-bus.sh command [args...]
#
# Runs the command on a private session bus of its own (dbus-run-session),
# on which the command's tests put their own notification service. Exit 77
# (skipped) when dbus-run-session is missing; under CI=true that is a
# failure (exit 1).
set -euo pipefail
. "$(dirname "$0")/../../trayicon/desktop_common.sh"
need dbus-run-session
[[ $# -gt 0 ]] || { echo "usage: $0 command [args...]" >&2; exit 2; }
exec dbus-run-session -- "$@"
