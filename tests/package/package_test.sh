#!/bin/bash
# The Debian package as a user gets it: built from a copy of this tree with
# dpkg-buildpackage (no network), checked by lintian (no error, no
# warning), unpacked into a scratch root with dpkg -x, and the program
# there started on a desktop of the test's own: an X server, a private
# session bus with a StatusNotifierWatcher stand-in. The installed program
# registers its tray entry, shows its menu (in German under a German
# locale, from the translations built into it), and ends on SIGTERM with
# status 0.
#
# usage: package_test.sh [OUTPUT_DIR]
#   OUTPUT_DIR (default: a scratch folder, removed at the end) keeps the
#   package, its .changes and .buildinfo, the build log and lintian's
#   report.
#
# It builds the whole program once more, so it is no ctest entry: CI runs
# it from scripts/ci-extra.sh. Exit 77 (skipped) when a tool is missing;
# under CI=true that is a failure.

# shellcheck disable=SC2154  # PID_<name>: set by start_reader (desktop_common.sh)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
TESTS=$(dirname "$HERE")
TOP=$(dirname "$TESTS")
readonly HERE TESTS TOP
# shellcheck source=../trayicon/desktop_common.sh
source "$TESTS/trayicon/desktop_common.sh"

need dpkg-buildpackage dh lintian dpkg-deb dpkg Xvfb xprop dbus-daemon python3 timeout
need_python_dbus

OUT=${1:-}
desktop_setup vantrel-package
if [[ -n $OUT ]]; then
    mkdir -p "$OUT"
    OUT=$(realpath "$OUT")
else
    OUT=$WORK/out
    mkdir "$OUT"
fi
rm -f "$OUT"/vantrel*_1.0-1_* "$OUT"/build.log "$OUT"/lintian.txt


echo "# the package, built from a copy of the tree"
# A copy without build folders and without what an earlier package build
# left in debian/; dpkg-buildpackage writes the package beside it.
mkdir "$WORK/build"
tar -C "$TOP" --exclude=./.git --exclude='./build*' --exclude='./obj-*' --exclude=./debian/vantrel \
    --exclude=./debian/.debhelper --exclude=./debian/files --exclude='./debian/*.substvars' \
    --exclude=./debian/debhelper-build-stamp --exclude='./debian/*.log' -cf - . |
    tar -C "$WORK/build" --one-top-level=vantrel -xf -
jobs=${VANTREL_PACKAGE_JOBS:-3}
(cd "$WORK/build/vantrel" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b) \
    >"$OUT/build.log" 2>&1 || { tail -n 60 "$OUT/build.log" >&2; desktop_fail "dpkg-buildpackage failed"; }
tail -n 12 "$OUT/build.log"
cp "$WORK/build"/vantrel*_1.0-1_amd64.* "$OUT"/ || desktop_fail "dpkg-buildpackage made no package"
[[ -f $OUT/vantrel_1.0-1_amd64.deb ]] || desktop_fail "dpkg-buildpackage made no vantrel_1.0-1_amd64.deb"
DEB=$OUT/vantrel_1.0-1_amd64.deb

echo "# lintian: no error and no warning (informational and overridden tags are listed)"
# The verdict counts what is overridden (debian/vantrel.lintian-overrides,
# each with its reason) as settled; the listing shows it all the same.
# lintian says when it runs as root (CI does); that line is no finding.
status=0
lintian --info --display-info --fail-on error,warning "$OUT/vantrel_1.0-1_amd64.changes" \
    >"$OUT/lintian.txt" 2>&1 || status=$?
lintian --show-overrides "$OUT/vantrel_1.0-1_amd64.changes" 2>/dev/null | grep '^O: ' >>"$OUT/lintian.txt" || true
sed 's/^/  /' "$OUT/lintian.txt"
((status == 0)) || desktop_fail "lintian found errors or warnings (status $status)"

echo "# what the package depends on"
depends=$(dpkg-deb -f "$DEB" Depends)
recommends=$(dpkg-deb -f "$DEB" Recommends)
echo "  Depends: $depends"
echo "  Recommends: $recommends"
# From the libraries (dh_shlibdeps), and what QtKeychain loads at run time
# without saying so: libsecret.
for package in libqt6core6 libqt6widgets6 libqt6dbus6 libqt6multimedia6 libqt6keychain1 libssl3 libgmime-3.0-0 libsecret-1-0; do
    named="(^|[ ,])$package([ ,(]|\$)"
    [[ $depends =~ $named ]] || desktop_fail "Depends does not name $package"
done
[[ $recommends == *gnome-keyring* ]] || desktop_fail "Recommends names no keyring service"
[[ $depends != *gnome-keyring* ]] || desktop_fail "a keyring service is a Depends"

echo "# unpacked into a scratch root"
ROOT=$WORK/root
dpkg -x "$DEB" "$ROOT"
for file in usr/bin/vantrel usr/share/man/man1/vantrel.1.gz usr/share/applications/org.example.vantrel.desktop \
    usr/share/metainfo/org.example.vantrel.metainfo.xml usr/share/icons/hicolor/scalable/apps/vantrel.svg \
    usr/share/doc/vantrel/copyright; do
    [[ -f $ROOT/$file ]] || desktop_fail "the package has no /$file"
    echo "  /$file"
done

echo "# the installed program starts, registers its tray entry and ends on SIGTERM"
start_private_bus
export XDG_CONFIG_HOME=$HOME/.config
mkdir -p "$XDG_CONFIG_HOME"
# QtKeychain picks its backend by the desktop these name.
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_SESSION_VERSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$WORK/no-system-bus
start_reader watcher 20 /usr/bin/python3 "$TESTS/trayicon/sni_watcher.py"
wait_line 20 '^ready$'
LANGUAGE='' LC_ALL='' LC_MESSAGES='' LANG=de_DE.UTF-8 start_reader program 30 "$ROOT/usr/bin/vantrel"
wait_line 20 '^registered org\.kde\.StatusNotifierItem-[0-9]+-[0-9]+$' 30
SERVICE=${LINE#registered }
[[ $(readlink "/proc/$PID_program/exe") == "$ROOT/usr/bin/vantrel" ]] ||
    desktop_fail "the program that runs is not the unpacked one"
expect_eq "tooltip" "$(probe tooltip "$SERVICE")" "Vantrel"
expect_eq "menu" "$(probe menu "$SERVICE")" \
    $'/MenuBar\nVantrel|-|Post öffnen|Über|Einrichten|Jetzt Post prüfen|-|Beenden'
kill -TERM "$PID_program"
wait_line 20 "^unregistered ${SERVICE//./\\.}\$"
status=0
timeout 20 tail --pid="$PID_program" -f /dev/null || desktop_fail "the program did not end within 20s of SIGTERM"
wait "$PID_program" || status=$?
expect_eq "exit status" "$status" 0
echo "PASS"
