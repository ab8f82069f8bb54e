#!/bin/bash
# The media player is heard: a wave file opened and played through
# TMediaPlayer comes out of a real sound server (PulseAudio with a null sink
# of the test's own), whose monitor the test records and measures. Play
# returns before the sound has ended.
#
# usage: sound_test.sh PLAY_PROBE
set -euo pipefail
PROBE=$1

need()
{
    command -v "$1" >/dev/null && return 0
    if [ "${CI:-}" = true ]; then
        echo "FAIL: $1 is not installed" >&2
        exit 1
    fi
    echo "SKIP: $1 is not installed"
    exit 77
}
need pulseaudio
need parec
need pactl
need sox

WORK=$(mktemp -d /tmp/sound-test.XXXXXX)
PIDS=()
PULSE_PID=
cleanup()
{
    local i
    for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do kill "${PIDS[i]}" 2>/dev/null || true; done
    for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do wait "${PIDS[i]}" 2>/dev/null || true; done
    [ -n "$PULSE_PID" ] && kill "$PULSE_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' TERM INT

fail()
{
    echo "FAIL: $*" >&2
    for f in "$WORK"/*.err "$WORK"/*.log; do
        [ -s "$f" ] && { echo "--- $f"; tail -n 30 "$f"; } >&2
    done
    exit 1
}

export XDG_RUNTIME_DIR="$WORK/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export HOME="$WORK/home"
mkdir -p "$HOME"
unset DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=offscreen

# A daemonizing server returns once it is up.
pulseaudio -n --daemonize=yes --use-pid-file=yes --exit-idle-time=-1 --disable-shm=yes \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$WORK/pulse.sock" \
    --load="module-null-sink sink_name=vantrel_test rate=44100 channels=2" \
    --log-target="file:$WORK/pulseaudio.log" || fail "the sound server did not start"
PULSE_PID=$(cat "$XDG_RUNTIME_DIR/pulse/pid")
export PULSE_SERVER="unix:$WORK/pulse.sock"

sox -n -r 44100 -c 1 -b 16 "$WORK/chime.wav" synth 1 sine 660 vol 0.5

# Record the sink's monitor. The null sink runs in real time, so the first
# byte out of the recorder tells that the recording runs; tee -p goes on
# writing the file after the test stops reading that byte's pipe.
mkfifo "$WORK/rec.pipe" "$WORK/tap.pipe"
parec --raw --format=s16le --rate=44100 --channels=2 --device=vantrel_test.monitor \
    >"$WORK/rec.pipe" 2>"$WORK/parec.err" &
PAREC_PID=$!
PIDS+=($PAREC_PID)
tee -p "$WORK/heard.raw" <"$WORK/rec.pipe" >"$WORK/tap.pipe" 2>/dev/null &
PIDS+=($!)
exec 12<"$WORK/tap.pipe"
# (head, not read: bash's read drops the zero bytes of silence)
timeout 20 head -c 1 <&12 >/dev/null || fail "the recording did not start"
exec 12<&-

mkfifo "$WORK/probe.out"
"$PROBE" "$WORK/chime.wav" >"$WORK/probe.out" 2>"$WORK/probe.err" &
PROBE_PID=$!
PIDS+=($PROBE_PID)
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
