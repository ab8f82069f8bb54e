#!/bin/bash
# run-with-provider.sh --provider DIR [--access-token-ttl SECONDS] [run-with-dovecot options...]
#                      -- command [args...]
#
# Runs the command against a real OpenID provider (provider.mjs, installed
# with its node_modules in DIR by install.sh) and a real Dovecot that asks
# that provider about each access token by introspection
# (run-with-dovecot.sh --oauth2 post), both in one network namespace of the
# run's own with only loopback up: the provider listens on 127.0.0.1 at a
# port the kernel picks, Dovecot on its usual ports, and nothing reaches
# beyond the machine. The order: the namespace first, the provider in it
# (its port goes into Dovecot's settings), then run-with-dovecot.sh in the
# same namespace, which starts Dovecot and the command.
#
# The command gets what run-with-dovecot.sh exports, and
# VANTREL_TEST_OIDC_ISSUER (http://127.0.0.1:PORT), VANTREL_TEST_OIDC_CLIENT_ID
# (the public native client), VANTREL_TEST_OIDC_ACCESS_TOKEN_TTL (the
# access tokens' lifetime, seconds: 3600 unless set), VANTREL_TEST_OIDC_LOG
# (the provider's log, which a test may check for tokens) and
# VANTREL_TEST_BROWSER: the browser stand-in (xdg-open beside this
# script), which is put first on PATH, so that whatever the command opens
# goes to it and never to the desktop's browser. The provider's log goes to
# standard error when the command fails. The provider is stopped on every
# way out (on SIGKILL too: it dies with this script).
#
# Exit 77 (skipped) where node, the installed provider or what
# run-with-dovecot.sh needs is missing; under CI=true that is a failure.

set -euo pipefail
PATH=$PATH:/usr/sbin:/sbin
here=$(cd "$(dirname "$0")" && pwd)
dovecot_runner=$here/../../mail/dovecot/run-with-dovecot.sh
# Seconds the provider may take to start before the run fails.
readonly STARTUP_LIMIT=20
readonly CLIENT_ID=vantrel

usage() {
    echo "usage: $0 --provider DIR [--access-token-ttl SECONDS] [run-with-dovecot options] -- command [args...]" >&2
    exit 2
}

unavailable() {
    if [[ ${CI:-} == true ]]; then
        echo "run-with-provider: $1 (CI=true: failing instead of skipping)" >&2
        exit 1
    fi
    echo "run-with-provider: $1; skipping" >&2
    exit 77
}

provider_dir=
ttl=3600
dovecot_options=()
while [[ $# -gt 0 ]]; do
    case $1 in
        --provider) [[ $# -ge 2 ]] || usage; provider_dir=$2; shift 2 ;;
        --access-token-ttl) [[ $# -ge 2 ]] || usage; ttl=$2; shift 2 ;;
        --oauth2) echo "run-with-provider: --oauth2 is this script's to set" >&2; exit 2 ;;
        --) shift; break ;;
        *) dovecot_options+=("$1"); shift ;;
    esac
done
[[ $# -gt 0 && -n $provider_dir ]] || usage
[[ $ttl =~ ^[1-9][0-9]{0,5}$ ]] || { echo "run-with-provider: --access-token-ttl takes seconds" >&2; exit 2; }

if [[ ${VANTREL_PROVIDER_NETNS:-} != 1 ]]; then
    # shellcheck source=../../support/need.sh
    source "$here/../../support/need.sh"
    # What run-with-dovecot.sh needs outside a namespace, which this
    # script makes in its stead.
    need node python3 unshare ip ss setpriv dovecot doveadm
    [[ -f $provider_dir/provider.mjs && -d $provider_dir/node_modules/oidc-provider ]] ||
        unavailable "the OpenID provider is not installed in $provider_dir (the test oauth_provider_install does it)"
    if [[ $EUID -eq 0 ]]; then
        netns=(unshare --net)
    else
        netns=(unshare --net --map-current-user --keep-caps)
    fi
    "${netns[@]}" -- true 2>/dev/null || unavailable "cannot make a network namespace (${netns[*]})"
    export VANTREL_PROVIDER_NETNS=1
    exec "${netns[@]}" -- "$BASH" "$0" --provider "$provider_dir" --access-token-ttl "$ttl" \
        "${dovecot_options[@]}" -- "$@"
fi
unset VANTREL_PROVIDER_NETNS

ip link set lo up || unavailable "cannot bring up loopback in the namespace"

umask 077
log=$(mktemp "${TMPDIR:-/tmp}/vantrel-provider.XXXXXXXX")
provider_pid=
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
    local status=$?
    trap '' INT TERM HUP
    if [[ -n $provider_pid ]]; then
        kill -TERM "$provider_pid" 2>/dev/null || true
        wait "$provider_pid" 2>/dev/null || true
    fi
    if [[ $status -ne 0 ]]; then
        echo "---- provider log ----" >&2
        cat -- "$log" >&2 || true
        echo "----" >&2
    fi
    rm -f -- "$log"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The secret with which Dovecot introspects, made for this run.
secret=$(head -c 24 /dev/urandom | base64 -w0 | tr '+/' '-_')
drop_caps=()
[[ $EUID -eq 0 ]] || drop_caps=(--inh-caps=-all --ambient-caps=-all --bounding-set=-all)
# Readiness: the provider prints its port once it listens; read waits for
# that line (or the provider's end, or the limit). No debug output of the
# provider's libraries, which could show a token.
exec {port_fd}< <(exec env -u DEBUG -u NODE_DEBUG -u NODE_OPTIONS \
    VANTREL_TEST_OIDC_CLIENT_ID=$CLIENT_ID VANTREL_TEST_OIDC_INTROSPECTION_SECRET="$secret" \
    VANTREL_TEST_OIDC_ACCESS_TOKEN_TTL="$ttl" \
    setpriv --pdeathsig TERM "${drop_caps[@]}" -- node "$provider_dir/provider.mjs" </dev/null 2>"$log")
provider_pid=$!
port=
IFS= read -r -t "$STARTUP_LIMIT" -u "$port_fd" port || true
[[ $port =~ ^[0-9]+$ ]] || { echo "run-with-provider: the provider did not start" >&2; exit 1; }

export VANTREL_TEST_OIDC_ISSUER=http://127.0.0.1:$port
export VANTREL_TEST_OIDC_CLIENT_ID=$CLIENT_ID
export VANTREL_TEST_OIDC_ACCESS_TOKEN_TTL=$ttl
export VANTREL_TEST_OIDC_LOG=$log
export VANTREL_TEST_BROWSER=$here/xdg-open
export PATH=$here:$PATH

status=0
VANTREL_DOVECOT_NETNS=1 "$BASH" "$dovecot_runner" "${dovecot_options[@]}" \
    --oauth2 post "http://dovecot:$secret@127.0.0.1:$port/token/introspection" -- "$@" || status=$?
exit "$status"
