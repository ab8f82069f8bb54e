#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running Vantrel
# need, and only those that are missing. Runs apt-get as root, or through sudo.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-multimedia-dev qtkeychain-qt6-dev libssl-dev
    # run: the keyring library QtKeychain loads, Qt's X11 platform plugin
    libsecret-1-0 qt6-qpa-plugins
    # tests
    libgtest-dev libgmock-dev
    dovecot-core dovecot-pop3d iproute2 util-linux openssl
    xvfb xauth trayer xdotool x11-utils imagemagick openbox
    dbus dbus-x11 python3 python3-dbus python3-gi
    gnome-keyring libsecret-tools
    pulseaudio pulseaudio-utils sox
    desktop-file-utils
    # sanitizer and fuzz builds (scripts/ci-extra.sh), benchmarks (scripts/bench.sh)
    clang libclang-rt-14-dev curl
    # only to re-render the pictures from their drawings (resources/render-pictures.sh)
    librsvg2-bin
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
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
export DEBIAN_FRONTEND=noninteractive
if ! "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"; then
    "${as_root[@]}" apt-get update
    "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
