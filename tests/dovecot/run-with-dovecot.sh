#!/bin/bash
# run-with-dovecot.sh [--messages N] [--user U --password P] -- command [args...]
#
# Runs the command against a real Dovecot POP3 server of its own: a private
# network namespace with only loopback up (nothing can leave the machine from
# there, and port 110 is ours alone), a private configuration, state and log
# in a fresh temporary folder, and a Maildir with N small messages, made anew
# for every run. Defaults: 3 messages, user "alice", password "s3cret pass".
#
# The command gets VANTREL_TEST_POP3_HOST (127.0.0.1), _PORT (110), _USER,
# _PASSWORD, _MESSAGES (N) and _MAILBOX_SIZE (the octets STAT reports), and
# VANTREL_TEST_DOVECOT_LOG and VANTREL_TEST_DOVECOT_DIR. Dovecot is stopped
# and the folder removed on every way out but SIGKILL (then Dovecot still
# stops, and the folder stays in /tmp); the exit status is the command's.
#
# Exit 77 (skipped) when unshare, ip, ss, setpriv or dovecot is missing or no
# network namespace can be made; under CI=true that is a failure (exit 1).

set -euo pipefail

# dovecot and ip live in sbin, which a normal user's PATH often lacks.
PATH=$PATH:/usr/sbin:/sbin

readonly POP3_HOST=127.0.0.1
readonly POP3_PORT=110
# Seconds Dovecot may take to start before the run fails.
readonly STARTUP_LIMIT=20

usage() {
    echo "usage: $0 [--messages N] [--user U --password P] -- command [args...]" >&2
    exit 2
}

# A missing tool or a machine without namespaces skips the test, except in
# CI, where the environment is ours to get right.
unavailable() {
    if [[ ${CI:-} == true ]]; then
        echo "run-with-dovecot: $1 (CI=true: failing instead of skipping)" >&2
        exit 1
    fi
    echo "run-with-dovecot: $1; skipping" >&2
    exit 77
}

messages=3
user=alice
password='s3cret pass'
while [[ $# -gt 0 ]]; do
    case $1 in
        --messages) [[ $# -ge 2 ]] || usage; messages=$2; shift 2 ;;
        --user) [[ $# -ge 2 ]] || usage; user=$2; shift 2 ;;
        --password) [[ $# -ge 2 ]] || usage; password=$2; shift 2 ;;
        --) shift; break ;;
        *) usage ;;
    esac
done
[[ $# -gt 0 ]] || usage
[[ $messages =~ ^[0-9]+$ ]] || { echo "run-with-dovecot: --messages takes a number" >&2; exit 2; }
messages=$((10#$messages))
# The passwd-file keeps one user per line with ':' between fields.
if [[ -z $user || $user == *[:[:cntrl:]]* || $password == *[:[:cntrl:]]* ]]; then
    echo "run-with-dovecot: the user must be set; neither it nor the password may hold ':' or control characters" >&2
    exit 2
fi

# Into a network namespace of our own, once. As root a plain one. Otherwise
# a user namespace that maps us to ourselves: Dovecot started as uid 0 in a
# namespace where only one uid is mapped fails at setgroups(), so it has to
# see an unprivileged uid and run in its rootless mode. The capabilities the
# namespace grants are kept only for the set-up below (loopback, the port
# range) and dropped before Dovecot and the command start.
if [[ ${VANTREL_DOVECOT_NETNS:-} != 1 ]]; then
    for tool in unshare ip ss setpriv dovecot; do
        command -v "$tool" >/dev/null || unavailable "$tool is not installed"
    done
    if [[ $EUID -eq 0 ]]; then
        netns=(unshare --net)
    else
        netns=(unshare --net --map-current-user --keep-caps)
    fi
    "${netns[@]}" -- true 2>/dev/null || unavailable "cannot make a network namespace (${netns[*]})"
    export VANTREL_DOVECOT_NETNS=1
    exec "${netns[@]}" -- "$BASH" "$0" --messages "$messages" --user "$user" --password "$password" -- "$@"
fi
unset VANTREL_DOVECOT_NETNS

ip link set lo up || unavailable "cannot bring up loopback in the namespace"

if [[ $EUID -eq 0 ]]; then
    rootless=false
    # Root hands the mail to an unprivileged owner. The folder goes under
    # /tmp, not $TMPDIR, since Dovecot's users must reach it.
    mail_user=nobody
    mail_group=$(id -gn nobody)
    internal_user=dovecot
    tmp_parent=/tmp
    drop_caps=()
    run_command=()
else
    rootless=true
    # Port 110 for a process without capabilities; this setting belongs to
    # our namespace alone.
    echo 0 >/proc/sys/net/ipv4/ip_unprivileged_port_start ||
        unavailable "cannot open low ports to unprivileged processes in the namespace"
    tmp_parent=${TMPDIR:-/tmp}
    drop_caps=(--inh-caps=-all --ambient-caps=-all --bounding-set=-all)
    run_command=(setpriv "${drop_caps[@]}" --)
fi

umask 077
dir=$(mktemp -d "$tmp_parent/vantrel-dovecot.XXXXXXXX")
# The path goes into Dovecot's settings unquoted (mail_location splits at
# ':'), so it must be plain.
if [[ $dir == *[!A-Za-z0-9._/-]* ]]; then
    rm -rf -- "$dir"
    echo "run-with-dovecot: temporary folder path '$dir' holds characters Dovecot settings cannot take" >&2
    exit 1
fi
log_file=$dir/dovecot.log
out_file=$dir/dovecot.out

dovecot_pid=
watcher_pid=
command_pid=

print_log() {
    {
        echo "---- dovecot log ($log_file) ----"
        cat -- "$log_file" 2>/dev/null || true
        if [[ -s $out_file ]]; then
            echo "---- dovecot output ----"
            cat -- "$out_file"
        fi
        echo "----"
    } >&2
}

# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
    local status=$?
    trap '' INT TERM HUP
    local pid
    for pid in "$command_pid" "$watcher_pid"; do
        if [[ -n $pid ]]; then
            kill -TERM "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    if [[ -n $dovecot_pid ]]; then
        kill -TERM "$dovecot_pid" 2>/dev/null || true
        wait "$dovecot_pid" 2>/dev/null || true
    fi
    rm -rf -- "$dir"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
    echo "run-with-dovecot: $1" >&2
    print_log
    exit 1
}

# N small RFC 5322 messages, delivered (new/, with unique maildir names).
# Prints the mailbox size that POP3 reports for them: RFC 1939 counts octets
# as sent, with CRLF line ends, while the files end their lines in LF.
make_maildir() {
    local maildir=$1 count=$2 i file size=0 bytes lines
    mkdir -p "$maildir/cur" "$maildir/new" "$maildir/tmp"
    for ((i = 1; i <= count; i++)); do
        file=$maildir/new/$((1700000000 + i)).M${i}P$$.vantrel-test
        printf '%s\n' \
            "Date: Tue, 14 Nov 2023 22:13:$(printf '%02d' $((i % 60))) +0000" \
            "From: Sender $i <sender$i@example.test>" \
            "To: $user <$user@example.test>" \
            "Subject: Test message $i of $count" \
            "Message-ID: <$i.$count@vantrel-test.example.test>" \
            "MIME-Version: 1.0" \
            "Content-Type: text/plain; charset=us-ascii" \
            "" \
            "This is test message $i of $count." >"$file"
        bytes=$(wc -c <"$file")
        lines=$(wc -l <"$file")
        size=$((size + bytes + lines))
    done
    echo "$size"
}

# Settings are written in pieces so that more listeners (pop3s on 995) and
# TLS (ssl = yes with a test CA's certificate and key, for STLS on 110) can
# be added where they belong.
config_ssl() {
    echo "ssl = no"
}

config_listeners() {
    cat <<EOF
  inet_listener pop3 {
    port = $POP3_PORT
  }
EOF
}

config_privileges() {
    if $rootless; then
        # Everything runs as the calling user; chroot needs a privilege we
        # do not have.
        cat <<EOF
default_internal_user = $(id -un)
default_internal_group = $(id -gn)
default_login_user = $(id -un)
EOF
    else
        cat <<EOF
default_internal_user = $internal_user
mail_uid = $mail_user
mail_gid = $mail_group
EOF
    fi
}

config_chroot() {
    if $rootless; then
        echo "  chroot ="
    fi
}

write_config() {
    cat <<EOF
# Private to one test run; nothing outside $dir is written.
base_dir = $dir/run
state_dir = $dir/state
log_path = $log_file
listen = $POP3_HOST
protocols = pop3
$(config_ssl)
disable_plaintext_auth = no
auth_mechanisms = plain
auth_failure_delay = 0
auth_verbose = yes
first_valid_uid = 1
first_valid_gid = 1
$(config_privileges)
mail_location = maildir:$dir/mail/Maildir

passdb {
  driver = passwd-file
  args = scheme=PLAIN $dir/passwd
}
userdb {
  driver = static
  args = home=$dir/mail
}

service anvil {
$(config_chroot)
  # No connection to the penalty socket turns the authentication penalty
  # off: it would delay every login from 127.0.0.1 after a failed one.
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
service pop3-login {
$(config_chroot)
$(config_listeners)
}
EOF
}

# Dovecot wants its base folder world-readable (its users connect to sockets
# there) and fixes it with a warning otherwise.
mkdir -m 0755 "$dir/run"
mkdir "$dir/state"
mailbox_size=$(make_maildir "$dir/mail/Maildir" "$messages")
printf '%s:{PLAIN}%s\n' "$user" "$password" >"$dir/passwd"
write_config >"$dir/dovecot.conf"
chmod 0644 "$dir/dovecot.conf"
# Dovecot appends to an existing log; having it there before the start lets
# tail follow it from its first line.
: >"$log_file"
if ! $rootless; then
    # Dovecot's own users and the mail owner pass through the folder
    # without being able to list it; the auth process reads the passwd file.
    chmod 0711 "$dir"
    chgrp "$(id -gn "$internal_user")" "$dir/passwd"
    chmod 0640 "$dir/passwd"
    chown -R "$mail_user:$mail_group" "$dir/mail"
fi

# --pdeathsig: should this script be killed outright, Dovecot still stops.
setpriv --pdeathsig TERM "${drop_caps[@]}" -- \
    dovecot -F -c "$dir/dovecot.conf" </dev/null >"$out_file" 2>&1 &
dovecot_pid=$!

# Readiness: the master binds every listener (and fails entirely when one
# cannot be bound) before it logs "starting up", so that line means port
# 110 accepts connections. The watcher blocks on the log (tail follows it by
# inotify) until that line comes or STARTUP_LIMIT runs out; wait -n wakes
# on whichever ends first, the watcher or Dovecot itself.
watch_for_startup() {
    local line left deadline=$((SECONDS + STARTUP_LIMIT)) follower fd
    # --pid: the follower also ends once Dovecot is gone, so it never
    # outlives a run.
    exec {fd}< <(exec tail -n +1 -F --pid="$dovecot_pid" -- "$log_file" 2>/dev/null)
    follower=$!
    trap 'kill "$follower" 2>/dev/null || true; exit 1' TERM
    while left=$((deadline - SECONDS)) && [[ $left -gt 0 ]] && IFS= read -r -t "$left" -u "$fd" line; do
        if [[ $line == *"master: Info: Dovecot v"*" starting up"* ]]; then
            kill "$follower" 2>/dev/null || true
            exit 0
        fi
    done
    kill "$follower" 2>/dev/null || true
    exit 1
}
watch_for_startup &
watcher_pid=$!
watch_status=0
finished=
wait -n -p finished "$dovecot_pid" "$watcher_pid" || watch_status=$?
if [[ $finished == "$dovecot_pid" ]]; then
    fail "dovecot exited during start-up with status $watch_status"
fi
watcher_pid=
[[ $watch_status -eq 0 ]] || fail "dovecot did not start within $STARTUP_LIMIT s"
if ! ss -Hltn "sport = :$POP3_PORT" | grep -qF "$POP3_HOST:$POP3_PORT"; then
    fail "dovecot reported its start but does not listen on $POP3_HOST:$POP3_PORT"
fi

export VANTREL_TEST_POP3_HOST=$POP3_HOST
export VANTREL_TEST_POP3_PORT=$POP3_PORT
export VANTREL_TEST_POP3_USER=$user
export VANTREL_TEST_POP3_PASSWORD=$password
export VANTREL_TEST_POP3_MESSAGES=$messages
export VANTREL_TEST_POP3_MAILBOX_SIZE=$mailbox_size
export VANTREL_TEST_DOVECOT_LOG=$log_file
export VANTREL_TEST_DOVECOT_DIR=$dir

# In the background so that a signal to this script is handled at once
# (wait returns), while the command keeps this script's standard input.
"${run_command[@]}" "$@" <&0 &
command_pid=$!
status=0
wait "$command_pid" || status=$?
command_pid=
if [[ $status -ne 0 ]]; then
    echo "run-with-dovecot: the command ended with status $status" >&2
    print_log
fi
exit "$status"
