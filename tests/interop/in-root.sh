#!/bin/bash
# in-root.sh DIR ROOT command [args...]
#
# Runs the command as if the packages unpacked in ROOT (tests/interop/fetch.sh)
# were installed, with the run's private files of DIR in place of the
# machine's. Meant to be started by `unshare --mount` (and --pid --fork for
# a server): every mount below belongs to that namespace alone and ends
# with it, so nothing on the machine changes.
#
#   /usr   ROOT/usr laid over the machine's (read-only): the servers find
#          their programs, libraries and plug-ins at the paths they were
#          built with;
#   /etc   DIR/etc over ROOT/etc over the machine's (read-only); each folder
#          of DIR/etc is bound over its place writable (makeuserdb writes
#          beside its source);
#   /run   DIR/run, for the sockets and pid files the servers keep there;
#   /dev   a fresh one with the machine's null, zero, full, random, urandom
#          and tty, and /dev/log leading to DIR/log.sock, where the run's
#          syslog receiver listens (tests/interop/helper.py log);
#   /proc  a fresh one when the command is the first process of a PID
#          namespace of its own (then this script stays, as that first
#          process, and waits for the command).
set -euo pipefail

dir=$1
root=$2
shift 2

mount -t overlay vantrel-usr -o "ro,lowerdir=$root/usr:/usr" /usr
mount -t overlay vantrel-etc -o "ro,lowerdir=$dir/etc:$root/etc:/etc" /etc
for sub in "$dir"/etc/*/; do
    [[ -d $sub ]] || continue
    sub=${sub%/}
    mount --bind "$sub" "/etc/${sub##*/}"
done
mount --bind "$dir/run" /run

mkdir -p "$dir/mnt/dev"
mount --rbind /dev "$dir/mnt/dev"
mount -t tmpfs -o mode=0755,nosuid vantrel-dev /dev
for node in null zero full random urandom tty; do
    : >"/dev/$node"
    mount --bind "$dir/mnt/dev/$node" "/dev/$node"
done
mkdir /dev/pts /dev/shm
mount --rbind "$dir/mnt/dev/pts" /dev/pts
mount -t tmpfs -o mode=1777,nosuid,nodev vantrel-shm /dev/shm
ln -s /proc/self/fd /dev/fd
ln -s fd/0 /dev/stdin
ln -s fd/1 /dev/stdout
ln -s fd/2 /dev/stderr
ln -s "$dir/log.sock" /dev/log
umount -l "$dir/mnt/dev"

if [[ $$ -ne 1 ]]; then
    exec "$@"
fi
# The first process of a PID namespace: a /proc of its own, and this shell
# stays, waiting for the command, rather than becoming it. The namespace
# ends with its first process, and that one gets unshare --kill-child's
# signal when unshare dies; a server that switched to another user would
# have lost it (the kernel clears a parent-death signal on a change of
# credentials) and outlived the run.
mount -t proc -o nosuid,nodev,noexec vantrel-proc /proc
"$@" &
wait $!
