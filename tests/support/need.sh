# shellcheck shell=bash
# need COMMAND...: each command is one the tests declare (a line in
# scripts/test-commands.txt, with the package that brings it) and is on
# PATH, or the test is skipped (exit 77); under CI=true, where what the
# tests need is ours to install, a missing command fails the test. A
# command without a line fails it everywhere: declare it first (the
# table's head says how).
#
# Source it from bash; desktop_common.sh does.

NEED_TABLE=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts" && pwd)/test-commands.txt
# dovecot, ip and friends live in sbin, which a user's PATH often lacks.
case ":$PATH:" in *:/usr/sbin:*) ;; *) PATH=$PATH:/usr/sbin:/sbin ;; esac
NEED_FOUND=" "

need()
{
    local tool package
    for tool in "$@"; do
        [[ $NEED_FOUND == *" $tool "* ]] && continue
        package=$(awk -v c="$tool" '$1 == c && !/^#/ { print $2; exit }' "$NEED_TABLE")
        if [[ -z $package ]]; then
            echo "FAIL: $tool is not declared in $NEED_TABLE" >&2
            exit 1
        fi
        if ! command -v "$tool" >/dev/null; then
            if [[ ${CI:-} == true ]]; then
                echo "FAIL: $tool is not installed (package $package; CI=true: failing instead of skipping)" >&2
                exit 1
            fi
            echo "SKIP: $tool is not installed (package $package)"
            exit 77
        fi
        NEED_FOUND+="$tool "
    done
}
