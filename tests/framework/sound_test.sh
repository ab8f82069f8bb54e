#!/bin/bash
# The media player is heard: a wave file opened and played through
# TMediaPlayer comes out of a real sound server (PulseAudio with a null sink
# of the test's own), whose monitor the test records and measures. Play
# returns before the sound has ended.
#
# usage: sound_test.sh PLAY_PROBE
set -euo pipefail
PROBE=$1
HERE=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=../trayicon/desktop_common.sh
source "$HERE/../trayicon/desktop_common.sh"
need pulseaudio parec pactl sox awk
work_setup sound-test
export QT_QPA_PLATFORM=offscreen

# The sound server is stopped by its pid before the rest.
PULSE_PID=
cleanup()
{
    [ -n "$PULSE_PID" ] && kill "$PULSE_PID" 2>/dev/null || true
    desktop_cleanup
}
trap cleanup EXIT

fail()
{
    desktop_fail "$@"
}

start_sound_server vantrel_test

sox -n -r 44100 -c 1 -b 16 "$WORK/chime.wav" synth 1 sine 660 vol 0.5

# Record the sink's monitor. The null sink runs in real time, so the first
# byte out of the recorder tells that the recording runs; tee -p goes on
# writing the file after the test stops reading that byte's pipe.
mkfifo "$WORK/rec.pipe" "$WORK/tap.pipe"
parec --raw --format=s16le --rate=44100 --channels=2 --device=vantrel_test.monitor \
    >"$WORK/rec.pipe" 2>"$WORK/parec.err" &
PAREC_PID=$!
STARTED_PIDS+=($PAREC_PID)
tee -p "$WORK/heard.raw" <"$WORK/rec.pipe" >"$WORK/tap.pipe" 2>/dev/null &
STARTED_PIDS+=($!)
exec 12<"$WORK/tap.pipe"
# (head, not read: bash's read drops the zero bytes of silence)
timeout 20 head -c 1 <&12 >/dev/null || fail "the recording did not start"
exec 12<&-

mkfifo "$WORK/probe.out"
"$PROBE" "$WORK/chime.wav" >"$WORK/probe.out" 2>"$WORK/probe.err" &
PROBE_PID=$!
STARTED_PIDS+=($PROBE_PID)
exec 10<"$WORK/probe.out"
read -r -t 20 -u 10 first || fail "no answer from the player"
[ "$first" = "play returned" ] || fail "the player said '$first' first"
read -r -t 20 -u 10 second || fail "the sound did not end"
[ "$second" = "finished" ] || fail "the player said '$second'"
wait "$PROBE_PID" || fail "the player ended with status $?"

kill "$PAREC_PID"
wait "$PAREC_PID" || true
peak=$(sox -t raw -r 44100 -e signed -b 16 -c 2 "$WORK/heard.raw" -n stat 2>&1 | awk '/^Maximum amplitude/ { print $3 }')
echo "  peak of the recording: $peak"
[ -n "$peak" ] || fail "the recording could not be measured"
awk -v p="$peak" 'BEGIN { exit !(p > 0.2) }' || fail "the chime was not heard (peak $peak)"
echo "PASS"
