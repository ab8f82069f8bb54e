#!/bin/bash
# in-own-network.sh [--hosts FILE] command [args...]
#
# Runs the command in a network namespace of its own with only loopback up,
# so that a lookup through the machine's resolver reaches no server: what
# the hosts file does not answer fails at once. The hosts file is the
# test's own too, in a mount namespace of its own: the machine's may say
# anything or be missing (many container images and minimal roots have
# none). It names localhost for 127.0.0.1 and ::1, as Debian's does;
# --hosts FILE makes FILE's lines the hosts file instead, so that a test
# says which names have which addresses.
#
# Exit 77 (skipped) when no namespace can be made; under CI=true that fails.
set -euo pipefail

# shellcheck source=../support/need.sh
source "$(dirname "$0")/../support/need.sh"
need unshare ip mount

hosts=
if [[ ${1:-} == --hosts ]]; then
    [[ $# -ge 3 ]] || { echo "usage: $0 [--hosts FILE] command [args...]" >&2; exit 2; }
    hosts=$(realpath -- "$2")
    shift 2
fi

if [[ $EUID -eq 0 ]]; then
    network=(unshare --net)
else
    network=(unshare --net --map-current-user --keep-caps)
fi
namespaces=("${network[@]}" --mount)
unavailable()
{
    if [[ ${CI:-} == true ]]; then
        echo "in-own-network: $1 (CI=true: failing)" >&2
        exit 1
    fi
    echo "in-own-network: $1; skipping" >&2
    exit 77
}
"${network[@]}" -- true 2>/dev/null || unavailable "cannot make a network namespace (${network[*]})"
if ! "${namespaces[@]}" -- true 2>/dev/null; then
    # A private mount namespace needs the root to be a mount point, which
    # it is not in a plain chroot (unshare: "cannot change root filesystem
    # propagation"). The machine's hosts file then has to do.
    [[ -z $hosts ]] || unavailable "no mount namespace of our own for the hosts file $hosts"
    grep -qw localhost /etc/hosts 2>/dev/null ||
        unavailable "no mount namespace of our own for a hosts file (is / no mount point, as in a plain chroot?), and the machine has no /etc/hosts that names localhost"
    echo "in-own-network: no mount namespace of our own; the machine's /etc/hosts answers" >&2
    exec "${network[@]}" -- /bin/sh -c 'ip link set lo up && exec "$@"' in-own-network "$@"
fi

# Inside: loopback up, then the hosts file. Where the machine has one, ours
# is bound over it; where it has none there is nothing to bind onto, so
# /etc is overlaid with a layer that holds the hosts file alone. Either
# way only this namespace sees it (unshare makes its mounts private).
# $1 is a folder of our own for the file; a tmpfs is mounted on it in the
# namespace, so nothing is written outside. $2 is the file to copy there,
# or empty for the built-in lines.
# shellcheck disable=SC2016  # expanded by the shell inside
inside='
set -e
dir=$1
hosts=$2
shift 2
ip link set lo up
mount -t tmpfs -o mode=0755 vantrel-hosts "$dir"
mkdir "$dir/upper" "$dir/work"
if [ -n "$hosts" ]; then
    cat -- "$hosts" >"$dir/upper/hosts"
else
    printf "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n" >"$dir/upper/hosts"
fi
chmod 0644 "$dir/upper/hosts"
if [ -e /etc/hosts ]; then
    mount --bind "$dir/upper/hosts" /etc/hosts
else
    mount -t overlay vantrel-etc -o "lowerdir=/etc,upperdir=$dir/upper,workdir=$dir/work" /etc
fi
exec "$@"
'
dir=$(mktemp -d "${TMPDIR:-/tmp}/in-own-network.XXXXXX")
trap 'rmdir "$dir" 2>/dev/null || true' EXIT
status=0
"${namespaces[@]}" -- /bin/sh -c "$inside" in-own-network "$dir" "$hosts" "$@" || status=$?
exit "$status"
