#!/bin/bash
# run-with-dovecot.sh [--messages N] [--seen S] [--user U --password P] [--tls CERT] [--listen ADDRESS]
#                     [--shared-login] [--imap] [--plain-disabled] [--users K]
#                     [--oauth2 local | --oauth2 post INTROSPECTION-URL]
#                     -- command [args...]
#
# Runs the command against a real Dovecot POP3 server of its own: a private
# network namespace with only loopback up (nothing can leave the machine from
# there, and port 110 is ours alone), a private configuration, state and log
# in a fresh temporary folder, and a Maildir with N small messages, made anew
# for every run. Defaults: 3 messages, user "alice", password "s3cret pass".
#
# --listen ::1 makes it listen on ::1 alone (an IPv6-only server) instead
# of 127.0.0.1. --shared-login has one login process serve every connection
# (Dovecot's high-performance mode) instead of a fresh one for each (its
# default): TLS sessions are sealed with keys of the login process, so only
# then can a client resume one; the command gets
# VANTREL_TEST_DOVECOT_SHARED_LOGIN=1.
#
# The command gets VANTREL_TEST_POP3_HOST (the listening address), _PORT (110), _USER,
# _PASSWORD, _MESSAGES (N) and _MAILBOX_SIZE (the octets STAT reports), and
# VANTREL_TEST_DOVECOT_LOG and VANTREL_TEST_DOVECOT_DIR, and
# VANTREL_TEST_DOVECOT_RAWLOGS: a folder where the login process writes what
# each connection carried before its login (Dovecot's pre-login rawlog: one
# <time>.<pid>.<n>.in file of client bytes per connection, each line led by
# a timestamp and a blank, closed when the login process lets go of the
# connection; bytes inside TLS appear as they went over the wire). Dovecot
# is stopped and the folder removed on every way out but SIGKILL (then
# Dovecot still stops, and the folder stays in /tmp); the exit status is the
# command's.
#
# --seen S marks the first S of the N messages seen (they are in cur/ with
# the S flag); the others are new. --imap serves IMAP as well: on 143, and
# with --tls on 993 (imaps); the command then also gets
# VANTREL_TEST_IMAP_PORT, VANTREL_TEST_IMAPS_PORT (with --tls),
# VANTREL_TEST_SEEN (S) and VANTREL_TEST_MAILDIR (where a test may deliver
# into new/). --plain-disabled refuses passwords on connections without TLS
# (disable_plaintext_auth); Dovecot counts a connection whose two ends have
# one address as secure, so the server also listens on 127.0.0.2, which a
# client reaches from 127.0.0.1 (VANTREL_TEST_REMOTE_HOST).
#
# --users K serves K users in all (1 by default): the user above, then
# "user2" ... "userK" with the same password, each with a Maildir of its own
# made as the first one's (N messages, the first S seen). The command then
# gets VANTREL_TEST_USERS (the names, separated by blanks) and, with
# --imap, VANTREL_TEST_MAIL_ROOT: the Maildir of user U is
# $VANTREL_TEST_MAIL_ROOT/U/Maildir. With one user everything stays as
# above.
#
# --oauth2 local also takes OAuth2 access tokens for the user (SASL
# OAUTHBEARER and XOAUTH2 by a passdb of the oauth2 driver): JWTs that
# Dovecot validates itself (introspection_mode local), signed with HS256 by
# a key made for this run, of the issuer https://issuer.vantrel.test, with
# the user name in "sub". The key lies in a dict of files
# (<azp>/<alg>/<kid>: default/HS256/default), base64 as Dovecot reads it.
# The command then also gets VANTREL_TEST_OAUTH2_KEY (the key, base64) and
# VANTREL_TEST_OAUTH2_ISSUER. A JWT's header must say "typ":"JWT".
#
# --oauth2 post URL takes opaque access tokens instead, which Dovecot asks
# the authorization server about by token introspection (RFC 7662): a POST
# of "token=..." to URL, with HTTP Basic authentication by the client id
# and secret written into URL (http://ID:SECRET@127.0.0.1:PORT/PATH; only
# loopback, so that Dovecot can reach nothing off the machine). A token
# logs in when the answer says "active": true and its "sub" is the user
# name. The server must be reachable in the namespace the command runs in:
# a runner that starts it there first sets VANTREL_DOVECOT_NETNS=1 (see
# tests/oauth/provider/run-with-provider.sh). The command gets
# VANTREL_TEST_OAUTH2_INTROSPECTION=1.
#
# --tls CERT turns TLS on: STLS on 110 and implicit TLS (pop3s) on 995, with
# a server certificate made for this run by a test CA of its own. CERT is
# one of
#   good        for IP 127.0.0.1, IP ::1 and the name mail.test, from the test CA
#   wrong-name  for the name other.test only, from the test CA
#   expired     as good, but valid only in January 2020
#   untrusted   as good, but from a second CA that nobody trusts
#   self-signed as good, but signing itself (as a home server's own), valid
#               from 2020-01-01 to the end of 2099
#   self-signed-expired
#               as self-signed, valid only in January 2020
# The command then also gets VANTREL_TEST_POP3S_PORT (995),
# VANTREL_TEST_TLS_CERT (CERT), and SSL_CERT_FILE and SSL_CERT_DIR that make
# the test CA the only one an OpenSSL client trusts.
#
# Exit 77 (skipped) when unshare, ip, ss, setpriv or dovecot (or, with --imap,
# doveadm, which the IMAP tests call; with --tls,
# openssl) is missing or no network namespace can be made; under CI=true
# that is a failure (exit 1).

set -euo pipefail

# dovecot and ip live in sbin, which a normal user's PATH often lacks.
PATH=$PATH:/usr/sbin:/sbin

POP3_HOST=127.0.0.1
readonly POP3_PORT=110
readonly POP3S_PORT=995
readonly IMAP_PORT=143
readonly IMAPS_PORT=993
readonly REMOTE_HOST=127.0.0.2
# Seconds Dovecot may take to start before the run fails.
readonly STARTUP_LIMIT=20

usage() {
    echo "usage: $0 [--messages N] [--seen S] [--user U --password P] [--tls good|wrong-name|expired|untrusted|self-signed|self-signed-expired]" \
        "[--listen 127.0.0.1|::1] [--shared-login] [--imap] [--plain-disabled] [--oauth2 local|--oauth2 post URL]" \
        "-- command [args...]" >&2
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
seen=0
imap=false
plain_disabled=false
user=alice
password='s3cret pass'
tls=
shared_login=false
users=1
oauth2=
introspection_url=
readonly OAUTH2_ISSUER=https://issuer.vantrel.test
while [[ $# -gt 0 ]]; do
    case $1 in
        --listen) [[ $# -ge 2 ]] || usage; POP3_HOST=$2; shift 2 ;;
        --shared-login) shared_login=true; shift ;;
        --messages) [[ $# -ge 2 ]] || usage; messages=$2; shift 2 ;;
        --seen) [[ $# -ge 2 ]] || usage; seen=$2; shift 2 ;;
        --imap) imap=true; shift ;;
        --plain-disabled) plain_disabled=true; shift ;;
        --user) [[ $# -ge 2 ]] || usage; user=$2; shift 2 ;;
        --password) [[ $# -ge 2 ]] || usage; password=$2; shift 2 ;;
        --tls) [[ $# -ge 2 ]] || usage; tls=$2; shift 2 ;;
        --users) [[ $# -ge 2 ]] || usage; users=$2; shift 2 ;;
        --oauth2)
            [[ $# -ge 2 ]] || usage
            oauth2=$2
            shift 2
            if [[ $oauth2 == post ]]; then
                [[ $# -ge 1 ]] || usage
                introspection_url=$1
                shift
            fi
            ;;
        --) shift; break ;;
        *) usage ;;
    esac
done
[[ $# -gt 0 ]] || usage
case $tls in
    '' | good | wrong-name | expired | untrusted | self-signed | self-signed-expired) ;;
    *) echo "run-with-dovecot: --tls takes good, wrong-name, expired or untrusted" >&2; exit 2 ;;
esac
case $oauth2 in
    '' | local) ;;
    post)
        # Written into Dovecot's settings as it is: plain characters only,
        # and a loopback server.
        [[ $introspection_url =~ ^http://[A-Za-z0-9._~-]+:[A-Za-z0-9._~-]+@127\.0\.0\.1:[0-9]{1,5}/[A-Za-z0-9._~/-]*$ ]] || {
            echo "run-with-dovecot: --oauth2 post takes http://ID:SECRET@127.0.0.1:PORT/PATH" >&2
            exit 2
        }
        ;;
    *) echo "run-with-dovecot: --oauth2 takes local or post URL" >&2; exit 2 ;;
esac
[[ $users =~ ^[0-9]+$ ]] && ((10#$users >= 1 && 10#$users <= 50)) ||
    { echo "run-with-dovecot: --users takes a number from 1 to 50" >&2; exit 2; }
users=$((10#$users))
[[ $messages =~ ^[0-9]+$ ]] || { echo "run-with-dovecot: --messages takes a number" >&2; exit 2; }
case $POP3_HOST in
    127.0.0.1 | ::1) ;;
    *) echo "run-with-dovecot: --listen takes 127.0.0.1 or ::1" >&2; exit 2 ;;
esac
readonly POP3_HOST
messages=$((10#$messages))
[[ $seen =~ ^[0-9]+$ ]] && ((10#$seen <= messages)) ||
    { echo "run-with-dovecot: --seen takes a number up to --messages" >&2; exit 2; }
seen=$((10#$seen))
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
    # shellcheck source=../../support/need.sh
    source "$(dirname "$0")/../../support/need.sh"
    need unshare ip ss setpriv dovecot
    [[ -z $tls ]] || need openssl
    # The IMAP tests cut the idling session with doveadm.
    ! $imap || need doveadm
    if [[ $EUID -eq 0 ]]; then
        netns=(unshare --net)
    else
        netns=(unshare --net --map-current-user --keep-caps)
    fi
    "${netns[@]}" -- true 2>/dev/null || unavailable "cannot make a network namespace (${netns[*]})"
    export VANTREL_DOVECOT_NETNS=1
    more=()
    $shared_login && more+=(--shared-login)
    $imap && more+=(--imap)
    $plain_disabled && more+=(--plain-disabled)
    exec "${netns[@]}" -- "$BASH" "$0" --messages "$messages" --seen "$seen" --user "$user" --password "$password" \
        --users "$users" \
        ${tls:+--tls "$tls"} ${oauth2:+--oauth2 "$oauth2"} ${introspection_url:+"$introspection_url"} --listen "$POP3_HOST" "${more[@]}" -- "$@"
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
    login_user=dovenull
    tmp_parent=/tmp
    drop_caps=()
    run_command=()
else
    rootless=true
    login_user=$(id -un)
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

# N small RFC 5322 messages, delivered (new/, with unique maildir names),
# the first S of them seen (cur/, with the S flag).
# Prints the mailbox size that POP3 reports for them: RFC 1939 counts octets
# as sent, with CRLF line ends, while the files end their lines in LF.
make_maildir() {
    local maildir=$1 count=$2 i file size=0 bytes lines
    mkdir -p "$maildir/cur" "$maildir/new" "$maildir/tmp"
    for ((i = 1; i <= count; i++)); do
        file=$maildir/new/$((1700000000 + i)).M${i}P$$.vantrel-test
        if ((i <= seen)); then
            file=$maildir/cur/$((1700000000 + i)).M${i}P$$.vantrel-test:2,S
        fi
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

# A test CA and the server certificate that --tls asks for, in $1, made
# with openssl(1): P-256 keys, SHA-256 signatures. Leaves ca.pem (the CA a
# client is to trust), server.pem and server.key (what Dovecot serves) and
# an empty certs/ folder for SSL_CERT_DIR.
make_certificates() {
    local pki=$1 kind=$2 names='IP:127.0.0.1,IP:::1,DNS:mail.test' issuer=ca
    mkdir -p "$pki/certs"
    new_ca() {
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
            -subj "/CN=$2" -keyout "$pki/$1.key" -out "$pki/$1.pem" \
            -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
    }
    new_ca ca "Vantrel Test CA"
    case $kind in
        wrong-name) names='DNS:other.test' ;;
        untrusted) new_ca other-ca "Vantrel Untrusted Test CA"; issuer=other-ca ;;
    esac
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
        -subj "/CN=${names##*:}" -keyout "$pki/server.key" -out "$pki/server.csr"
    printf '%s\n' "subjectAltName = $names" 'basicConstraints = critical,CA:FALSE' \
        'keyUsage = critical,digitalSignature' 'extendedKeyUsage = serverAuth' >"$pki/server.ext"
    if [[ $kind == self-signed* ]]; then
        # Its own CA, as openssl req -x509 makes one, with fixed dates
        # (which openssl ca -selfsign takes, given a minimal CA database).
        local end=20991231235959Z
        [[ $kind == self-signed-expired ]] && end=20200131000000Z
        printf '%s\n' "subjectAltName = $names" 'basicConstraints = critical,CA:TRUE' \
            'keyUsage = critical,digitalSignature,keyCertSign' 'extendedKeyUsage = serverAuth' >"$pki/server.ext"
        : >"$pki/index.txt"
        echo 01 >"$pki/serial"
        printf '%s\n' '[ca]' 'default_ca = test' '[test]' "database = $pki/index.txt" \
            "new_certs_dir = $pki" "serial = $pki/serial" 'default_md = sha256' 'policy = any' \
            'unique_subject = no' '[any]' 'commonName = supplied' >"$pki/ca.cnf"
        openssl ca -batch -notext -selfsign -config "$pki/ca.cnf" -keyfile "$pki/server.key" \
            -startdate 20200101000000Z -enddate "$end" -extfile "$pki/server.ext" \
            -in "$pki/server.csr" -out "$pki/server.pem"
    elif [[ $kind == expired ]]; then
        # openssl x509 always starts a certificate now; openssl ca takes
        # both dates, given a minimal CA database.
        : >"$pki/index.txt"
        echo 01 >"$pki/serial"
        printf '%s\n' '[ca]' 'default_ca = test' '[test]' "database = $pki/index.txt" \
            "new_certs_dir = $pki" "serial = $pki/serial" 'default_md = sha256' 'policy = any' \
            'unique_subject = no' '[any]' 'commonName = supplied' >"$pki/ca.cnf"
        openssl ca -batch -notext -config "$pki/ca.cnf" -cert "$pki/ca.pem" -keyfile "$pki/ca.key" \
            -startdate 20200101000000Z -enddate 20200131000000Z -extfile "$pki/server.ext" \
            -in "$pki/server.csr" -out "$pki/server.pem"
    else
        openssl x509 -req -sha256 -days 2 -CA "$pki/$issuer.pem" -CAkey "$pki/$issuer.key" \
            -set_serial "0x$(openssl rand -hex 8)" -extfile "$pki/server.ext" \
            -in "$pki/server.csr" -out "$pki/server.pem"
    fi
}

# Settings are written in pieces: TLS and the pop3s listener come only with
# --tls.
config_ssl() {
    if [[ -z $tls ]]; then
        echo "ssl = no"
        return
    fi
    cat <<EOF
ssl = yes
ssl_cert = <$dir/tls/server.pem
ssl_key = <$dir/tls/server.key
ssl_min_protocol = TLSv1.2
EOF
}

config_listeners() {
    local service=pop3 plain=$POP3_PORT secure=$POP3S_PORT
    if [[ $1 == imap ]]; then
        service=imap plain=$IMAP_PORT secure=$IMAPS_PORT
    fi
    cat <<EOF
  inet_listener $service {
    port = $plain
  }
EOF
    if [[ -n $tls ]]; then
        cat <<EOF
  inet_listener ${service}s {
    port = $secure
    ssl = yes
  }
EOF
    fi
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

# One login process for every connection keeps its TLS session keys; see
# --shared-login.
config_login_processes() {
    if $shared_login; then
        echo "  service_count = 0"
    fi
}

config_chroot() {
    if $rootless; then
        echo "  chroot ="
    fi
}

# The login process writes its rawlogs into the folder -R names; a chrooted
# one (as root) sees the login folder as its root.
config_rawlog() {
    if $rootless; then
        echo "  executable = $1-login -R $dir/run/login/rawlogs"
    else
        echo "  executable = $1-login -R rawlogs"
    fi
}

# The IMAP side, with --imap only.
config_imap() {
    $imap || return 0
    cat <<EOF
service imap-login {
$(config_rawlog imap)
$(config_chroot)
$(config_listeners imap)
}
EOF
}

write_config() {
    cat <<EOF
# Private to one test run; nothing outside $dir is written.
base_dir = $dir/run
state_dir = $dir/state
log_path = $log_file
listen = $POP3_HOST$($plain_disabled && echo ", $REMOTE_HOST")
protocols = pop3$($imap && echo " imap")
$(config_ssl)
disable_plaintext_auth = $($plain_disabled && echo yes || echo no)
auth_mechanisms = plain$([[ -z $oauth2 ]] || echo " oauthbearer xoauth2")
auth_failure_delay = 0
auth_verbose = yes
first_valid_uid = 1
first_valid_gid = 1
$(config_privileges)
mail_location = $(config_mail_location)$(config_oauth2_passdb)

passdb {
  driver = passwd-file
  args = scheme=PLAIN $dir/passwd$([[ -z $oauth2 ]] || printf '\n  mechanisms = plain')
}
userdb {
  driver = static
  args = home=$(config_mail_home)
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
$(config_rawlog pop3)
$(config_chroot)
$(config_login_processes)
$(config_listeners pop3)
}
$(config_imap)
EOF
}

# With --oauth2 (each line led by a line end, so that nothing changes
# without it): tokens for the token mechanisms alone, checked by Dovecot
# against the key in the dict; the passwords for PLAIN alone, so that a
# token is never taken for one.
config_oauth2_passdb() {
    [[ -n $oauth2 ]] || return 0
    cat <<EOF

passdb {
  driver = oauth2
  mechanisms = oauthbearer xoauth2
  args = $dir/oauth2.conf.ext
}
EOF
}
write_oauth2_config() {
    if [[ $oauth2 == post ]]; then
        # No tokeninfo_url: the introspection answer alone decides.
        cat <<EOF
introspection_mode = post
introspection_url = $introspection_url
username_attribute = sub
active_attribute = active
active_value = true
EOF
        return
    fi
    cat <<EOF
introspection_mode = local
local_validation_key_dict = fs:posix:prefix=$dir/oauth2-keys/
issuers = $OAUTH2_ISSUER
username_attribute = sub
EOF
}

# One user: the Maildir of old. Several: one Maildir for each, by name.
config_mail_location() {
    if ((users == 1)); then
        echo "maildir:$dir/mail/Maildir"
    else
        echo "maildir:$dir/mail/%u/Maildir"
    fi
}
config_mail_home() {
    if ((users == 1)); then
        echo "$dir/mail"
    else
        echo "$dir/mail/%u"
    fi
}
user_names=("$user")
for ((k = 2; k <= users; k++)); do
    user_names+=("user$k")
done

# Dovecot wants its base folder world-readable (its users connect to sockets
# there) and fixes it with a warning otherwise.
mkdir -m 0755 "$dir/run"
mkdir "$dir/state"
if ((users == 1)); then
    mailbox_size=$(make_maildir "$dir/mail/Maildir" "$messages")
    printf '%s:{PLAIN}%s\n' "$user" "$password" >"$dir/passwd"
else
    : >"$dir/passwd"
    for name in "${user_names[@]}"; do
        size=$(user=$name make_maildir "$dir/mail/$name/Maildir" "$messages")
        [[ $name != "$user" ]] || mailbox_size=$size
        printf '%s:{PLAIN}%s\n' "$name" "$password" >>"$dir/passwd"
    done
fi
if [[ -n $tls ]]; then
    make_certificates "$dir/tls" "$tls" >"$dir/openssl.out" 2>&1 ||
        { cat -- "$dir/openssl.out" >&2; fail "cannot make the test certificates"; }
fi
if [[ $oauth2 == local ]]; then
    mkdir -p "$dir/oauth2-keys/default/HS256"
    oauth2_key=$(head -c 32 /dev/urandom | base64 -w0)
    printf '%s' "$oauth2_key" >"$dir/oauth2-keys/default/HS256/default"
    write_oauth2_config >"$dir/oauth2.conf.ext"
    chmod -R a+rX "$dir/oauth2-keys" "$dir/oauth2.conf.ext"
elif [[ $oauth2 == post ]]; then
    write_oauth2_config >"$dir/oauth2.conf.ext"
    chmod a+r "$dir/oauth2.conf.ext"
fi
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
# The master has made the login folder by now; a login process opens the
# rawlogs of a connection there when the connection comes.
rawlogs=$dir/run/login/rawlogs
mkdir -m 0700 "$rawlogs"
chown "$login_user" "$rawlogs"

# ss writes an IPv6 address in brackets.
listening=$POP3_HOST
[[ $POP3_HOST == *:* ]] && listening="[$POP3_HOST]"
ports=($POP3_PORT ${tls:+$POP3S_PORT})
$imap && ports+=($IMAP_PORT ${tls:+$IMAPS_PORT})
for port in "${ports[@]}"; do
    if ! ss -Hltn "sport = :$port" | grep -qF "$listening:$port"; then
        fail "dovecot reported its start but does not listen on $POP3_HOST:$port"
    fi
done

export VANTREL_TEST_POP3_HOST=$POP3_HOST
export VANTREL_TEST_POP3_PORT=$POP3_PORT
export VANTREL_TEST_POP3_USER=$user
export VANTREL_TEST_POP3_PASSWORD=$password
export VANTREL_TEST_POP3_MESSAGES=$messages
export VANTREL_TEST_POP3_MAILBOX_SIZE=$mailbox_size
export VANTREL_TEST_DOVECOT_LOG=$log_file
export VANTREL_TEST_USERS="${user_names[*]}"
export VANTREL_TEST_DOVECOT_DIR=$dir
export VANTREL_TEST_DOVECOT_RAWLOGS=$rawlogs
if $shared_login; then
    export VANTREL_TEST_DOVECOT_SHARED_LOGIN=1
fi
if $imap; then
    export VANTREL_TEST_IMAP_PORT=$IMAP_PORT
    export VANTREL_TEST_SEEN=$seen
    export VANTREL_TEST_MAILDIR=$dir/mail/Maildir
    ((users == 1)) || export VANTREL_TEST_MAILDIR=$dir/mail/$user/Maildir VANTREL_TEST_MAIL_ROOT=$dir/mail
    [[ -z $tls ]] || export VANTREL_TEST_IMAPS_PORT=$IMAPS_PORT
fi
if [[ $oauth2 == local ]]; then
    export VANTREL_TEST_OAUTH2_KEY=$oauth2_key
    export VANTREL_TEST_OAUTH2_ISSUER=$OAUTH2_ISSUER
elif [[ $oauth2 == post ]]; then
    export VANTREL_TEST_OAUTH2_INTROSPECTION=1
fi
if $plain_disabled; then
    export VANTREL_TEST_REMOTE_HOST=$REMOTE_HOST
fi
if [[ -n $tls ]]; then
    export VANTREL_TEST_POP3S_PORT=$POP3S_PORT
    export VANTREL_TEST_TLS_CERT=$tls
    # The test CA alone: the folder of the system's CAs is replaced by an
    # empty one.
    export SSL_CERT_FILE=$dir/tls/ca.pem
    export SSL_CERT_DIR=$dir/tls/certs
fi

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
