#!/bin/bash
# A new-mail round's sound, heard: PulseAudio with a null sink of the
# test's own, whose monitor is recorded and measured, and the round run by
# event_sound_round_test (the main window against a scripted POP3 server)
# through the real libcanberra and the installed freedesktop sound theme.
#
#   theme     no "File Name": the theme's message-new-email (the freedesktop
#             theme has none, so libcanberra falls back to its "message"),
#             heard as that file sounds
#   wave      a wave file (440 Hz): that file, through the wave module
#   oga       an Ogg file named .oga (1320 Hz): that file, through libcanberra
#   switchoff the desktop's event sounds off in GSettings (written by
#             gsettings into dconf, as the desktop's settings do): the
#             theme's sound is refused, and the wave file of a second round
#             is the first thing heard
#
# usage: event_sound_test.sh ROUND_TEST
set -euo pipefail
ROUND=$1
HERE=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=../trayicon/desktop_common.sh
source "$HERE/../trayicon/desktop_common.sh"
need pulseaudio parec sox awk gsettings dbus-run-session
THEME_SOUND=/usr/share/sounds/freedesktop/stereo/message.oga
[ -f "$THEME_SOUND" ] || unavailable "the freedesktop sound theme (sound-theme-freedesktop) is not installed"
gsettings list-keys org.gnome.desktop.sound >/dev/null 2>&1 ||
    unavailable "the org.gnome.desktop.sound schema (gsettings-desktop-schemas) is not installed"
work_setup event-sound-test
export QT_QPA_PLATFORM=offscreen
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_DATA_HOME="$HOME/.local/share"
export GSETTINGS_BACKEND=dconf
mkdir -p "$XDG_CONFIG_HOME"

PULSE_PID=
cleanup()
{
    [ -n "$PULSE_PID" ] && kill "$PULSE_PID" 2>/dev/null || true
    desktop_cleanup
}
trap cleanup EXIT

# The one null sink does not rewind: the sound theme's sounds are short
# (message.oga lasts 0.3 s), and a null sink that rewinds drops a stream
# that ends within its latency before it reaches the monitor.
start_sound_server vantrel_event norewinds=1

sox -n -r 44100 -c 1 -b 16 "$WORK/chime.wav" synth 1 sine 440 vol 0.5
sox -n -r 44100 -c 1 "$WORK/bell.ogg" synth 1 sine 1320 vol 0.5
mv "$WORK/bell.ogg" "$WORK/bell.oga"

# hear NAME SECONDS COMMAND...: records the sink's monitor from before
# COMMAND starts until the first sound it plays has ended (0.5 s of silence
# after it), into WORK/NAME.wav; then ends COMMAND by closing its input.
hear()
{
    local name=$1 limit=$2 status=0
    shift 2
    mkfifo "$WORK/$name.pcm" "$WORK/$name.out"
    parec --raw --format=s16le --rate=44100 --channels=2 --device=vantrel_event.monitor \
        >"$WORK/$name.pcm" 2>"$WORK/$name-parec.err" &
    local parec=$!
    STARTED_PIDS+=($parec)
    # The null sink runs in real time, so the first frame out of the
    # recorder tells that the recording runs; sox keeps what comes from the
    # start of a sound to the silence after it.
    # shellcheck disable=SC2016  # expanded by that shell
    "$BASH" -c 'dd bs=4 count=1 status=none >/dev/null && echo recording &&
        exec sox -q -t raw -r 44100 -e signed -b 16 -c 2 - "$1" silence 1 0.01 1% 1 0.5 1%' \
        listener "$WORK/$name.wav" <"$WORK/$name.pcm" >"$WORK/$name.out" 2>"$WORK/$name-sox.err" &
    local listener=$!
    STARTED_PIDS+=($listener)
    exec 20<"$WORK/$name.out"
    wait_line 20 '^recording$'
    start_reader round 30 "$@"
    wait_line 30 '^played ' "$limit"
    wait_eof 20 "$limit" || desktop_fail "no sound was heard within ${limit}s ($name)"
    exec 20<&-
    wait "$listener" || desktop_fail "the listener failed ($name)"
    stop_pid "$parec"
    # The round ends once its input does.
    exec 31>&-
    wait_eof 30 "$limit" || desktop_fail "the round did not end within ${limit}s ($name)"
    exec 30<&-
    wait "$PID_round" || status=$?
    if ((status != 0)); then
        cat "$WORK/round.out" "$WORK/round.err" >&2 || true
        desktop_fail "the round ended with status $status ($name)"
    fi
}

# measure FILE: "length frequency peak" of the first channel.
measure()
{
    sox "$1" -n remix 1 stat 2>&1 |
        awk '/^Length/ { l = $3 } /^Rough +frequency/ { f = $3 } /^Maximum amplitude/ { p = $3 }
             END { print l, f, p }'
}

# heard_as NAME LOW HIGH: the first sound heard had its rough frequency
# within LOW..HIGH Hz and was loud enough to be a sound at all.
heard_as()
{
    local name=$1 low=$2 high=$3 length frequency peak
    read -r length frequency peak < <(measure "$WORK/$name.wav")
    echo "  heard ($name): ${length}s, rough frequency $frequency Hz, peak $peak"
    cp "$WORK/$name.wav" "$ARTEFACTS/event_sound-$name.wav" 2>/dev/null || true
    awk -v p="$peak" -v f="$frequency" -v lo="$low" -v hi="$high" 'BEGIN { exit !(p > 0.2 && f >= lo && f <= hi) }' ||
        desktop_fail "what was heard ($name) is not the sound expected (${low}-${high} Hz)"
}

ARTEFACTS=${VANTREL_ARTEFACTS:-$WORK}
mkdir -p "$ARTEFACTS"

# run_round NAME FILTER VARIABLE=VALUE...: one case of the round test.
run_round()
{
    local name=$1 filter=$2
    shift 2
    hear "$name" 20 env "$@" "$ROUND" --gtest_filter="$filter"
}

read -r theme_length theme_frequency _ < <(measure "$THEME_SOUND")
theme_low=$(awk -v f="$theme_frequency" 'BEGIN { printf "%d", f * 0.85 }')
theme_high=$(awk -v f="$theme_frequency" 'BEGIN { printf "%d", f * 1.15 }')
echo "  the theme's message sound: ${theme_length}s, rough frequency $theme_frequency Hz"

echo "theme: no File Name"
run_round theme 'EventSoundRound.Plays' VANTREL_TEST_SOUND_FILE=
heard_as theme "$theme_low" "$theme_high"

echo "wave: a wave file"
run_round wave 'EventSoundRound.Plays' VANTREL_TEST_SOUND_FILE="$WORK/chime.wav"
heard_as wave 400 480

echo "oga: an Ogg file"
run_round oga 'EventSoundRound.Plays' VANTREL_TEST_SOUND_FILE="$WORK/bell.oga"
heard_as oga 1200 1440

echo "switchoff: the desktop's event sounds off"
dbus-run-session -- gsettings set org.gnome.desktop.sound event-sounds false 2>"$WORK/gsettings.err" ||
    desktop_fail "gsettings could not switch event sounds off: $(cat "$WORK/gsettings.err")"
[ -f "$XDG_CONFIG_HOME/dconf/user" ] || desktop_fail "gsettings wrote no dconf database"
run_round switchoff 'EventSoundRound.SwitchedOffThenAWaveFile' VANTREL_TEST_WAVE="$WORK/chime.wav" \
    VANTREL_TEST_DCONF_DB="$XDG_CONFIG_HOME/dconf/user"
heard_as switchoff 400 480
echo "PASS"
