#!/usr/bin/env bash
# Sets everything up (the packages of building, running and testing; see
# scripts/setup-deps.sh), builds Vantrel and runs every test. Extra
# arguments go to ctest (for example: -R pop3_test, or -L unit).
# CTEST_PARALLEL_LEVEL sets how many tests run at once (default: one per
# processor), CMAKE_BUILD_PARALLEL_LEVEL how many compilers.
# The OAuth tests' OpenID provider is installed into build/ by the test
# oauth_provider_install, which ctest runs before the tests that use it:
# npm ci from tests/oauth/provider/package-lock.json, every run, the only
# download of the tests (from the npm registry).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup-deps.sh" build run test
"$top/scripts/build.sh"
cd "$top/build"
exec ctest --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" "$@"
