#!/bin/bash
# run-server.sh cyrus|courier [--tls good|wrong-name] [--messages N] [--seen S] -- command [args...]
#
# Runs the command against a real Cyrus IMAP or Courier server of its own,
# POP3 and IMAP: Debian 12's packages, unpacked by fetch.sh into a root of
# their own (they conflict with Dovecot's, which the other tests use) and
# run from there (in-root.sh), in a private network namespace with only
# loopback up, with a private configuration, password database, spool and
# log in a fresh temporary folder. Nothing is installed and nothing outside
# that folder and the namespaces is written but fetch.sh's cache.
#
# The configuration is Debian's own, changed only where it must be for a
# private run: paths, the listening address (127.0.0.1), the password
# database, TLS, the userdb module on Courier, and an IDLE that is told of
# new mail at once rather than polling the mailbox every minute (Cyrus's
# idled, Courier's IMAP_ENHANCEDIDLE=1 with gamin; both ship commented out
# or off). Debian's other settings stay, Cyrus's popminpoll (one POP3 login
# per user and minute) among them.
#
# Mail belongs to nobody. Six users (VANTREL_INTEROP_USERS) share the
# password and each has N messages (default 3), the first S of them (default
# 0) seen: Cyrus gets its mail through its own delivery program (deliver,
# over LMTP), Courier in its Maildir. Passwords are checked for real: Cyrus
# against a sasldb made with saslpasswd2, Courier through authdaemond's
# userdb module; a wrong one is refused.
#
# --tls CERT: a certificate of a test CA made for this run, for STARTTLS and
# STLS on 143 and 110 and implicit TLS on 993 and 995; CERT is good (for IP
# 127.0.0.1, IP ::1 and mail.test) or wrong-name (for other.test alone).
#
# The command runs with these variables:
#   VANTREL_INTEROP_SERVER     cyrus or courier
#   VANTREL_INTEROP_VERSION    the server package's version
#   VANTREL_INTEROP_HOST       127.0.0.1 (POP3 110, IMAP 143, with TLS 995, 993)
#   VANTREL_INTEROP_USERS      the user names, blank-separated
#   VANTREL_INTEROP_PASSWORD   their password
#   VANTREL_INTEROP_MESSAGES   N, and VANTREL_INTEROP_SEEN: S
#   VANTREL_INTEROP_TLS        CERT, or empty
#   VANTREL_INTEROP_LOG        the server's log, one line per message
#   VANTREL_INTEROP_LOG_SOCKET where a line for that log may be sent as a
#                              syslog datagram (Cyrus, which logs through
#                              syslog); without it, lines are appended to
#                              the log file, as Courier's programs do
#   VANTREL_INTEROP_DELIVER    a bash script: `bash $VANTREL_INTEROP_DELIVER
#                              USER` delivers the message on its standard
#                              input as the server's own delivery does
#   SSL_CERT_FILE, SSL_CERT_DIR  (with --tls) the test CA alone
#
# The servers are stopped and the folder removed on every way out but
# SIGKILL (then the servers still stop: their PID namespace ends with its
# first process, which dies with this script). The exit status is the
# command's.
#
# Exit 77 (skipped) when a tool is missing, the packages cannot be had, the
# script does not run as root (the servers switch to the mail's owner) or
# no namespace can be made; under CI=true that fails (exit 1).
# shellcheck disable=SC2317  # functions called as "${server}_start" look unreachable
set -euo pipefail

PATH=$PATH:/usr/sbin:/sbin
here=$(cd "$(dirname "$0")" && pwd)

readonly HOST=127.0.0.1
readonly USERS=(alice bob carol dave erin frank)
readonly PASSWORD='s3cret pass'
# Seconds a server may take to start before the run fails.
readonly STARTUP_LIMIT=30

# Inside the root: authdaemond, then one couriertcpd for each port, each
# started as Debian's init scripts do it (the settings of imapd, imapd-ssl,
# pop3d and pop3d-ssl in the environment), but with the log in $log rather
# than courierlogger's syslog. couriertcpd -pid returns once it listens;
# authdaemond says nothing when its socket is ready, so that is waited for.
courier_inside() {
    local tls_ports=$1
    env -i /bin/sh -c 'set -a; . /etc/courier/authdaemonrc; exec /usr/lib/courier/courier-authlib/authdaemond' \
        </dev/null >>"$log" 2>&1 &
    python3 "$here/helper.py" wait-for /run/courier/authdaemon/socket "$STARTUP_LIMIT" ||
        { echo "courier: authdaemond made no socket" >>"$log"; exit 1; }
    # shellcheck disable=SC2016  # expanded by the inner shell
    local tcpd='exec /usr/sbin/couriertcpd -pid=/run/courier/$0.pid -stderr='"$log"' -address='"$HOST"' \
        -maxprocs=$MAXDAEMONS -maxperip=$MAXPERIP $TCPDOPTS "$@"'
    env -i /bin/sh -c "set -a; . /etc/courier/imapd; . /etc/courier/imapd-ssl; IMAP_STARTTLS=\$IMAPDSTARTTLS; $tcpd" \
        imapd 143 /usr/lib/courier/courier/imaplogin /usr/bin/imapd Maildir
    env -i /bin/sh -c "set -a; . /etc/courier/pop3d; . /etc/courier/pop3d-ssl; $tcpd" \
        pop3d 110 /usr/lib/courier/courier/courierpop3login /usr/lib/courier/courier/courierpop3d Maildir
    if [[ $tls_ports == yes ]]; then
        env -i /bin/sh -c "set -a; . /etc/courier/imapd; . /etc/courier/imapd-ssl; IMAP_TLS=1; $tcpd" \
            imapd-ssl 993 /usr/bin/couriertls -server -tcpd -user="$mail_user" \
            /usr/lib/courier/courier/imaplogin /usr/bin/imapd Maildir
        env -i /bin/sh -c "set -a; . /etc/courier/pop3d; . /etc/courier/pop3d-ssl; POP3_TLS=1; POP3_STARTTLS=NO; $tcpd" \
            pop3d-ssl 995 /usr/bin/couriertls -server -tcpd -user="$mail_user" \
            /usr/lib/courier/courier/courierpop3login /usr/lib/courier/courier/courierpop3d Maildir
    fi
    echo "courier: ready" >>"$log"
    wait
}

# The Courier server's first process, inside its root (see start_server).
if [[ ${1:-} == --courier-inside ]]; then
    dir=$2
    log=$dir/server.log
    mail_user=nobody
    courier_inside "$3"
    exit
fi

usage() {
    echo "usage: $0 cyrus|courier [--tls good|wrong-name] [--messages N] [--seen S] -- command [args...]" >&2
    exit 2
}

unavailable() {
    if [[ ${CI:-} == true ]]; then
        echo "run-server: $1 (CI=true: failing instead of skipping)" >&2
        exit 1
    fi
    echo "run-server: $1; skipping" >&2
    exit 77
}

[[ $# -ge 1 ]] || usage
server=$1
shift
case $server in cyrus | courier) ;; *) usage ;; esac
tls=
messages=3
seen=0
while [[ $# -gt 0 ]]; do
    case $1 in
        --tls) [[ $# -ge 2 ]] || usage; tls=$2; shift 2 ;;
        --messages) [[ $# -ge 2 ]] || usage; messages=$2; shift 2 ;;
        --seen) [[ $# -ge 2 ]] || usage; seen=$2; shift 2 ;;
        --) shift; break ;;
        *) usage ;;
    esac
done
[[ $# -gt 0 ]] || usage
case $tls in '' | good | wrong-name) ;; *) usage ;; esac
if ! [[ $messages =~ ^[0-9]+$ && $seen =~ ^[0-9]+$ ]] || ((10#$seen > 10#$messages)); then
    echo "run-server: --messages and --seen take numbers, S up to N" >&2
    exit 2
fi
messages=$((10#$messages))
seen=$((10#$seen))

cache=${VANTREL_INTEROP_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantrel-interop}
root=$cache/root-$server

# Outside: the packages, then a network namespace of our own, once.
if [[ ${VANTREL_INTEROP_NETNS:-} != 1 ]]; then
    # shellcheck source=../support/need.sh
    source "$here/../support/need.sh"
    need unshare setpriv ip ss mount python3
    [[ -z $tls ]] || need openssl
    [[ $EUID -eq 0 ]] || unavailable "needs root: the servers hand the mail to its owner and switch to it"
    # The root as fetch.sh left it (the suite's set-up runs it first);
    # made here only where it is missing.
    if [[ ! -f $root/.vantrel-debs ]]; then
        status=0
        "$here/fetch.sh" --cache "$cache" "$server" || status=$?
        ((status == 0)) || exit "$status"
    fi
    unshare --net -- true 2>/dev/null || unavailable "cannot make a network namespace"
    export VANTREL_INTEROP_NETNS=1
    exec unshare --net -- "$BASH" "$0" "$server" ${tls:+--tls "$tls"} --messages "$messages" --seen "$seen" -- "$@"
fi
unset VANTREL_INTEROP_NETNS

ip link set lo up || unavailable "cannot bring up loopback in the namespace"

version=$(sed -n "s/^$([[ $server == cyrus ]] && echo cyrus-imapd || echo courier-imap)_\([^_]*\)_.*/\1/p" \
    "$root/.vantrel-debs")
version=${version//%3a/:}
echo "run-server: $server $version" >&2

umask 022
# Under /tmp, not $TMPDIR: the mail's owner must reach it.
dir=$(mktemp -d "/tmp/vantrel-interop-$server.XXXXXXXX")
chmod 0711 "$dir"
mkdir "$dir/etc" "$dir/run" "$dir/tls"
log=$dir/server.log
: >"$log"
mail_user=nobody
mail_group=$(id -gn nobody)
mail_uid=$(id -u nobody)
mail_gid=$(id -g nobody)

sink_pid=
server_pid=
command_pid=

print_log() {
    {
        echo "---- $server log ($log) ----"
        cat -- "$log" 2>/dev/null || true
        echo "----"
    } >&2
}

# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
    local status=$? pid
    trap '' INT TERM HUP
    for pid in "$command_pid" "$server_pid" "$sink_pid"; do
        if [[ -n $pid ]]; then
            # unshare --fork ignores SIGTERM while its child runs; SIGKILL
            # ends it, and with it (--kill-child) the server's PID namespace.
            kill -KILL "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    rm -rf -- "$dir"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
    echo "run-server: $1" >&2
    print_log
    exit 1
}

# in_root command...: the command in a mount namespace where the root's
# packages are in place (in-root.sh).
in_root() {
    unshare --mount -- "$here/in-root.sh" "$dir" "$root" "$@"
}

# A test CA and the server certificate --tls asks for, in $dir/tls: ca.pem
# (what a client is to trust), server.pem and server.key, and an empty
# certs/ for SSL_CERT_DIR.
make_certificates() {
    local pki=$dir/tls names='IP:127.0.0.1,IP:::1,DNS:mail.test'
    [[ $tls == wrong-name ]] && names='DNS:other.test'
    mkdir -p "$pki/certs"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
        -subj "/CN=Vantrel Interop Test CA" -keyout "$pki/ca.key" -out "$pki/ca.pem" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
        -subj "/CN=${names##*:}" -keyout "$pki/server.key" -out "$pki/server.csr"
    printf '%s\n' "subjectAltName = $names" 'basicConstraints = critical,CA:FALSE' \
        'keyUsage = critical,digitalSignature' 'extendedKeyUsage = serverAuth' >"$pki/server.ext"
    openssl x509 -req -sha256 -days 2 -CA "$pki/ca.pem" -CAkey "$pki/ca.key" \
        -set_serial "0x$(openssl rand -hex 8)" -extfile "$pki/server.ext" \
        -in "$pki/server.csr" -out "$pki/server.pem"
    # The server reads its key after it dropped to the mail's owner.
    chgrp "$mail_group" "$pki/server.key"
    chmod 0640 "$pki/server.key"
}

# A small RFC 5322 message, the Ith of N, for user U.
message() {
    printf '%s\n' \
        "Date: Tue, 14 Nov 2023 22:13:$(printf '%02d' $(($1 % 60))) +0000" \
        "From: Sender $1 <sender$1@example.test>" \
        "To: $3 <$3@example.test>" \
        "Subject: Test message $1 of $2" \
        "Message-ID: <$1.$2.$3@vantrel-interop.example.test>" \
        "MIME-Version: 1.0" \
        "Content-Type: text/plain; charset=us-ascii" \
        "" \
        "This is test message $1 of $2."
}

# The server's readiness: a line of its log that holds the text, within
# STARTUP_LIMIT, or the server ended. tail follows the log by inotify.
wait_for_log_line() {
    local text=$1 line left deadline=$((SECONDS + STARTUP_LIMIT)) fd follower
    exec {fd}< <(exec tail -n +1 -F --pid="$server_pid" -- "$log" 2>/dev/null)
    follower=$!
    while left=$((deadline - SECONDS)) && ((left > 0)) && IFS= read -r -t "$left" -u "$fd" line; do
        if [[ $line == *"$text"* ]]; then
            kill "$follower" 2>/dev/null || true
            exec {fd}<&-
            return 0
        fi
    done
    kill "$follower" 2>/dev/null || true
    exec {fd}<&-
    kill -0 "$server_pid" 2>/dev/null && fail "$server did not start within $STARTUP_LIMIT s"
    fail "$server ended during start-up"
}

# Starts a server: the command as the first process of a PID namespace of
# its own (all that it starts ends with it), inside the root; --pdeathsig
# ends it should this script be killed outright.
start_server() {
    setpriv --pdeathsig KILL -- unshare --mount --pid --fork --kill-child -- \
        "$here/in-root.sh" "$dir" "$root" "$@" </dev/null >>"$log" 2>&1 &
    server_pid=$!
}

# ---- Cyrus ----------------------------------------------------------------

cyrus_config() {
    # Debian's imapd.conf without the settings a private run changes.
    grep -vE '^(configdirectory|proc_path|mboxname_lockpath|partition-[a-z]+|newsspool|sievedir|lmtpsocket|idlesocket|notifysocket|tls_server_cert|tls_server_key|sasl_[a-z_]+|servername|cyrus_user|cyrus_group|autocreate_post):' \
        "$root/etc/imapd.conf"
    cat <<EOF

# A private run of the interoperability tests; nothing outside $dir.
configdirectory: $dir/lib
proc_path: $dir/run/cyrus/proc
mboxname_lockpath: $dir/run/cyrus/lock
partition-default: $dir/spool
partition-news: $dir/spool/news
newsspool: $dir/spool/newsspool
sievedir: $dir/sieve
lmtpsocket: $dir/run/cyrus/socket/lmtp
idlesocket: $dir/run/cyrus/socket/idle
notifysocket: $dir/run/cyrus/socket/notify
servername: mail.test
cyrus_user: $mail_user
cyrus_group: $mail_group
# Mail delivered before the first login makes the INBOX.
autocreate_post: yes
# Passwords from a sasldb of this run's own (saslpasswd2).
sasl_pwcheck_method: auxprop
sasl_auxprop_plugin: sasldb
sasl_sasldb_path: $dir/sasldb2
sasl_mech_list: PLAIN LOGIN
EOF
    if [[ -n $tls ]]; then
        cat <<EOF
tls_server_cert: $dir/tls/server.pem
tls_server_key: $dir/tls/server.key
EOF
    fi
}

cyrus_services() {
    cat <<EOF
# A private run of the interoperability tests: POP3 and IMAP on $HOST alone,
# delivery over LMTP on a socket of the run, and idled, which tells an
# idling imapd of new mail at once.
START {
  recover cmd="ctl_cyrusdb -r"
  idled cmd="idled"
}
SERVICES {
  imap cmd="imapd" listen="$HOST:143" prefork=0
  pop3 cmd="pop3d" listen="$HOST:110" prefork=0
EOF
    if [[ -n $tls ]]; then
        cat <<EOF
  imaps cmd="imapd -s" listen="$HOST:993" prefork=0
  pop3s cmd="pop3d -s" listen="$HOST:995" prefork=0
EOF
    fi
    cat <<EOF
  lmtpunix cmd="lmtpd" listen="$dir/run/cyrus/socket/lmtp" prefork=0
}
# Events run only once the services listen; the first round runs each at
# once, so "ready" tells that the master is ready.
EVENTS {
  checkpoint cmd="ctl_cyrusdb -c" period=30
  ready cmd="/bin/sh $dir/ready" period=1440
}
EOF
}

cyrus_start() {
    local d u i
    for d in lib lib/db lib/socket lib/log lib/msg lib/user lib/quota lib/proc lib/ptclient \
        spool sieve run/cyrus run/cyrus/socket run/cyrus/proc run/cyrus/lock; do
        mkdir -p "$dir/$d"
    done
    cyrus_config >"$dir/etc/imapd.conf"
    cyrus_services >"$dir/etc/cyrus.conf"
    printf '127.0.0.1\tlocalhost mail.test\n::1\tlocalhost\n' >"$dir/etc/hosts"
    for u in "${USERS[@]}"; do
        printf '%s' "$PASSWORD" | in_root saslpasswd2 -p -c -u mail.test -f "$dir/sasldb2" "$u" 2>>"$dir/saslpasswd2.out" ||
            fail "saslpasswd2 failed: $(cat "$dir/saslpasswd2.out")"
    done
    chown -R "$mail_user:$mail_group" "$dir/lib" "$dir/spool" "$dir/sieve" "$dir/run/cyrus" "$dir/sasldb2"
    # The master logs its readiness at the debug level only; the event
    # "ready" of cyrus.conf, which it runs once it listens, says it.
    printf ': >%s\n' "$dir/run/cyrus/ready" >"$dir/ready"
    start_server /usr/lib/cyrus/bin/master -p "$dir/run/cyrus/master.pid"
    python3 "$here/helper.py" wait-for "$dir/run/cyrus/ready" "$STARTUP_LIMIT" ||
        fail "cyrus did not start within $STARTUP_LIMIT s"
    # The deliveries, as an MTA makes them: one message to every user.
    cat >"$dir/deliver" <<EOF
#!/bin/bash
# deliver USER: the message on standard input into USER's INBOX, through
# Cyrus's deliver and LMTP.
exec unshare --mount -- "$here/in-root.sh" "$dir" "$root" /usr/lib/cyrus/bin/deliver -r sender@example.test -- "\$@"
EOF
    for ((i = 1; i <= messages; i++)); do
        message "$i" "$messages" "${USERS[0]}" | "$BASH" "$dir/deliver" "${USERS[@]}" ||
            fail "deliver failed for message $i"
    done
    if ((seen > 0)); then
        for u in "${USERS[@]}"; do
            python3 "$here/helper.py" mark-seen 143 "$u" "$PASSWORD" "$seen" ||
                fail "cannot mark $u's first $seen messages seen"
        done
    fi
}

# ---- Courier --------------------------------------------------------------

courier_config() {
    local etc=$dir/etc/courier
    cp -a "$root/etc/courier" "$etc"
    cat >>"$etc/authdaemonrc" <<EOF

# A private run of the interoperability tests: passwords from the userdb
# of this run (makeuserdb), one process.
authmodulelist="authuserdb"
daemons=1
EOF
    local starttls=NO
    [[ -n $tls ]] && starttls=YES
    cat >>"$etc/imapd" <<EOF

# A private run of the interoperability tests: IDLE told of new mail by
# file notifications (gamin), as soon as it arrives.
IMAP_ENHANCEDIDLE=1
EOF
    for f in imapd-ssl pop3d-ssl; do
        cat >>"$etc/$f" <<EOF

# A private run of the interoperability tests: the run's certificate.
IMAPDSTARTTLS=$starttls
POP3_STARTTLS=$starttls
TLS_CERTFILE=$dir/tls/server-with-key.pem
TLS_DHPARAMS=
TLS_CACHEFILE=
EOF
    done
}

courier_start() {
    local u i home file hash
    courier_config
    printf '127.0.0.1\tlocalhost mail.test\n::1\tlocalhost\n' >"$dir/etc/hosts"
    # The login programs hand a STARTTLS to couriertls as the user
    # "courier", which Debian's maintainer scripts would have made: here it
    # is a second name of the mail's owner, in the root's /etc alone.
    { cat /etc/passwd; echo "courier:x:$mail_uid:$mail_gid:Courier mail server:/nonexistent:/usr/sbin/nologin"; } \
        >"$dir/etc/passwd"
    { cat /etc/group; echo "courier:x:$mail_gid:"; } >"$dir/etc/group"
    if [[ -n $tls ]]; then
        # couriertls reads it as "courier" after a STARTTLS.
        cat "$dir/tls/server.key" "$dir/tls/server.pem" >"$dir/tls/server-with-key.pem"
        chmod 0600 "$dir/tls/server-with-key.pem"
        chown "$mail_user" "$dir/tls/server-with-key.pem"
    fi
    # userdb: one line per user, "name<TAB>field=value|...", with a crypt(3)
    # hash; makeuserdb makes the userdb.dat that authuserdb reads.
    hash=$(openssl passwd -6 -- "$PASSWORD")
    : >"$dir/etc/courier/userdb"
    chmod 0600 "$dir/etc/courier/userdb"
    for u in "${USERS[@]}"; do
        home=$dir/home/$u
        mkdir -p "$home/Maildir/cur" "$home/Maildir/new" "$home/Maildir/tmp"
        for ((i = 1; i <= messages; i++)); do
            file=$home/Maildir/new/$((1700000000 + i)).M${i}P$$.vantrel-interop
            ((i <= seen)) && file=$home/Maildir/cur/$((1700000000 + i)).M${i}P$$.vantrel-interop:2,S
            message "$i" "$messages" "$u" >"$file"
        done
        printf '%s\tuid=%s|gid=%s|home=%s|mail=%s|systempw=%s\n' \
            "$u" "$mail_uid" "$mail_gid" "$home" "$home/Maildir" "$hash" >>"$dir/etc/courier/userdb"
    done
    chown -R "$mail_user:$mail_group" "$dir/home"
    in_root makeuserdb >>"$log" 2>&1 || fail "makeuserdb failed"
    mkdir -p "$dir/run/courier/authdaemon"
    start_server "$BASH" "$0" --courier-inside "$dir" "$([[ -n $tls ]] && echo yes || echo no)"
    wait_for_log_line "courier: ready"
    cat >"$dir/deliver" <<EOF
#!/bin/bash
# deliver USER: the message on standard input into USER's Maildir, as a
# mail server delivers: written into tmp/, then moved into new/.
set -euo pipefail
maildir=$dir/home/\$1/Maildir
name=\$(date +%s).M\${RANDOM}P\$\$.vantrel-interop
cat >"\$maildir/tmp/\$name"
chown $mail_user:$mail_group "\$maildir/tmp/\$name"
mv -- "\$maildir/tmp/\$name" "\$maildir/new/\$name"
EOF
}

# ---- the run --------------------------------------------------------------

# The syslog receiver first: Cyrus and saslpasswd2 log through it.
exec {sink_fd}< <(exec setpriv --pdeathsig KILL -- python3 "$here/helper.py" log "$dir/log.sock" "$log")
sink_pid=$!
ready=
IFS= read -r -t "$STARTUP_LIMIT" -u "$sink_fd" ready || true
[[ $ready == listening ]] || fail "the syslog receiver did not start"

[[ -z $tls ]] || make_certificates >"$dir/openssl.out" 2>&1 || { cat -- "$dir/openssl.out" >&2; fail "cannot make the test certificates"; }
"${server}_start"

ports=(110 143)
[[ -n $tls ]] && ports+=(993 995)
for port in "${ports[@]}"; do
    ss -Hltn "sport = :$port" | grep -qF "$HOST:$port" || fail "$server does not listen on $HOST:$port"
done

export VANTREL_INTEROP_SERVER=$server
export VANTREL_INTEROP_VERSION=$version
export VANTREL_INTEROP_HOST=$HOST
export VANTREL_INTEROP_USERS="${USERS[*]}"
export VANTREL_INTEROP_PASSWORD=$PASSWORD
export VANTREL_INTEROP_MESSAGES=$messages
export VANTREL_INTEROP_SEEN=$seen
export VANTREL_INTEROP_TLS=$tls
export VANTREL_INTEROP_LOG=$log
if [[ $server == cyrus ]]; then
    export VANTREL_INTEROP_LOG_SOCKET=$dir/log.sock
else
    unset VANTREL_INTEROP_LOG_SOCKET
fi
export VANTREL_INTEROP_DELIVER=$dir/deliver
if [[ -n $tls ]]; then
    export SSL_CERT_FILE=$dir/tls/ca.pem
    export SSL_CERT_DIR=$dir/tls/certs
fi

"$@" <&0 &
command_pid=$!
status=0
wait "$command_pid" || status=$?
command_pid=
if ((status != 0)); then
    echo "run-server: the command ended with status $status" >&2
    print_log
fi
exit "$status"
