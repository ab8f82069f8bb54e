#!/bin/bash
# Each Qt Linguist source has every text of the program and no other: lupdate
# run on a copy (scripts/update-translations.sh, as a maintainer runs it)
# changes nothing, so there is no new text and no vanished one. Every entry
# is translated (none unfinished, none empty), a plural entry has each form
# its language needs, and a translation keeps the source's place markers
# (%1, %n) and its line breaks. lrelease then compiles each file without a
# word of complaint.
#
# usage: translations_test.sh SOURCE_DIR
set -euo pipefail
top=$1
# shellcheck source=../trayicon/desktop_common.sh
source "$top/tests/trayicon/desktop_common.sh"
need /usr/lib/qt6/bin/lupdate /usr/lib/qt6/bin/lrelease python3
work_setup vantrel-translations

failures=0
fail()
{
    echo "FAIL: $*"
    failures=$((failures + 1))
}

shopt -s nullglob
files=("$top"/translations/vantrel_*.ts)
((${#files[@]} >= 2)) || fail "expected the German and French translations, found ${#files[@]} file(s)"
cp "${files[@]}" "$WORK/"
LUPDATE=/usr/lib/qt6/bin/lupdate "$top/scripts/update-translations.sh" "$WORK" >"$WORK/lupdate.log" 2>&1 ||
    fail "lupdate: $(cat "$WORK/lupdate.log")"
for ts in "${files[@]}"; do
    name=$(basename "$ts")
    echo "# $name"
    changes=$(diff -u "$ts" "$WORK/$name") ||
        fail "$name is not up to date with the sources (run scripts/update-translations.sh):"$'\n'"$changes"
    if report=$(python3 "$top/tests/translations/check_ts.py" "$ts" 2>&1); then
        echo "  $report"
    else
        fail "$report"
    fi
    out=$(/usr/lib/qt6/bin/lrelease -silent "$ts" -qm "$WORK/${name%.ts}.qm" 2>&1) || fail "lrelease $name: $out"
    [[ -z $out ]] || fail "lrelease $name complains: $out"
done
((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
echo "PASS"
