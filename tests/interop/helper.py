"""Small pieces that run-server.sh needs and the shell lacks.

helper.py log SOCKET FILE
    A syslog receiver: binds the datagram socket SOCKET (which the servers
    reach as /dev/log) and appends each message to FILE as one line, without
    its priority and time stamp. Prints "listening" once the socket is bound.
    A message is in FILE before the next one is read, so a line that a
    client sends after a server's message lands after it.

helper.py wait-for PATH SECONDS
    Waits, on inotify, until PATH exists; exit 1 when SECONDS pass first.

helper.py mark-seen PORT USER PASSWORD COUNT
    Marks the first COUNT messages of USER's INBOX seen over IMAP on
    127.0.0.1:PORT (for a server whose spool this script cannot write).
"""

import ctypes
import imaplib
import os
import re
import select
import socket
import sys
import time

PREFIX = re.compile(rb"^<\d+>(?:[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d )?")


def log(path, out):
    receiver = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    receiver.bind(path)
    os.chmod(path, 0o666)
    sys.stdout.write("listening\n")
    sys.stdout.flush()
    with open(out, "ab", buffering=0) as f:
        while True:
            message = receiver.recv(65536).rstrip(b"\0\n")
            f.write(PREFIX.sub(b"", message).replace(b"\n", b" ") + b"\n")


IN_CREATE = 0x100
IN_MOVED_TO = 0x80


def wait_for(path, seconds):
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(os.O_CLOEXEC | os.O_NONBLOCK)
    if fd < 0:
        return 1
    folder = os.path.dirname(path) or "."
    if libc.inotify_add_watch(fd, folder.encode(), IN_CREATE | IN_MOVED_TO) < 0:
        return 1
    deadline = time.monotonic() + seconds
    while not os.path.exists(path):
        left = deadline - time.monotonic()
        if left <= 0:
            return 1
        if select.select([fd], [], [], left)[0]:
            while True:
                try:
                    if not os.read(fd, 4096):
                        break
                except BlockingIOError:
                    break
    return 0


def mark_seen(port, user, password, count):
    if count <= 0:
        return 0
    with imaplib.IMAP4("127.0.0.1", port) as imap:
        imap.login(user, password)
        imap.select("INBOX")
        typ, _ = imap.store("1:%d" % count, "+FLAGS.SILENT", "(\\Seen)")
        imap.logout()
    return 0 if typ == "OK" else 1


def main(argv):
    if len(argv) == 4 and argv[1] == "log":
        return log(argv[2], argv[3])
    if len(argv) == 4 and argv[1] == "wait-for":
        return wait_for(argv[2], float(argv[3]))
    if len(argv) == 6 and argv[1] == "mark-seen":
        return mark_seen(int(argv[2]), argv[3], argv[4], int(argv[5]))
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
