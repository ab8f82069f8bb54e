#!/usr/bin/env bash
# Builds the benchmarks in build-bench/ (optimised, with debug information for
# perf) and runs them inside tests/mail/dovecot/run-with-dovecot.sh, so that the
# real Dovecot row is measured in the same run as the scripted servers. The
# table comes at the end. Then bench/at_rest.sh measures the program at
# rest beside gnubiff (skipped with --no-at-rest); the packages it needs are
# installed first where missing; then the same at rest with one IMAP account
# and with 20 (at_rest.sh --accounts). Other arguments go to the check benchmark
# (--quick). Between the two, the UIDL row: STAT and UIDL against a Dovecot
# mailbox of 10,000 messages, beside poplib (bench/uidl_bench.cpp), the IMAP
# check beside imaplib, rounds of several accounts on the main window
# (bench/accounts_bench.cpp), and the cost of reading IMAP responses of many
# zero-length literals (bench/imap_literal_bench.cpp), the time from a
# delivery to the notification over IDLE (bench/idle_delivery_bench.cpp),
# and what the summaries of 20 new messages cost (bench/summaries_bench.cpp).
# Never part of the tests: nothing here passes or fails CI.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTREL_BENCH_BUILD:-$top/build-bench}

at_rest=true
args=()
for arg in "$@"; do
    case $arg in
        --no-at-rest) at_rest=false ;;
        *) args+=("$arg") ;;
    esac
done

# The Debian packages of the at-rest benchmark, installed when missing: the
# peer it is measured beside, the desktop it runs on, its measuring tools.
# Not CI's list (scripts/setup-deps.sh): benchmarks are never part of CI.
at_rest_packages=(gnubiff trayer xvfb x11-utils dbus strace openssl iproute2 python3-dbus python3-gi python3-xlib)
# The check benchmark's: the peers it is measured beside.
check_packages=(curl python3)
install_missing()
{
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f '${Status}' "$package" 2>/dev/null | grep -q ' installed$' || missing+=("$package")
    done
    ((${#missing[@]} > 0)) || return 0
    echo "bench.sh: installing ${missing[*]}" >&2
    local as_root=()
    [[ $EUID -eq 0 ]] || as_root=(sudo)
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
}
# A folder that is already configured (VANTREL_BENCH_BUILD) keeps its own settings.
if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_TEST_AREAS=fixture >/dev/null
fi
targets=(vantrel_check_bench vantrel_uidl_bench vantrel_imap_check_bench vantrel_imap_literal_bench
    vantrel_accounts_bench vantrel_summaries_bench vantrel_idle_delivery_bench)
install_missing "${check_packages[@]}"
if $at_rest; then
    install_missing "${at_rest_packages[@]}"
    targets+=(vantrel)
fi
cmake --build "$build" --target "${targets[@]}"
# One Dovecot per run, with TLS from a test CA of its own and one login process
# for every connection (so that TLS sessions can resume); without Dovecot (exit
# 77 outside CI) the scripted rows still run.
set +e
"$top/tests/mail/dovecot/run-with-dovecot.sh" --messages 3 --tls good --shared-login -- \
    "$build/bench/vantrel_check_bench" "${args[@]}"
status=$?
set -e
if [[ $status -eq 77 ]]; then
    echo "bench.sh: no Dovecot here; running the scripted rows alone" >&2
    status=0
    "$build/bench/vantrel_check_bench" "${args[@]}" || status=$?
fi
((status == 0)) || exit "$status"
# dovecot_row MISSING RUN_WITH_DOVECOT_ARGS... -- COMMAND...: COMMAND inside
# a Dovecot of its own; without Dovecot (77 outside CI) the row is left out,
# saying MISSING; any other failure ends the run.
dovecot_row()
{
    local missing=$1 status=0
    shift
    "$top/tests/mail/dovecot/run-with-dovecot.sh" "$@" || status=$?
    if [[ $status -eq 77 ]]; then
        echo "bench.sh: no Dovecot here; $missing" >&2
        status=0
    fi
    ((status == 0)) || exit "$status"
}
# The cost of telling new mail: STAT and UIDL against a mailbox of 10,000
# messages, beside poplib; a Dovecot of its own, with that mailbox.
quick=()
for arg in "${args[@]}"; do [[ $arg == --quick ]] && quick=(--quick); done
dovecot_row "no UIDL row" --messages 10000 -- \
    "$build/bench/vantrel_uidl_bench" "${quick[@]}"
# The IMAP check beside imaplib, against one Dovecot serving IMAP, with
# unseen and seen messages.
dovecot_row "no IMAP row" --imap --messages 3 --seen 1 -- \
    "$build/bench/vantrel_imap_check_bench" "${args[@]}"
# Rounds of 1, 5 and 20 accounts (POP3 and IMAP side by side, plain and
# TLS) on the main window, against one Dovecot serving 20 users, beside
# the one-account windows of the same kinds.
dovecot_row "no rows of several accounts" --imap --users 20 --messages 3 --seen 1 --tls good -- \
    "$build/bench/vantrel_accounts_bench" "${quick[@]}"
# From a delivery into the Maildir to the notification, over IDLE, on the
# main window.
dovecot_row "no IDLE delivery row" --imap --messages 3 --seen 1 -- \
    "$build/bench/vantrel_idle_delivery_bench" "${quick[@]}"
# The summaries of 20 new messages beside the same check without them,
# POP3 and IMAP, against a Dovecot whose Maildir the benchmark fills.
dovecot_row "no summaries rows" --imap --messages 0 -- \
    "$build/bench/vantrel_summaries_bench" "${quick[@]}"
# Reading IMAP responses of many zero-length literals, and a whole check
# whose UID SEARCH is answered with 8 MiB of them: no Dovecot, a scripted
# server of its own.
"$build/bench/vantrel_imap_literal_bench" "${quick[@]}"
if $at_rest; then
    # Its own Dovecot: the check benchmark's has gone with its run.
    status=0
    "$top/bench/at_rest.sh" "$build/vantrel" "$build/at-rest" || status=$?
    if [[ $status -eq 77 ]]; then
        echo "bench.sh: the at-rest benchmark cannot run here (see above)" >&2
        status=0
    fi
    # At rest with one IMAP account and with 20, each idling on a user of
    # one Dovecot: what each further account costs.
    if ((status == 0)); then
        "$top/bench/at_rest.sh" --accounts "$build/vantrel" "$build/at-rest-accounts" || status=$?
        if [[ $status -eq 77 ]]; then
            echo "bench.sh: the at-rest benchmark of several accounts cannot run here (see above)" >&2
            status=0
        fi
    fi
fi
exit "$status"
