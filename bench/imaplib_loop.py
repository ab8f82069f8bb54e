#!/usr/bin/python3
# The same whole IMAP check with Python's imaplib, in a loop in one
# process: greeting, LOGIN, STATUS INBOX (MESSAGES UNSEEN UIDNEXT
# UIDVALIDITY), LOGOUT, close.
#
#   imaplib_loop.py HOST PORT USER PASSWORD CHECKS WARMUP
#
# Prints one line "<checks> <failures> <wall s> <user s> <sys s> <unseen>"
# for the CHECKS measured checks (the WARMUP ones before them are not
# measured); the loop is check_loop.py.

import imaplib
import re

import check_loop


def check(host, port, user, password):
    box = imaplib.IMAP4(host, port, timeout=60)
    try:
        box.login(user, password)
        _typ, data = box.status("INBOX", "(MESSAGES UNSEEN UIDNEXT UIDVALIDITY)")
    except BaseException:
        box.shutdown()
        raise
    # logout() reads the BYE and the tagged OK, then closes the connection.
    box.logout()
    return int(re.search(rb"UNSEEN (\d+)", data[0]).group(1))


if __name__ == "__main__":
    check_loop.run(check, (OSError, imaplib.IMAP4.error))
