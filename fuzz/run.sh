#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz/ and runs them.
#
#   fuzz/run.sh replay        run every input of fuzz/corpus/<target>/ once
#   fuzz/run.sh fuzz [SECS]   fuzz each target for SECS seconds (default 30)
#   fuzz/run.sh ci            replay, then fuzz each target for 30 seconds
#                             (as many at once as there are cores),
#                             from a fixed seed (VANTREL_FUZZ_SEED, default 1),
#                             so that a CI run retraces the runs before it
#
# Fuzzing starts from the corpus in the tree and writes what it finds to a
# scratch folder in build-fuzz/, never into the tree. A crash leaves its
# input in build-fuzz/artifacts/; keep it as a corpus entry once the fault
# is understood. The exit status is not 0 when any target failed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTREL_FUZZ_BUILD:-$top/build-fuzz}
mode=${1:-ci}
seconds=${2:-30}
targets=(reply_reader_fuzzer stat_fuzzer profile_fuzzer strtoint_fuzzer desktop_text_fuzzer imap_response_fuzzer summary_fuzzer oauth_fuzzer)

echo "fuzz: building in $build"
cmake -S "$top/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build"

# Leaks are checked after every input; those inside system libraries are
# suppressed as in the sanitizer build.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/tests/sanitizers/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
# No display, session bus or settings of the user's: the targets need none.
export QT_QPA_PLATFORM=offscreen
mkdir -p "$build/artifacts"

# A fixed seed in CI; a random one (libFuzzer's choice) otherwise.
seed=()
if [[ $mode == ci ]]; then
    seed=(-seed="${VANTREL_FUZZ_SEED:-1}")
fi

status=0
replay() {
    local t
    for t in "${targets[@]}"; do
        echo "fuzz: replaying fuzz/corpus/$t"
        if ! "$build/$t" -runs=0 -artifact_prefix="$build/artifacts/$t-" "$top/fuzz/corpus/$t" \
            2>"$build/$t.replay.log"; then
            tail -40 "$build/$t.replay.log" >&2
            echo "fuzz: $t FAILED on its corpus (log: $build/$t.replay.log)" >&2
            status=1
        fi
    done
}
# One target fuzzed for $seconds seconds; its summary or its failure is
# printed when it has ended.
fuzz_one() {
    local t=$1 scratch="$build/scratch/$1"
    rm -rf "$scratch" && mkdir -p "$scratch"
    if "$build/$t" "${seed[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
        -artifact_prefix="$build/artifacts/$t-" -print_final_stats=1 \
        "$scratch" "$top/fuzz/corpus/$t" 2>"$build/$t.fuzz.log"; then
        grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$build/$t.fuzz.log" | sed "s/^/fuzz: $t: /" || true
    else
        tail -60 "$build/$t.fuzz.log" >&2
        echo "fuzz: $t FAILED (log: $build/$t.fuzz.log; input in $build/artifacts/)" >&2
        return 1
    fi
}
# Each target is one process on one core for its whole time: as many run at
# once as there are cores (VANTREL_FUZZ_JOBS), so that every target still
# gets its $seconds seconds of a core of its own.
fuzz() {
    local t jobs=${VANTREL_FUZZ_JOBS:-$(nproc)} running=0
    for t in "${targets[@]}"; do
        if ((running >= jobs)); then
            wait -n || status=1
            running=$((running - 1))
        fi
        echo "fuzz: $t for $seconds s"
        fuzz_one "$t" &
        running=$((running + 1))
    done
    while ((running > 0)); do
        wait -n || status=1
        running=$((running - 1))
    done
}

case $mode in
    replay) replay ;;
    fuzz) fuzz ;;
    ci) replay; fuzz ;;
    *) echo "usage: $0 [replay | fuzz [SECONDS] | ci]" >&2; exit 2 ;;
esac
exit "$status"
