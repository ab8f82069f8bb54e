# The measuring loop that poplib_loop.py and imaplib_loop.py share: WARMUP
# unmeasured checks, then CHECKS measured ones, and one line
# "<checks> <failures> <wall s> <user s> <sys s> <count>". CPU is
# getrusage() of this process around the loop, so the interpreter's
# start-up is not in it.

import resource
import sys
import time


def run(check, errors):
    host, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    checks, warmup = int(sys.argv[5]), int(sys.argv[6])
    count = -1
    for _ in range(warmup):
        count = check(host, port, user, password)
    failures = 0
    t0 = resource.getrusage(resource.RUSAGE_SELF)
    w0 = time.perf_counter()
    for _ in range(checks):
        try:
            count = check(host, port, user, password)
        except errors:
            failures += 1
    w1 = time.perf_counter()
    t1 = resource.getrusage(resource.RUSAGE_SELF)
    print(checks, failures, w1 - w0, t1.ru_utime - t0.ru_utime, t1.ru_stime - t0.ru_stime, count)
