#!/usr/bin/python3
# The same whole check with Python's poplib, in a loop in one process:
# greeting, USER, PASS, STAT, QUIT, close; no other command. With TLS
# ("ssl": POP3_SSL on the TLS port; "stls": STLS on the plain port) the loop
# makes one SSL context and hands it to every check, as a program that
# checks again and again would; the context trusts what SSL_CERT_FILE and
# SSL_CERT_DIR name.
#
#   poplib_loop.py HOST PORT USER PASSWORD CHECKS WARMUP [--uidl] [plain|ssl|stls]
#
# With --uidl each check also asks for the unique ids (UIDL) after STAT and
# keeps them in a set, as a client that tells new mail would.
# Prints one line "<checks> <failures> <wall s> <user s> <sys s> <count>
# <resumed>" for the CHECKS measured checks (the WARMUP ones before them are
# not measured); resumed counts the checks whose TLS handshake resumed a
# session. CPU is getrusage() of this process, taken around the loop, so
# the interpreter's start-up is not in it; the process has one thread.

import poplib
import resource
import ssl
import sys
import time


def check(host, port, user, password, uidl, mode, context):
    if mode == "ssl":
        box = poplib.POP3_SSL(host, port, timeout=60, context=context)
    else:
        box = poplib.POP3(host, port, timeout=60)
    try:
        if mode == "stls":
            box.stls(context=context)
        resumed = mode != "plain" and box.sock.session_reused
        box.user(user)
        box.pass_(password)
        count, _size = box.stat()
        if uidl and count > 0:
            _reply, lines, _octets = box.uidl()
            ids = {line.split(b" ", 1)[1] for line in lines}
            if len(ids) != count:
                raise poplib.error_proto("UIDL gave %d ids for %d messages" % (len(ids), count))
        box.quit()
        return count, resumed
    finally:
        box.close()


def main():
    host, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    checks, warmup = int(sys.argv[5]), int(sys.argv[6])
    options = sys.argv[7:]
    uidl = "--uidl" in options
    mode = "ssl" if "ssl" in options else "stls" if "stls" in options else "plain"
    context = ssl.create_default_context() if mode != "plain" else None
    count = -1
    for _ in range(warmup):
        count, _resumed = check(host, port, user, password, uidl, mode, context)
    failures = 0
    resumed = 0
    t0 = resource.getrusage(resource.RUSAGE_SELF)
    w0 = time.perf_counter()
    for _ in range(checks):
        try:
            count, again = check(host, port, user, password, uidl, mode, context)
            resumed += 1 if again else 0
        except (OSError, poplib.error_proto):
            failures += 1
    w1 = time.perf_counter()
    t1 = resource.getrusage(resource.RUSAGE_SELF)
    print(checks, failures, w1 - w0, t1.ru_utime - t0.ru_utime, t1.ru_stime - t0.ru_stime, count, resumed)


if __name__ == "__main__":
    main()
