#!/usr/bin/python3
# The server's own round: the checks of several accounts made at the same
# time by Python's poplib and imaplib, one thread per account, so that what
# the server takes to answer them all at once is measured beside the
# program's round of the same accounts (bench/accounts_bench.cpp).
#
#   concurrent_checks.py HOST PASSWORD SECURITY ROUNDS KIND:USER...
#
# SECURITY is "none" or "tls" (implicit TLS, ports 995 and 993, one SSL
# context for the run; SSL_CERT_FILE names the CA to trust). KIND is "pop3"
# (USER, PASS, STAT, UIDL, QUIT) or "imap" (LOGIN, STATUS INBOX, EXAMINE
# INBOX, UID SEARCH UNSEEN, LOGOUT): the commands of the program's check.
# One round that is not measured, then ROUNDS rounds; prints one line of
# the rounds' wall times in seconds, or exits 1 with what failed.

import imaplib
import poplib
import ssl
import sys
import threading
import time


def main():
    host, password, security, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    accounts = [a.split(":", 1) for a in sys.argv[5:]]
    context = ssl.create_default_context() if security == "tls" else None

    def pop3(user):
        box = poplib.POP3_SSL(host, 995, context=context, timeout=60) if context else poplib.POP3(host, 110, timeout=60)
        box.user(user)
        box.pass_(password)
        box.stat()
        box.uidl()
        box.quit()

    def imap(user):
        box = imaplib.IMAP4_SSL(host, 993, ssl_context=context, timeout=60) if context else imaplib.IMAP4(host, 143, timeout=60)
        box.login(user, password)
        box.status("INBOX", "(MESSAGES UNSEEN UIDNEXT UIDVALIDITY)")
        box.select("INBOX", readonly=True)
        box.uid("SEARCH", "UNSEEN")
        box.logout()

    failures = []

    def check(kind, user):
        try:
            (imap if kind == "imap" else pop3)(user)
        except Exception as e:  # reported for the whole round
            failures.append("%s %s: %s" % (kind, user, e))

    def one_round():
        threads = [threading.Thread(target=check, args=(kind, user)) for kind, user in accounts]
        started = time.monotonic()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return time.monotonic() - started

    one_round()
    walls = [one_round() for _ in range(rounds)]
    if failures:
        print(failures[-1], file=sys.stderr)
        return 1
    print(" ".join("%.6f" % w for w in walls))
    return 0


if __name__ == "__main__":
    sys.exit(main())
