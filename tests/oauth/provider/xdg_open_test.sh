#!/bin/bash
# xdg_open_test.sh: runs xdg_open_test.py in a network namespace of its own
# with only loopback up, so that the browser stand-in, whatever it does,
# can reach nothing beyond the machine. Exit 77 (skipped) where unshare,
# ip or python3 is missing or no namespace can be made; under CI=true that
# is a failure.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ ${VANTREL_XDG_OPEN_TEST_NETNS:-} != 1 ]]; then
    # shellcheck source=../../support/need.sh
    source "$here/../../support/need.sh"
    need unshare ip python3
    if [[ $EUID -eq 0 ]]; then
        netns=(unshare --net)
    else
        netns=(unshare --net --map-current-user --keep-caps)
    fi
    if ! "${netns[@]}" -- true 2>/dev/null; then
        if [[ ${CI:-} == true ]]; then
            echo "xdg_open_test: cannot make a network namespace (CI=true: failing instead of skipping)" >&2
            exit 1
        fi
        echo "xdg_open_test: cannot make a network namespace; skipping" >&2
        exit 77
    fi
    export VANTREL_XDG_OPEN_TEST_NETNS=1
    exec "${netns[@]}" -- "$BASH" "$0"
fi
unset VANTREL_XDG_OPEN_TEST_NETNS
PATH=$PATH:/usr/sbin:/sbin
ip link set lo up
exec python3 "$here/xdg_open_test.py"
