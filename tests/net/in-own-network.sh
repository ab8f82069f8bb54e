#!/bin/bash
# in-own-network.sh command [args...]
#
# Runs the command in a network namespace of its own with only loopback up,
# so that a lookup through the machine's resolver reaches no server: what
# /etc/hosts does not answer fails at once. Exit 77 (skipped) when no
# namespace can be made; under CI=true that fails.
set -euo pipefail

if [[ $EUID -eq 0 ]]; then
    netns=(unshare --net)
else
    netns=(unshare --net --map-current-user --keep-caps)
fi
if ! command -v ip >/dev/null || ! "${netns[@]}" -- true 2>/dev/null; then
    if [[ ${CI:-} == true ]]; then
        echo "in-own-network: cannot make a network namespace (${netns[*]}) with ip (CI=true: failing)" >&2
        exit 1
    fi
    echo "in-own-network: cannot make a network namespace; skipping" >&2
    exit 77
fi
exec "${netns[@]}" -- /bin/sh -c 'ip link set lo up && exec "$@"' in-own-network "$@"
