#!/bin/bash
# install_test BUILD-DIR SOURCE-DIR [CMAKE]
# Installs the build into a fresh prefix and checks what a desktop looks for
# there: a valid menu entry, the program it starts, and the icons it names,
# each at the size of its folder and with the right picture under each name;
# what a software centre reads (AppStream metadata of the same id as the
# menu entry, valid, with its screenshot in the tree); and the manual page,
# which man renders without a warning.
set -eu
# shellcheck source=../support/need.sh
source "$(dirname "$0")/../support/need.sh"
need desktop-file-validate awk appstreamcli man groff

build=$1
source=$2
cmake=${3:-cmake}

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Width and height from a PNG's header (the IHDR chunk at offset 16).
png_size() {
    signature=$(od -An -c -j1 -N3 "$1" | tr -d ' ')
    [ "$signature" = PNG ] || { echo "not-a-png"; return; }
    od -An -tu1 -j16 -N8 "$1" |
        awk '{ printf "%dx%d", $1*16777216 + $2*65536 + $3*256 + $4, $5*16777216 + $6*65536 + $7*256 + $8 }'
}

"$cmake" --install "$build" --prefix "$prefix" >"$prefix/install.log" 2>&1 || {
    cat "$prefix/install.log"
    echo "FAIL: cmake --install"
    exit 1
}

# The menu entry and the metadata share one id, a reverse domain name.
id=org.example.vantrel
desktop=$prefix/share/applications/$id.desktop
[ -f "$desktop" ] || { echo "FAIL: $desktop is missing"; exit 1; }

# Warnings and hints count too: a menu may skip an entry it warns about.
report=$(desktop-file-validate "$desktop" 2>&1) || true
[ -z "$report" ] || fail "desktop-file-validate: $report"

# The sound modules (the wave player, the desktop's event sounds), in
# lib/vantrel (lib or the multiarch folder), where the program looks for
# them relative to its own folder.
for name in libvantrel_sound.so libvantrel_eventsound.so; do
    set -- "$prefix"/lib*/vantrel/$name "$prefix"/lib/*/vantrel/$name
    found=0
    for module in "$@"; do
        [ -f "$module" ] && found=$((found + 1))
    done
    [ "$found" -eq 1 ] || fail "the sound module $name is not installed once under lib/vantrel ($found found)"
done

metainfo=$prefix/share/metainfo/$id.metainfo.xml
if [ ! -f "$metainfo" ]; then
    fail "$metainfo is missing"
else
    # --pedantic: not even a hint may remain.
    report=$(appstreamcli validate --no-net --pedantic --no-color "$metainfo" 2>&1) ||
        fail "appstreamcli validate: $report"
    case $report in
        *"Validation was successful."*) ;;
        *) fail "appstreamcli validate: $report" ;;
    esac
    grep -q "<id>$id</id>" "$metainfo" || fail "the metadata's id is not $id"
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
        fail "the metadata does not launch $id.desktop"
    # Each screenshot is published from the tree's resources/screenshots.
    sed -n 's|.*<image>.*/screenshots/\([^<]*\)</image>.*|\1|p' "$metainfo" >"$prefix/screenshots"
    while read -r image; do
        shot=$source/resources/screenshots/$image
        if [ ! -f "$shot" ] || [ "$(png_size "$shot")" = not-a-png ]; then
            fail "the screenshot $image is not a PNG in resources/screenshots"
        fi
    done <"$prefix/screenshots"
    grep -q '<image>' "$metainfo" || fail "the metadata has no screenshot"
fi

manpage=$prefix/share/man/man1/vantrel.1
if [ ! -f "$manpage" ]; then
    fail "$manpage is missing"
else
    # Every warning of groff's (-ww) and of man's own checks counts.
    report=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$manpage" 2>&1 >/dev/null) ||
        fail "man -l: $report"
    [ -z "$report" ] || fail "man -l warns: $report"
    report=$(groff -ww -man -z "$manpage" 2>&1) || fail "groff: $report"
    [ -z "$report" ] || fail "groff -ww warns: $report"
    # Lines as wide as a paragraph, so that no name is broken over two.
    text=$(LC_ALL=C.UTF-8 MANWIDTH=1000 man -l "$manpage" 2>/dev/null | tr -s ' \n' '  ')
    # Each key of the settings file has its entry.
    for key in "POP3 Server" "User Name" "Check Every" "Play Sound" "File Name" Security Port \
        "Protected Password" Password "Password Store" Vantrel.key SIGTERM SIGINT; do
        printf '%s\n' "$text" | grep -q -F "$key" || fail "the manual page does not mention $key"
    done
fi

value() { sed -n "s/^$1=//p" "$desktop"; }
exec_name=$(value Exec)
icon_name=$(value Icon)
[ -x "$prefix/bin/$exec_name" ] || fail "Exec=$exec_name: no such program in bin"
[ "$icon_name" = vantrel ] || fail "Icon=$icon_name: the icons are installed as vantrel"

# check FOLDER PIXELS: the four icons in hicolor/FOLDER/apps, each the
# picture of PIXELS pixels it stands for.
check() {
    apps=$prefix/share/icons/hicolor/$1/apps
    for pair in "$icon_name:havemail" vantrel-havemail:havemail vantrel-nomail:nomail vantrel-checkfailed:checkfailed; do
        installed=$apps/${pair%%:*}.png
        picture=$source/resources/pictures/${pair#*:}-$2.png
        if [ ! -f "$installed" ]; then
            fail "$installed is missing"
            continue
        fi
        size=$(png_size "$installed")
        [ "$size" = "$2x$2" ] || fail "$installed is $size, not $2x$2"
        cmp -s "$installed" "$picture" || fail "$installed is not ${pair#*:}-$2.png"
    done
}

for size in 16 22 24 32 48 64 96 128; do
    check "${size}x$size" "$size"
done
for size in 16 22 24 32 48 64; do
    check "${size}x$size@2" $((size * 2))
done

scalable=$prefix/share/icons/hicolor/scalable/apps
for pair in "$icon_name:havemail" vantrel-havemail:havemail vantrel-nomail:nomail vantrel-checkfailed:checkfailed; do
    installed=$scalable/${pair%%:*}.svg
    cmp -s "$installed" "$source/resources/pictures/${pair#*:}.svg" ||
        fail "$installed is missing or not ${pair#*:}.svg"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "installed entry and icons are complete"
