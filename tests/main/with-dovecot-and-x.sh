#!/bin/bash
# with-dovecot-and-x.sh NAME RUN_WITH_DOVECOT_ARGS...: the command of
# run-with-dovecot.sh's arguments in Dovecot's network namespace, with an X
# server of the test's own (with_dovecot_and_x in desktop_common.sh) that
# it reaches through DISPLAY. Exits with the command's status; 77 (skipped)
# where a part is missing, a failure under CI=true.
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../trayicon/desktop_common.sh
source "$HERE/../trayicon/desktop_common.sh"
with_dovecot_and_x "$@"
