#!/usr/bin/env bash
# run.sh [ctest arguments...]
#
# The interoperability suite alone: Vantrel's clients and the whole program
# against Cyrus IMAP 3.6 and Courier 5 as Debian 12 ships them (POP3 and
# IMAP, plain and TLS, IDLE, a wrong password, a wrong-name certificate).
# As ./scripts/test.sh does, it installs what is missing of the build and
# test packages and builds in build/; then it runs the tests of the label
# interop, whose set-up (tests/interop/fetch.sh) downloads the servers'
# packages from Debian's archive once into a cache. Extra arguments go to
# ctest (for example -R courier).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
exec "$top/scripts/test.sh" -L interop "$@"
