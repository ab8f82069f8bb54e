# Shared by the desktop tests: a private X server, runtime folder and
# session bus per test, processes started and stopped by their own ids, and
# waits on what the test is waiting for, each bounded by a deadline.
#
# Source it, then call desktop_setup NAME (or work_setup NAME); cleanup
# runs on every exit.

set -euo pipefail

STARTED_PIDS=()
DESKTOP_COMMON_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# need COMMAND...: declared, and installed or the test skips (fails under
# CI=true). Each helper below needs what it runs itself.
# shellcheck source=../support/need.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/need.sh"

# unavailable REASON: what the test needs is not there: it is skipped
# (exit 77), except under CI=true, where the environment is ours to get
# right and the test fails.
unavailable()
{
    if [[ ${CI:-} == true ]]; then
        echo "FAIL: $1 (CI=true: failing instead of skipping)" >&2
        exit 1
    fi
    echo "SKIP: $1"
    exit 77
}

# need_python_dbus: python3 with python3-dbus and python3-gi, which the
# watcher, the probe and the follower are written in; as need.
need_python_dbus()
{
    /usr/bin/python3 -c 'import dbus, gi.repository.GLib' 2>/dev/null ||
        unavailable "python3-dbus or python3-gi is not installed"
}

# install_into_prefix BUILD_DIR: the program installed from BUILD_DIR into
# a fresh prefix, INSTALLED_PREFIX, readable by every user (a test may run
# the program as another) and removed when the script exits.
install_into_prefix()
{
    need cmake
    INSTALLED_PREFIX=$(mktemp -d /tmp/vantrel-prefix.XXXXXX)
    chmod 0755 "$INSTALLED_PREFIX"
    trap 'rm -rf "$INSTALLED_PREFIX"' EXIT
    cmake --install "$1" --prefix "$INSTALLED_PREFIX" >"$INSTALLED_PREFIX.log" 2>&1 || {
        cat "$INSTALLED_PREFIX.log" >&2
        rm -f "$INSTALLED_PREFIX.log"
        echo "FAIL: cannot install into $INSTALLED_PREFIX" >&2
        exit 1
    }
    rm -f "$INSTALLED_PREFIX.log"
}

# write_settings [LINES]: the settings file in XDG_CONFIG_HOME for the
# test's Dovecot (its POP3 host, user and password), a check every minute
# and no sound, then LINES (each ended by a newline) as they are.
# shellcheck disable=SC2120  # LINES is optional
write_settings()
{
    printf '[Setup]\nPOP3 Server=%s\nUser Name=%s\nPassword=%s\nCheck Every=60\nPlay Sound=0\n%s' \
        "$VANTREL_TEST_POP3_HOST" "$VANTREL_TEST_POP3_USER" "$VANTREL_TEST_POP3_PASSWORD" "${1:-}" \
        >"$XDG_CONFIG_HOME/Vantrel.ini"
}

# The raised flag's red, as an awk condition on a pixel's red $3, green $4
# and blue $5 (0 to 255): a strong red with little green and blue.
# shellcheck disable=SC2016  # $3, $4, $5: awk's fields
FLAG_RED='$3 >= 112 && $4 < 64 && $5 < 64'

# pixels_passing AWK_TEST: how many pixels of an ImageMagick txt: picture
# on stdin pass AWK_TEST (as FLAG_RED). It runs in a pipe's subshell, where
# need cannot skip the test: awk is the caller's to need.
pixels_passing()
{
    awk -F'[(),]' "NR > 1 && ($1) { n++ } END { print n + 0 }"
}

flag_red_pixels()
{
    pixels_passing "$FLAG_RED"
}

desktop_fail()
{
    echo "FAIL: $*" >&2
    for f in "$WORK"/*.err "$WORK"/*.log; do
        [ -s "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
    done
    exit 1
}

# expect_eq WHAT ACTUAL EXPECTED: fails the test unless they are equal, and
# shows what was seen.
expect_eq()
{
    [[ $2 == "$3" ]] || desktop_fail "$1: expected '$3', got '$2'"
    echo "  $1: $2"
}

# probe COMMAND SERVICE [ARGS]: reads or drives a StatusNotifierItem as a
# tray host would (sni_probe.py).
probe()
{
    /usr/bin/python3 "$DESKTOP_COMMON_DIR/sni_probe.py" "$@"
}

# Stops every process in STARTED_PIDS, the last started first, and waits
# for each.
stop_started()
{
    local i
    for ((i = ${#STARTED_PIDS[@]} - 1; i >= 0; i--)); do
        kill "${STARTED_PIDS[i]}" 2>/dev/null || true
    done
    for ((i = ${#STARTED_PIDS[@]} - 1; i >= 0; i--)); do
        wait "${STARTED_PIDS[i]}" 2>/dev/null || true
    done
    STARTED_PIDS=()
}

desktop_cleanup()
{
    # A watchdog signals the whole process group, often more than once;
    # cleaning up must not be cut short by it.
    trap '' TERM INT
    stop_started
    [ -n "${WORK:-}" ] && rm -rf "$WORK"
}

# start_sound_server SINK [SINK_ARG...]: PulseAudio of the test's own, in
# WORK, whose one sink is a null sink named SINK (module-null-sink gets the
# SINK_ARGs too); sets PULSE_PID (it daemonizes, so it is no child of ours:
# stop it by that pid) and PULSE_SERVER.
start_sound_server()
{
    local sink=$1
    shift
    need pulseaudio
    # A daemonizing server returns once it is up.
    pulseaudio -n --daemonize=yes --use-pid-file=yes --exit-idle-time=-1 --disable-shm=yes \
        --load="module-native-protocol-unix auth-anonymous=1 socket=$WORK/pulse.sock" \
        --load="module-null-sink sink_name=$sink rate=44100 channels=2${*:+ $*}" \
        --log-target="file:$WORK/pulseaudio.log" || desktop_fail "the sound server did not start"
    PULSE_PID=$(cat "$XDG_RUNTIME_DIR/pulse/pid")
    export PULSE_SERVER="unix:$WORK/pulse.sock"
}

# Stops one process that the test started and waits for its end.
stop_pid()
{
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# work_setup NAME: a work folder, a private XDG_RUNTIME_DIR and HOME.
work_setup()
{
    WORK=$(mktemp -d "/tmp/$1.XXXXXX")
    trap desktop_cleanup EXIT
    trap 'exit 1' TERM INT
    export XDG_RUNTIME_DIR="$WORK/run"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    export HOME="$WORK/home"
    mkdir -p "$HOME"
    unset WAYLAND_DISPLAY DISPLAY DBUS_SESSION_BUS_ADDRESS
}

# desktop_setup NAME [SIZE]: work_setup, and an X server (SIZE, else
# VANTREL_TEST_X_SIZE, else 640x480) on a display that the server picks itself, or the one in VANTREL_TEST_X_DISPLAY when a test
# running in a network namespace of its own got its server from outside.
#
# X servers in different network namespaces do not see each other's
# display numbers (the abstract sockets are per namespace), yet they share
# the socket folder and the compiled keyboard maps, which are named by the
# number: two servers on one number then break each other (the keyboard
# map of one is removed under the other, which dies). So every server runs
# in the machine's own namespace, where the numbers are unique; a client in
# another namespace reaches it through the socket file.
desktop_setup()
{
    local display=${VANTREL_TEST_X_DISPLAY:-}
    work_setup "$1"
    export QT_QPA_PLATFORM=xcb
    if [ -n "$display" ]; then
        export DISPLAY=$display
        return 0
    fi

    # A test whose window needs more room names its screen's size.
    start_xvfb xvfb "${2:-${VANTREL_TEST_X_SIZE:-640x480}}"
}

# with_dovecot_and_x NAME RUN_WITH_DOVECOT_ARGS...: an X server out here
# (desktop_setup NAME), then run-with-dovecot.sh with the arguments (its
# options, --, the command), whose command runs in Dovecot's network
# namespace and finds the server in VANTREL_TEST_X_DISPLAY. Exits with the
# command's status.
with_dovecot_and_x()
{
    desktop_setup "$1"
    shift
    local status=0
    VANTREL_TEST_X_DISPLAY=$DISPLAY "$(dirname "${BASH_SOURCE[0]}")/../mail/dovecot/run-with-dovecot.sh" "$@" ||
        status=$?
    exit "$status"
}

# start_xvfb NAME SIZE: an X server (see desktop_setup on the namespace) on
# a display that it picks itself, of SIZE (WIDTHxHEIGHT) at 24 bits; it
# logs to NAME.log, and DISPLAY names it.
start_xvfb()
{
    local display
    need Xvfb xprop
    mkfifo "$WORK/$1.display"
    # -noreset: by default the server resets itself each time its last
    # client leaves, and a client that connects during the reset is refused
    # ("cannot open display"). The probe below is such a last client.
    Xvfb -displayfd 3 -screen 0 "$2x24" -nolisten tcp -noreset 3>"$WORK/$1.display" 2>"$WORK/$1.log" &
    STARTED_PIDS+=($!)
    read -r -t 20 display <"$WORK/$1.display" || desktop_fail "Xvfb did not start"
    export DISPLAY=":$display"
    # The server counts as up once it has answered a request.
    until_true 20 xprop -root -display "$DISPLAY" _NET_SUPPORTED >/dev/null 2>&1 ||
        desktop_fail "Xvfb on $DISPLAY answers no client"
}

# wayland_setup NAME: work_setup, a private session bus, and a headless
# Wayland compositor (weston) in the private runtime folder; no X server.
wayland_setup()
{
    need weston
    work_setup "$1"
    start_private_bus
    export QT_QPA_PLATFORM=wayland
    weston --backend=headless-backend.so --socket=wayland-test --idle-time=0 \
        >"$WORK/weston.log" 2>&1 &
    STARTED_PIDS+=($!)
    # Clients may connect as soon as the socket is there.
    until_true 20 test -S "$XDG_RUNTIME_DIR/wayland-test" || desktop_fail "weston did not start"
    export WAYLAND_DISPLAY=wayland-test
}

# write_bus_config FILE LISTEN [TYPE]: the configuration of a bus of a
# test's own (of TYPE, session unless told), listening at LISTEN, with no
# service files: no service can be started on demand, so only what the
# test starts is there.
write_bus_config()
{
    cat >"$1" <<CONF
<busconfig>
  <type>${3:-session}</type>
  <listen>$2</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
}

# A session bus of the test's own with nothing on it (write_bus_config).
start_private_bus()
{
    need dbus-daemon
    write_bus_config "$WORK/bus.conf" "unix:dir=$WORK"
    mkfifo "$WORK/bus-address"
    dbus-daemon --config-file="$WORK/bus.conf" --nofork --print-address=3 3>"$WORK/bus-address" \
        2>"$WORK/bus.log" &
    STARTED_PIDS+=($!)
    local address
    read -r -t 20 address <"$WORK/bus-address" || desktop_fail "dbus-daemon did not start"
    export DBUS_SESSION_BUS_ADDRESS="$address"
}

# start_reader NAME FD COMMAND...: runs COMMAND with its stdout on a pipe
# that the test reads from FD (see wait_line); sets PID_NAME.
# Its stdin is a pipe too, written through FD + 1.
start_reader()
{
    local name=$1 fd=$2
    shift 2
    rm -f "$WORK/$name.out" "$WORK/$name.in"
    mkfifo "$WORK/$name.out" "$WORK/$name.in"
    "$@" <"$WORK/$name.in" >"$WORK/$name.out" 2>"$WORK/$name.err" &
    local pid=$!
    STARTED_PIDS+=($pid)
    eval "exec $((fd + 1))>\"\$WORK/\$name.in\""
    eval "exec $fd<\"\$WORK/\$name.out\""
    printf -v "PID_$name" '%s' "$pid"
}

# wait_line FD REGEX [SECONDS]: reads lines from FD until one matches REGEX
# (extended); the match is left in LINE.
wait_line()
{
    local fd=$1 pattern=$2 limit=${3:-20}
    local deadline=$((SECONDS + limit))
    while ((SECONDS < deadline)); do
        if read -r -t $((deadline - SECONDS)) -u "$fd" LINE; then
            echo "  < $LINE" >&2
            [[ $LINE =~ $pattern ]] && return 0
        else
            break
        fi
    done
    desktop_fail "no line matching '$pattern' within ${limit}s"
}

# wait_eof FD SECONDS: reads FD to its end, which comes when the process
# that holds the other end of the pipe has ended; false when SECONDS pass
# first.
wait_eof()
{
    local deadline=$((SECONDS + $2)) status
    while ((SECONDS < deadline)); do
        status=0
        read -r -t $((deadline - SECONDS)) -u "$1" LINE || status=$?
        ((status == 0)) && continue
        # Above 128: the read timed out.
        ((status <= 128)) && return 0
        return 1
    done
    return 1
}

# until_true SECONDS COMMAND...: runs COMMAND again until it succeeds; for
# states that no event announces (a window's pixels on the screen).
until_true()
{
    local limit=$1
    shift
    local deadline=$((SECONDS + limit))
    until "$@"; do
        ((SECONDS < deadline)) || return 1
    done
}

# pixel_is X Y HEX: the screen's pixel at X, Y has the colour #HEX (RRGGBB).
pixel_is()
{
    local text
    need import
    text=$(import -window root -crop "1x1+$1+$2" txt:- 2>/dev/null) || return 1
    [[ ${text,,} == *"#${3,,}"* ]] || [[ ${text,,} =~ \#${3:0:2}..${3:2:2}..${3:4:2}.. ]]
}

# find_tray_icon: the program's icon (PID_program, start_reader program)
# docked in an XEmbed tray: its window's geometry in ICON_X, ICON_Y, ICON_W
# and ICON_H.
find_tray_icon()
{
    local wid X Y WIDTH HEIGHT SCREEN WINDOW
    need xdotool
    wid=$(timeout 10 xdotool search --sync --onlyvisible --pid "$PID_program" 2>/dev/null | head -n 1)
    [[ -n $wid ]] || return 1
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    ICON_X=$X ICON_Y=$Y ICON_W=$WIDTH ICON_H=$HEIGHT
}

# tray_icon_shows AWK_TEST: at least 5 % of the pixels in the icon's square
# on the screen (find_tray_icon) pass AWK_TEST, an awk condition on their
# red $3, green $4 and blue $5 (0 to 255); ICON_PIXELS gets how many do.
tray_icon_shows()
{
    need import awk
    ICON_PIXELS=$(import -window root -crop "${ICON_W}x${ICON_H}+${ICON_X}+${ICON_Y}" -depth 8 txt:- 2>/dev/null |
        pixels_passing "$1")
    ((ICON_PIXELS * 20 >= ICON_W * ICON_H))
}

# save_tray_corner FILE [IMPORT_OPTION...]: the tray's corner around the
# icon (find_tray_icon) as the screen shows it, in FILE, written with the
# options (-filter point -resize 800% for one eight times its size with the
# pixels kept sharp).
save_tray_corner()
{
    local file=$1
    shift
    need import
    import -window root -crop "$((ICON_W + 48))x$((ICON_H + 8))+$((ICON_X > 40 ? ICON_X - 40 : 0))+0" "$@" "$file"
}

# find_docked_icon: the program's icon window once it is docked in an
# XEmbed tray (a window of class vantrel on the screen whose parent is not
# the root window), in DOCKED_ICON. Windows may come and go while the icon
# docks, so one found gone is passed over.
find_docked_icon()
{
    local wid tree
    need xdotool xwininfo
    for wid in $(xdotool search --onlyvisible --classname vantrel 2>/dev/null); do
        tree=$(xwininfo -id "$wid" -tree 2>/dev/null) || continue
        [[ $tree == *"Parent window id:"*"(the root window)"* ]] && continue
        DOCKED_ICON=$wid
        return 0
    done
    return 1
}
