#!/usr/bin/env bash
# Sets everything up, builds Vantrel and runs every test. Extra arguments go
# to ctest (for example: -R pop3_test, or -L unit).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup-deps.sh"
"$top/scripts/build.sh"
cd "$top/build"
exec ctest --output-on-failure -j "$(nproc)" "$@"
