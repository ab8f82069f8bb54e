#!/bin/bash
# fetch.sh [--cache DIR] [SERVER...]
#
# Makes the roots that the interoperability tests run Cyrus IMAP and Courier
# from: Debian 12's packages of each server, with those of their
# dependencies that this machine lacks, unpacked into a folder of their own
# (DIR/root-cyrus, DIR/root-courier). They conflict with Dovecot's packages,
# which the other tests use, so they are never installed: run-server.sh
# lays a root over /usr and /etc inside a mount namespace of the server's
# own.
#
# SERVER is cyrus or courier (default: both). The .deb files come from
# Debian's archive through apt-get download and are kept in DIR/debs; the
# dependencies are resolved with apt-cache depends against the machine's
# installed packages, which both read only local files. A second run with
# the same packages on the machine fetches nothing and needs no network.
# A root is unpacked anew only when its set of .deb files changed. A
# package once fetched is kept, whatever version Debian has since: remove
# DIR/debs to fetch the current ones.
#
# DIR: --cache, else $VANTREL_INTEROP_CACHE, else
# ${XDG_CACHE_HOME:-~/.cache}/vantrel-interop. Prints nothing on success but
# what apt-get says while downloading.
#
# Exit 77 (skipped) when apt-get, apt-cache or dpkg-deb is missing, or a
# package cannot be had; under CI=true that fails (exit 1).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/need.sh
source "$here/../support/need.sh"
need apt-get apt-cache dpkg-deb dpkg-query flock

cache=${VANTREL_INTEROP_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantrel-interop}
if [[ ${1:-} == --cache ]]; then
    [[ $# -ge 2 ]] || { echo "usage: $0 [--cache DIR] [cyrus|courier...]" >&2; exit 2; }
    cache=$2
    shift 2
fi
servers=("$@")
((${#servers[@]} > 0)) || servers=(cyrus courier)

unavailable() {
    if [[ ${CI:-} == true ]]; then
        echo "interop fetch: $1 (CI=true: failing instead of skipping)" >&2
        exit 1
    fi
    echo "interop fetch: $1; skipping" >&2
    exit 77
}

# What each server's root is made of. Cyrus: the master process, imapd,
# pop3d, lmtpd and deliver, and saslpasswd2 for the password database.
# Courier: couriertcpd and the login programs, imapd and pop3d, and
# authlib with its userdb module (makeuserdb, userdbpw).
packages_of() {
    case $1 in
        cyrus) echo cyrus-common cyrus-imapd cyrus-pop3d sasl2-bin ;;
        courier) echo courier-base courier-imap courier-pop courier-authlib courier-authdaemon courier-authlib-userdb ;;
        *) echo "fetch.sh: no server '$1' (cyrus, courier)" >&2; exit 2 ;;
    esac
}

# Dependencies that the tests never use: the servers send no mail (cyrus's
# sieve would hand it to an MTA), and Courier's init scripts want a daemon
# supervisor. Leaving them out keeps every mail transport off the root.
skipped_dependency() {
    case $1 in
        default-mta | mail-transport-agent | exim4* | init-system-helpers | lsb-base | sysvinit-utils) return 0 ;;
    esac
    return 1
}

# The names that the installed packages satisfy: their own and what they
# provide. One " name " per entry, for a substring test.
installed=" $(dpkg-query -W -f='${db:Status-Abbrev}\t${Package}\t${Provides}\n' 2>/dev/null | awk -F '\t' '
    $1 ~ /^ii/ {
        # Provides: "a (= 1), b, c:any"
        gsub(/\([^)]*\)/, "", $3)
        n = split($2 "," $3, names, /[ ,]+/)
        for (i = 1; i <= n; i++)
            if (names[i] != "") { sub(/:.*/, "", names[i]); printf "%s ", names[i] }
    }') "
is_installed() { [[ $installed == *" $1 "* ]]; }

# resolve NAME...: NAME and the packages that they need and the machine
# lacks, breadth first, one apt-cache depends per level (-i: Depends and
# Pre-Depends alone). apt-cache prints each package's name alone on a line,
# then one line per dependency, "  Depends: x", or "|Depends: x" where the
# next one is an alternative of it; a virtual name comes as "<x>", and the
# packages that provide a name follow it, indented further. A group of
# alternatives is met when one of them, or a provider, is installed or
# already chosen; otherwise its first real package is chosen, as apt-get
# chooses.
resolve() {
    local -A chosen=()
    local -a level=("$@") next=() group=()
    local p line name more=false
    for p in "$@"; do chosen[$p]=1; done
    end_group() {
        local entry want=
        ((${#group[@]} > 0)) || return 0
        for entry in "${group[@]}"; do
            entry=${entry//[<>]/}
            if is_installed "$entry" || [[ -n ${chosen[$entry]:-} ]] || skipped_dependency "$entry"; then
                group=()
                return 0
            fi
        done
        for entry in "${group[@]}"; do
            [[ $entry == \<* ]] || { want=$entry; break; }
        done
        group=()
        [[ -n $want ]] || return 0
        chosen[$want]=1
        next+=("$want")
    }
    while ((${#level[@]} > 0)); do
        next=()
        group=()
        more=false
        while IFS= read -r line; do
            if [[ $line =~ ^\ ([\ |])(PreDepends|Depends):\ (.+)$ ]]; then
                $more || end_group
                more=false
                [[ ${BASH_REMATCH[1]} != '|' ]] || more=true
                # "perl:any" and "<perl:any>" name perl.
                name=${BASH_REMATCH[3]}
                name=${name/:any/}
                group+=("$name")
            elif [[ $line =~ ^\ \ \ \ ([^[:space:]]+)$ ]]; then
                group+=("${BASH_REMATCH[1]}")
            else
                end_group
                more=false
            fi
        done < <(apt-cache depends -i "${level[@]}" 2>/dev/null)
        end_group
        level=("${next[@]}")
    done
    printf '%s\n' "${!chosen[@]}" | sort
}

# apt-cache and apt-get download read the package lists; a machine that has
# never fetched them (apt-get update) knows no candidate to download.
if ! apt-cache show --no-all-versions cyrus-imapd courier-imap >/dev/null 2>&1; then
    if [[ $EUID -eq 0 ]]; then
        apt-get update -q >&2 || true
    fi
    apt-cache show --no-all-versions cyrus-imapd courier-imap >/dev/null 2>&1 ||
        unavailable "apt knows no cyrus-imapd or courier-imap (run apt-get update)"
fi

mkdir -p "$cache/debs"
exec {lock}>"$cache/.lock"
flock "$lock"

for server in "${servers[@]}"; do
    # shellcheck disable=SC2046  # the names have no blanks
    mapfile -t wanted < <(resolve $(packages_of "$server"))
    [[ ${#wanted[@]} -gt 0 ]] || unavailable "apt-cache knows none of $(packages_of "$server")"
    debs=()
    missing=()
    for p in "${wanted[@]}"; do
        found=$(compgen -G "$cache/debs/${p}_*.deb" | sort -V | tail -n 1 || true)
        if [[ -n $found ]]; then
            debs+=("$found")
        else
            missing+=("$p")
        fi
    done
    if ((${#missing[@]} > 0)); then
        # apt-get download writes into the current folder, and as root
        # through the user _apt, which must reach it: a fresh folder in
        # /tmp, whatever the cache's own path allows.
        work=$(mktemp -d /tmp/vantrel-interop-fetch.XXXXXX)
        if [[ $EUID -eq 0 ]] && id _apt >/dev/null 2>&1; then
            chown _apt "$work"
        fi
        if ! (cd "$work" && apt-get download -q "${missing[@]}" </dev/null); then
            rm -rf -- "$work"
            unavailable "apt-get download ${missing[*]} failed"
        fi
        for f in "$work"/*.deb; do
            mv -- "$f" "$cache/debs/${f##*/}.part"
            mv -- "$cache/debs/${f##*/}.part" "$cache/debs/${f##*/}"
            debs+=("$cache/debs/${f##*/}")
        done
        rm -rf -- "$work"
    fi
    # The root is what these files unpack to; a stamp names them.
    root=$cache/root-$server
    stamp=$(printf '%s\n' "${debs[@]##*/}" | sort)
    if [[ -d $root && $(cat "$root/.vantrel-debs" 2>/dev/null) == "$stamp" ]]; then
        continue
    fi
    new=$(mktemp -d "$cache/.root-$server.XXXXXX")
    for f in "${debs[@]}"; do
        dpkg-deb -x "$f" "$new" || { rm -rf -- "$new"; unavailable "cannot unpack $f"; }
    done
    printf '%s\n' "$stamp" >"$new/.vantrel-debs"
    chmod 0755 "$new"
    rm -rf -- "$root"
    mv -- "$new" "$root"
done
