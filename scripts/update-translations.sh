#!/usr/bin/env bash
# Brings the Qt Linguist sources up to date with the program's texts: lupdate
# (Qt 6's, from qt6-l10n-tools) reads every tr()/QCoreApplication::translate
# call in src/ and adds each new text to translations/vantrel_LANG.ts as
# unfinished, and marks a text no longer in the sources as vanished. Then
# translate the unfinished entries (with Qt Linguist, or in the file) and
# remove the vanished ones; the translations test fails until both are done.
#
# usage: scripts/update-translations.sh [FOLDER]
#   FOLDER holds the .ts files to update (default: translations/).
# The files carry no source locations, so that a text moving within its
# file changes nothing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
folder=${1:-$top/translations}
lupdate=${LUPDATE:-/usr/lib/qt6/bin/lupdate}
for ts in "$folder"/vantrel_*.ts; do
    language=$(basename "$ts" .ts)
    language=${language#vantrel_}
    "$lupdate" -silent -locations none -no-ui-lines -target-language "$language" "$top/src" -ts "$ts"
done
