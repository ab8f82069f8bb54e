#!/usr/bin/env bash
# Sets up what building and running need (no test packages; see
# scripts/setup-deps.sh), builds Vantrel and runs it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup-deps.sh" build run
VANTREL_BUILD_TESTS=OFF "$top/scripts/build.sh"
exec "$top/build/vantrel"
