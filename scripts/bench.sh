#!/usr/bin/env bash
# Builds the benchmarks in build-bench/ (optimised, with debug information for
# perf) and runs them inside tests/dovecot/run-with-dovecot.sh, so that the
# real Dovecot row is measured in the same run as the scripted servers. The
# table comes at the end. Extra arguments go to the benchmark (--quick).
# Never part of the tests: nothing here passes or fails CI.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTREL_BENCH_BUILD:-$top/build-bench}
# A folder that is already configured (VANTREL_BENCH_BUILD) keeps its own settings.
if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_TEST_AREAS=fixture >/dev/null
fi
cmake --build "$build" --target vantrel_check_bench
# One Dovecot per run; without Dovecot (exit 77 outside CI) the scripted rows still run.
set +e
"$top/tests/dovecot/run-with-dovecot.sh" --messages 3 -- "$build/bench/vantrel_check_bench" "$@"
status=$?
set -e
if [[ $status -eq 77 ]]; then
    echo "bench.sh: no Dovecot here; running the scripted rows alone" >&2
    exec "$build/bench/vantrel_check_bench" "$@"
fi
exit "$status"
