#!/usr/bin/env bash
# Sets everything up, builds Vantrel and runs it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup-deps.sh"
"$top/scripts/build.sh"
exec "$top/build/vantrel"
