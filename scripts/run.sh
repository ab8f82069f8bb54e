#!/usr/bin/env bash
# Sets up what building and running need (no test packages; see
# scripts/setup-deps.sh), builds Vantrel and runs it as it runs installed:
# the build is installed into a staging prefix inside build/ (build/stage)
# and started from there, with the prefix's share folder at the head of
# XDG_DATA_DIRS, so that the tray host, the notification server and the
# menu find its icons by theme name and its desktop file as they would
# under /usr.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup-deps.sh" build run
VANTREL_BUILD_TESTS=OFF "$top/scripts/build.sh"
stage=$top/build/stage
# A fresh prefix each time: nothing a former build installed stays behind.
rm -rf "$stage"
cmake --install "$top/build" --prefix "$stage" >/dev/null
# The defaults XDG_DATA_DIRS stands for when it is unset or empty.
export XDG_DATA_DIRS="$stage/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
# A desktop file counts as installed only where its Exec program is on
# PATH (GLib's rule, which GNOME Shell follows to link the notification to
# it).
export PATH="$stage/bin:$PATH"
exec "$stage/bin/vantrel"
