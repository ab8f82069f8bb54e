#!/usr/bin/env bash
# setup-deps.sh [GROUP...]     installs the missing Debian 12 packages of the groups
# setup-deps.sh --list [GROUP...]   prints the groups' packages, one a line
#
# The groups (without any: build and run, what ./scripts/run.sh needs):
#   build     compiling Vantrel
#   run       what the program loads or reads when it runs
#   test      what the tests start or call (./scripts/test.sh adds it)
#   ci        the sanitizer and fuzz builds of scripts/ci-extra.sh
#   pictures  re-rendering the pictures from their drawings
#             (resources/render-pictures.sh)
#   plasma    the whole-program run on KDE Plasma (tests/plasma), a
#             script of its own outside the test run
# The benchmarks keep their own list in scripts/bench.sh.
#
# Every command a test calls is declared, with the package that brings it,
# in tests/commands.txt; the test "declared_commands" fails when such a
# package is missing from this list.
#
# Runs apt-get as root, or through sudo. Installing starts no service and
# leaves none enabled: a policy-rc.d that refuses every start is in place
# while apt-get runs, and the systemd units that came with the newly
# installed packages (Dovecot's POP3 and IMAP server, for one) are disabled
# and stopped afterwards, so the machine's services stay as they were.
set -euo pipefail

build_packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-multimedia-dev qtkeychain-qt6-dev libssl-dev
    # translations: Qt 6's lupdate and lrelease
    qt6-l10n-tools
    # the MIME decoding of the header fields of new messages' summaries
    libgmime-3.0-dev
    # the desktop's event sounds (the sound theme's new-mail sound)
    libcanberra-dev
)
run_packages=(
    # the keyring library QtKeychain loads, Qt's X11 and Wayland platform
    # plugins, the services database that port names are looked up in
    libsecret-1-0 qt6-qpa-plugins qt6-wayland netbase
    # the desktop's URL opener that "Mail Program" hands a URL to (xdg-open)
    xdg-utils
    # the MIME library that decodes the summaries' header fields
    libgmime-3.0-0
    # the desktop's event sounds, played through the sound server
    libcanberra0 libcanberra-pulse
)
test_packages=(
    libgtest-dev libgmock-dev
    dovecot-core dovecot-pop3d dovecot-imapd iproute2 util-linux mount openssl
    xvfb xauth trayer xdotool x11-utils imagemagick openbox weston
    # a notification daemon that draws the notifications on the X screen
    dunst
    dbus dbus-x11 python3 python3-dbus python3-gi
    gnome-keyring libsecret-tools
    pulseaudio pulseaudio-utils sox
    # the sound theme whose new-mail sound is heard, and the desktop's
    # event-sound switch in GSettings (its schema, dconf, gsettings)
    sound-theme-freedesktop gsettings-desktop-schemas dconf-gsettings-backend libglib2.0-bin
    desktop-file-utils mawk appstream groff-base man-db
    # the interoperability tests download Cyrus's and Courier's packages
    # (tests/interop/fetch.sh) and unpack them without installing
    apt
    # the package test: dpkg-buildpackage and debian/rules, and its check
    dpkg-dev debhelper lintian
    # the OAuth tests' OpenID provider (tests/oauth/provider): Node.js and
    # npm, only where the machine has no node or npm command (see
    # command_of below)
    nodejs npm
    # the whole-program test on GNOME Shell (tests/gnome): the Shell, run
    # headless on its own virtual monitor, and its AppIndicator extension;
    # gjs runs the Shell's notification server (a recommendation only)
    gnome-shell gnome-shell-extension-appindicator gjs
)
ci_packages=(clang libclang-rt-14-dev)
pictures_packages=(librsvg2-bin imagemagick)
# KDE Plasma 5.27: the compositor with its virtual backend, the shell and
# its desktop layout (plasma-desktop),
# whose own tray and notification server the script talks to, and Qt 5's
# Wayland platform plugin, which the shell runs on (a recommendation only)
plasma_packages=(kwin-wayland plasma-workspace plasma-desktop qtwayland5)

list=false
if [[ ${1:-} == --list ]]; then
    list=true
    shift
fi
groups=("$@")
((${#groups[@]} > 0)) || groups=(build run)
packages=()
for group in "${groups[@]}"; do
    case $group in
        build) packages+=("${build_packages[@]}") ;;
        run) packages+=("${run_packages[@]}") ;;
        test) packages+=("${test_packages[@]}") ;;
        ci) packages+=("${ci_packages[@]}") ;;
        pictures) packages+=("${pictures_packages[@]}") ;;
        plasma) packages+=("${plasma_packages[@]}") ;;
        *) echo "setup-deps.sh: no group '$group' (build, run, test, ci, pictures, plasma)" >&2; exit 2 ;;
    esac
done
if $list; then
    printf '%s\n' "${packages[@]}" | sort -u
    exit 0
fi

# Packages whose command a machine may have from elsewhere: a Node.js of
# another repository (with its own npm) stays, and Debian's would not
# install beside it. Such a package counts as there when its command is.
declare -A command_of=([nodejs]=node [npm]=npm)

installed()
{
    if [[ -n ${command_of[$1]:-} ]] && command -v "${command_of[$1]}" >/dev/null; then
        return 0
    fi
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing=()
for p in "${packages[@]}"; do
    installed "$p" || [[ " ${missing[*]} " == *" $p "* ]] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null; then
    as_root=(sudo)
else
    echo "These packages are missing and there is no sudo to install them: ${missing[*]}" >&2
    exit 1
fi

# While apt-get runs, no maintainer script may start a service: invoke-rc.d
# and deb-systemd-invoke ask policy-rc.d, and 101 means "not allowed". One
# that was there before is put back afterwards.
policy=/usr/sbin/policy-rc.d
saved_policy=
restore_policy()
{
    "${as_root[@]}" rm -f "$policy"
    if [[ -n $saved_policy ]]; then
        "${as_root[@]}" mv "$saved_policy" "$policy"
    fi
}
if [[ -e $policy || -L $policy ]]; then
    saved_policy=$policy.vantrel-saved
    "${as_root[@]}" mv "$policy" "$saved_policy"
fi
trap restore_policy EXIT
printf '#!/bin/sh\n# Put here by scripts/setup-deps.sh of Vantrel while it installs packages.\nexit 101\n' |
    "${as_root[@]}" tee "$policy" >/dev/null
"${as_root[@]}" chmod 0755 "$policy"

before=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort)

export DEBIAN_FRONTEND=noninteractive
if ! "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"; then
    "${as_root[@]}" apt-get update
    "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The units that came with what this run installed (dependencies too):
# the install enabled them for the next boot or session, though it started
# none of them. They are disabled again and, should one run, stopped.
after=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort)
new_packages=$(comm -13 <(echo "$before") <(echo "$after"))
system_units=()
user_units=()
# The system's message bus stays as its package left it: it is local
# plumbing, not a server, and a desktop installed later needs it enabled.
for p in $new_packages; do
    [[ $p == dbus || $p == dbus-system-bus-common || $p == dbus-daemon ]] && continue
    while IFS= read -r path; do
        case $path in
            */systemd/system/*.service | */systemd/system/*.socket | */systemd/system/*.timer | */systemd/system/*.path)
                system_units+=("${path##*/}") ;;
            */systemd/user/*.service | */systemd/user/*.socket | */systemd/user/*.timer | */systemd/user/*.path)
                user_units+=("${path##*/}") ;;
        esac
    done < <(dpkg -L "$p" 2>/dev/null)
done
# systemctl disable works whether or not systemd runs; where there is no
# systemctl (no systemd installed: a chroot, a container) the maintainer
# scripts still made the links that enable the units, and they are removed
# by hand. Without the links an upgrade leaves the units disabled too.
mapfile -t system_units < <(printf '%s\n' "${system_units[@]}" | sort -u | grep -v '^$')
mapfile -t user_units < <(printf '%s\n' "${user_units[@]}" | sort -u | grep -v '^$')
if ((${#system_units[@]} > 0)); then
    echo "Disabling the units these packages brought: ${system_units[*]}"
    if command -v systemctl >/dev/null; then
        "${as_root[@]}" systemctl disable "${system_units[@]}" || true
    fi
fi
if ((${#user_units[@]} > 0)); then
    echo "Disabling the user units these packages brought: ${user_units[*]}"
    if command -v systemctl >/dev/null; then
        "${as_root[@]}" systemctl --global disable "${user_units[@]}" || true
    fi
fi
for unit in "${system_units[@]}"; do
    "${as_root[@]}" find /etc/systemd/system -type l -name "$unit" -path '*.wants/*' -delete 2>/dev/null || true
done
for unit in "${user_units[@]}"; do
    "${as_root[@]}" find /etc/systemd/user -type l -name "$unit" -path '*.wants/*' -delete 2>/dev/null || true
done
if [[ -d /run/systemd/system ]] && ((${#system_units[@]} > 0)); then
    "${as_root[@]}" systemctl daemon-reload || true
    "${as_root[@]}" systemctl stop "${system_units[@]}" 2>/dev/null || true
fi
