#!/bin/bash
# The tray menu with the lines of new mail, popped up from an XEmbed tray on
# X11 as a person sees it: menu_lines_test's MenuLinesXEmbed cases, the
# whole program against the scripted POP3 server, under Xvfb with trayer and
# a private session bus that has no StatusNotifierWatcher (so the XEmbed
# path is the one taken), once at scale 1 and once at scale 2. The
# screenshots go to ARTEFACT_DIR.
#
# usage: menu_xembed_test.sh MENU_LINES_TEST ARTEFACT_DIR

TEST_PROGRAM=$1
ARTEFACTS=$2
# shellcheck source=../trayicon/desktop_common.sh
source "$(dirname "$0")/../trayicon/desktop_common.sh"
need Xvfb trayer xdotool xprop dbus-daemon
[[ -x $TEST_PROGRAM ]] || { echo "FAIL: no program at $TEST_PROGRAM" >&2; exit 1; }
mkdir -p "$ARTEFACTS"
ARTEFACTS=$(realpath "$ARTEFACTS")
rm -f "$ARTEFACTS"/menu-*.png

work_setup menu-xembed
export QT_QPA_PLATFORM=xcb
# Room for the widest line (120 characters) at scale 2.
start_xvfb xvfb 2400x1500
start_private_bus
trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
    >"$WORK/trayer.log" 2>&1 &
STARTED_PIDS+=($!)

for scale in 1 2; do
    echo "# scale $scale"
    QT_SCALE_FACTOR=$scale VANTREL_MENU_ARTEFACTS=$ARTEFACTS "$TEST_PROGRAM" \
        --gtest_filter='MenuLinesXEmbed.*' >"$WORK/scale$scale.log" 2>&1 ||
        desktop_fail "the menu at scale $scale (see scale$scale.log)"
    cat "$WORK/scale$scale.log"
    grep -q '^\[  PASSED  \] 1 test' "$WORK/scale$scale.log" || desktop_fail "the case did not run at scale $scale"
done
ls "$ARTEFACTS"
echo "PASS"
