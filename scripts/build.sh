#!/usr/bin/env bash
# Configures and builds Vantrel in build/ (warnings as errors), with its
# tests unless VANTREL_BUILD_TESTS=OFF (./scripts/run.sh, which installs no
# test packages, builds the program alone).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_WERROR=ON \
    -DVANTREL_BUILD_TESTS="${VANTREL_BUILD_TESTS:-ON}" -DVANTREL_TEST_AREAS="${VANTREL_TEST_AREAS:-}" >/dev/null
cmake --build "$top/build"
