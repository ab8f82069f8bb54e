#!/usr/bin/env bash
# The checks that CI runs beside the tests' own run:
#   1. the unit and loopback tests built with AddressSanitizer and
#      UndefinedBehaviorSanitizer (build-asan/);
#   2. the fuzz targets (clang, libFuzzer; build-fuzz/): every corpus input
#      replayed, then each target fuzzed for 30 seconds, as many at once as
#      there are jobs;
#   3. the Debian package: built, checked by lintian, unpacked into a
#      scratch root and started there (tests/package/package_test.sh; the
#      package, its lintian report and build log go to build/artefacts/package/).
# It prints each command before it runs it and the time each part took. All
# parts run even when one fails; the exit status is not 0 when any did.
# Packages: setup-deps.sh's groups build, run, test and ci (clang and
# libclang-rt-14-dev), installed first where missing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup-deps.sh" build run test ci
asan=${VANTREL_ASAN_BUILD:-$top/build-asan}
# CMAKE_BUILD_PARALLEL_LEVEL limits the compilers and the tests at once on a
# shared machine.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CI="${CI:-true}"

status=0
run() {
    echo "ci-extra: $*"
    "$@" || { echo "ci-extra: FAILED: $*" >&2; status=1; return 1; }
}
started=$SECONDS
mark=$SECONDS
took() {
    echo "ci-extra: $1 took $((SECONDS - mark)) s"
    mark=$SECONDS
}

# The tests that run under the sanitizers: the unit tests, the scripted-server
# and loopback ones, the fault soak and the settings durability; then the
# checks against a real Dovecot.
asan_labels='^(unit|fixture|reliability|durability)$'
asan_dovecot='^pop3_dovecot'
# The programs those tests run, by their target names (a test's program is
# the one of its command's words that lies in the build folder): only they
# are built, not the desktop and integration tests that run unsanitized. The
# tests' commands and labels come from the CTestTestfile.cmake files that the
# configuration writes (ctest itself names no program that is not built yet).
asan_targets() {
    python3 - "$asan" "$asan_labels" "$asan_dovecot" <<'PY'
import os, re, sys
build, labels, names = sys.argv[1], re.compile(sys.argv[2]), re.compile(sys.argv[3])
commands, tagged = {}, {}
for folder, _, files in os.walk(build):
    if "CTestTestfile.cmake" not in files:
        continue
    for line in open(os.path.join(folder, "CTestTestfile.cmake"), encoding="utf-8"):
        test = re.match(r'add_test\(\[=\[(.+?)\]=\] (.*)\)$', line)
        if test:
            commands[test.group(1)] = re.findall(r'"((?:[^"\\]|\\.)*)"', test.group(2))
        props = re.match(r'set_tests_properties\(\[=\[(.+?)\]=\] PROPERTIES (.*)\)$', line)
        if props:
            label = re.search(r'LABELS "([^"]*)"', props.group(2))
            tagged[props.group(1)] = label.group(1).split(";") if label else []
targets = set()
for name, words in commands.items():
    if names.search(name) or any(labels.search(l) for l in tagged.get(name, [])):
        targets.update(os.path.basename(w) for w in words if w.startswith(build + "/"))
print(" ".join(sorted(targets)))
PY
}

# 1. Sanitizer build. Its own folder; everything in it is instrumented.
# -O1 and -g1 (line tables, no variables): the sanitizers' reports keep
# their files and lines, and the build takes about half as long as at -O2
# with full debug information.
if run cmake -S "$top" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
    -DVANTREL_SANITIZE=address,undefined -DVANTREL_TEST_AREAS=; then
    targets=$(asan_targets) || targets=
    # shellcheck disable=SC2086  # one word per target
    run cmake --build "$asan" -j "$jobs" ${targets:+--target $targets} || true
fi
took "the sanitizer build"

# Leaks are reported at each test program's end, less those of system
# libraries listed (and explained) in the suppression file. Full stacks
# through Qt need the slow unwinder, and the suppressions match on them.
export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0"
export LSAN_OPTIONS="suppressions=$top/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
if [[ -f $asan/CTestTestfile.cmake ]]; then
    cd "$asan"
    run ctest -j "$jobs" --output-on-failure -L "$asan_labels" || true
    run ctest -j "$jobs" --output-on-failure -R "$asan_dovecot" || true
    cd "$top"
fi
took "the sanitizer tests"
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

# 2. Fuzzing: the corpus replayed, then 30 s per target.
VANTREL_FUZZ_JOBS=${VANTREL_FUZZ_JOBS:-$jobs} run "$top/fuzz/run.sh" ci || true
took "fuzzing"

# 3. The Debian package.
run "$top/tests/package/package_test.sh" "$top/build/artefacts/package" || true
took "the package"

echo "ci-extra: all parts took $((SECONDS - started)) s; $([[ $status -eq 0 ]] && echo passed || echo FAILED)"
exit "$status"
