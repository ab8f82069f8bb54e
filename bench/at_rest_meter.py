#!/usr/bin/python3
"""Measures one tray program at rest, for bench/at_rest.sh.

usage: at_rest_meter.py --entry xembed|sni --log DOVECOT_LOG --user USER [--user USER...]
                        [--idle] --seconds N --trace-seconds T --out JSON -- PROGRAM [ARGS...]
       at_rest_meter.py --table JSON...
       at_rest_meter.py --accounts JSON_OF_ONE JSON_OF_MANY

Runs PROGRAM once, in this order, every wait bounded:

  1. start-up: the time from just before the fork and exec of PROGRAM
     (CLOCK_MONOTONIC) until its tray entry exists: with --entry xembed,
     the X server's ReparentNotify that moves a window into the XEmbed tray
     (the first reparenting away from the root window after the exec: no
     window manager runs, so nothing else reparents); with --entry sni, the
     watcher's StatusNotifierItemRegistered signal on the session bus;
  2. the start-up check: Dovecot's log (followed from its end before the
     exec) shows a login of USER and the end of that session, for every
     USER given (one per account); with --idle, also a second login of
     each, its IDLE connection;
  3. a settling second, so that the result being drawn is not counted;
  4. the window: N seconds between two samples of /proc: memory (VmRSS
     and VmHWM from status; from smaps_rollup the unique memory,
     Private_Clean + Private_Dirty: the pages no other process shares,
     which ending the program would give back; Pss_Anon, its share of
     anonymous memory; and PSS), CPU time (utime + stime of the
     process, which keeps the time of threads that have ended, and the
     scheduler's run time per thread), and the voluntary and involuntary
     context switches of every thread (/proc/PID/task/*/status); every
     login Dovecot logs in the window is counted too, and the segments
     with data that the program's TCP connections received (ss -ti:
     data_segs_in), the servers' own data, each a wake-up the program
     cannot avoid;
  5. the attribution: strace follows every thread for T more seconds (after
     the window, so its cost is in no figure) and each return from a
     blocking wait is classed as its timeout running out (a timer), a file
     descriptor becoming ready (which one, and what it is), or another
     thread's wake (futex);
  6. PROGRAM is stopped (SIGTERM, SIGKILL after 10 s).

The figures go to JSON (one object); --table FILE... prints them side by
side with the ratios of each row to the last one; --accounts ONE MANY
prints what the accounts beyond the first add: Private_Dirty per account
and wake-ups, each beside its target.
"""

import argparse
import json
import os
import re
import signal
import subprocess
import sys
import time

import dbus
import dbus.mainloop.glib
from gi.repository import GLib
from Xlib import X
from Xlib import display as xdisplay

WATCHER = "org.kde.StatusNotifierWatcher"
# Seconds each phase may take before the run goes on without it.
ENTRY_LIMIT = 20
CHECK_LIMIT = 60
STOP_LIMIT = 10
SETTLE_SECONDS = 1
TICK = os.sysconf("SC_CLK_TCK")
WAIT_CALLS = "poll,ppoll,select,pselect6,epoll_wait,epoll_pwait,futex,nanosleep,clock_nanosleep"


def say(text):
    print("at_rest_meter: " + text, file=sys.stderr, flush=True)


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def status_fields(path):
    fields = {}
    for line in read_text(path).splitlines():
        key, _, value = line.partition(":")
        fields[key] = value.strip()
    return fields


def stat_times(path):
    """utime and stime in ticks: fields 14 and 15 of stat, counted after
    the command name, which may hold blanks and parentheses."""
    text = read_text(path)
    rest = text[text.rfind(")") + 2:].split()
    if len(rest) < 13:
        return 0, 0
    return int(rest[11]), int(rest[12])


def tcp_sockets():
    """Socket inode -> its TCP connection as ss(8) sees it in this network
    namespace: the two ends, and the bytes and data segments received."""
    try:
        out = subprocess.run(["ss", "-tieHn"], capture_output=True, text=True, timeout=10).stdout
    except (OSError, subprocess.TimeoutExpired):
        return {}
    sockets = {}
    entry = ""
    for line in out.splitlines() + [""]:
        if line.startswith(("\t", " ")) and entry:
            entry += " " + line.strip()
            continue
        m = re.search(r"ino:(\d+)", entry)
        cols = entry.split()
        if m and m.group(1) != "0" and len(cols) >= 5:
            segs = re.search(r"\bdata_segs_in:(\d+)", entry)
            got = re.search(r"\bbytes_received:(\d+)", entry)
            sockets[m.group(1)] = {
                "local": cols[3],
                "peer": cols[4],
                "data_segs_in": int(segs.group(1)) if segs else 0,
                "bytes_received": int(got.group(1)) if got else 0,
            }
        entry = line
    return sockets


def program_tcp(pid):
    """The TCP connections of the process: inode -> what tcp_sockets says."""
    tcp = tcp_sockets()
    mine = {}
    try:
        fds = os.listdir("/proc/%d/fd" % pid)
    except OSError:
        return mine
    for fd in fds:
        try:
            m = re.fullmatch(r"socket:\[(\d+)\]", os.readlink("/proc/%d/fd/%s" % (pid, fd)))
        except OSError:
            continue
        if m and m.group(1) in tcp:
            mine[m.group(1)] = tcp[m.group(1)]
    return mine


def sample(pid):
    """What /proc tells of the process and each of its threads now."""
    proc = "/proc/%d" % pid
    status = status_fields(proc + "/status")
    kib = lambda v: int(v.split()[0]) if v else 0
    utime, stime = stat_times(proc + "/stat")
    rollup = {}
    for line in read_text(proc + "/smaps_rollup").splitlines():
        key, _, value = line.partition(":")
        if value.strip().endswith("kB"):
            rollup[key] = int(value.split()[0])
    unique = None
    if "Private_Clean" in rollup and "Private_Dirty" in rollup:
        unique = rollup["Private_Clean"] + rollup["Private_Dirty"]
    threads = {}
    try:
        tids = os.listdir(proc + "/task")
    except OSError:
        tids = []
    for tid in tids:
        task = "%s/task/%s" % (proc, tid)
        st = status_fields(task + "/status")
        if not st:
            continue
        sched = read_text(task + "/schedstat").split()
        threads[tid] = {
            "name": read_text(task + "/comm").strip(),
            "voluntary": int(st.get("voluntary_ctxt_switches", 0)),
            "involuntary": int(st.get("nonvoluntary_ctxt_switches", 0)),
            "run_ns": int(sched[0]) if sched else 0,
        }
    return {
        "time": time.monotonic(),
        "rss_kib": kib(status.get("VmRSS")),
        "hwm_kib": kib(status.get("VmHWM")),
        "pss_kib": rollup.get("Pss"),
        "pss_anon_kib": rollup.get("Pss_Anon"),
        "unique_kib": unique,
        "dirty_kib": rollup.get("Private_Dirty"),
        "cpu_ticks": utime + stime,
        "utime_ticks": utime,
        "stime_ticks": stime,
        "threads": threads,
        "tcp": program_tcp(pid),
    }


def unique_by_mapping(pid, count=12):
    """The unique memory (Private_Clean + Private_Dirty) of each mapped
    file, and of the anonymous mappings together, the largest first, with
    its dirty part. Clean private pages are file pages that no other
    process has mapped just then, so that part depends on what else runs;
    the dirty part is the program's own."""
    sizes = {}
    dirty = {}
    name = None
    for line in read_text("/proc/%d/smaps" % pid).splitlines():
        head = line.split(None, 5)
        if head and re.fullmatch(r"[0-9a-f]+-[0-9a-f]+", head[0]):
            name = head[5].strip() if len(head) > 5 else "[anonymous]"
            if name.startswith("[") and name not in ("[heap]", "[stack]"):
                name = "[anonymous]"
            continue
        if line.startswith(("Private_Clean:", "Private_Dirty:")):
            sizes[name] = sizes.get(name, 0) + int(line.split()[1])
        if line.startswith("Private_Dirty:"):
            dirty[name] = dirty.get(name, 0) + int(line.split()[1])
    ranked = sorted(sizes.items(), key=lambda item: -item[1])
    return [{"mapping": n, "kib": k, "dirty_kib": dirty.get(n, 0)} for n, k in ranked[:count] if k > 0]


def difference(first, last):
    rows = []
    for tid, now in sorted(last["threads"].items(), key=lambda t: int(t[0])):
        before = first["threads"].get(tid, {"voluntary": 0, "involuntary": 0, "run_ns": 0})
        rows.append({
            "tid": int(tid),
            "name": now["name"],
            "new": tid not in first["threads"],
            "voluntary": now["voluntary"] - before["voluntary"],
            "involuntary": now["involuntary"] - before["involuntary"],
            "run_ms": (now["run_ns"] - before["run_ns"]) / 1e6,
        })
    gone = sorted(set(first["threads"]) - set(last["threads"]))
    # Data segments of the connections open at both ends of the window: a
    # connection opened or closed inside it would be a check, which the
    # logins count.
    both = set(first["tcp"]) & set(last["tcp"])
    segments = sum(last["tcp"][i]["data_segs_in"] - first["tcp"][i]["data_segs_in"] for i in both)
    received = sum(last["tcp"][i]["bytes_received"] - first["tcp"][i]["bytes_received"] for i in both)
    return {
        "tcp_connections": len(last["tcp"]),
        "server_segments": segments,
        "server_bytes": received,
        "seconds": last["time"] - first["time"],
        "rss_kib": last["rss_kib"],
        "hwm_kib": last["hwm_kib"],
        "pss_kib": last["pss_kib"],
        "pss_anon_kib": last["pss_anon_kib"],
        "unique_kib": last["unique_kib"],
        "dirty_kib": last["dirty_kib"],
        "cpu_ms": (last["cpu_ticks"] - first["cpu_ticks"]) * 1000.0 / TICK,
        "utime_ms": (last["utime_ticks"] - first["utime_ticks"]) * 1000.0 / TICK,
        "stime_ms": (last["stime_ticks"] - first["stime_ticks"]) * 1000.0 / TICK,
        "run_ms": sum(r["run_ms"] for r in rows),
        "wakeups": sum(r["voluntary"] + r["involuntary"] for r in rows),
        "voluntary": sum(r["voluntary"] for r in rows),
        "involuntary": sum(r["involuntary"] for r in rows),
        "threads": rows,
        # Switches of threads that ended inside the window are lost with them.
        "threads_gone": [first["threads"][t]["name"] + "/" + t for t in gone],
    }


def fd_names(pid):
    """What each descriptor of the process is: a file, a pipe, an eventfd,
    a socket (with the path of its peer where this namespace knows it)."""
    names = {}
    try:
        fds = os.listdir("/proc/%d/fd" % pid)
    except OSError:
        return names
    for fd in fds:
        try:
            names[int(fd)] = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            pass
    peers = unix_peers()
    tcp = tcp_sockets()
    for fd, name in names.items():
        m = re.fullmatch(r"socket:\[(\d+)\]", name)
        if m and m.group(1) in tcp:
            names[fd] = "tcp to " + tcp[m.group(1)]["peer"]
        elif m:
            names[fd] = "unix " + peers[m.group(1)] if m.group(1) in peers else name + " (peer not here)"
    return names


def unix_peers():
    """Socket inode -> the path its peer is bound to, from ss(8)."""
    try:
        out = subprocess.run(["ss", "-xaH"], capture_output=True, text=True, timeout=10).stdout
    except (OSError, subprocess.TimeoutExpired):
        return {}
    sockets = []
    for line in out.splitlines():
        cols = line.split()
        if len(cols) >= 8:
            sockets.append((cols[4], cols[5], cols[7]))  # local path, inode, peer inode
    path_of = {inode: path for path, inode, _ in sockets if path != "*"}
    return {inode: path_of[peer] for _, inode, peer in sockets if peer in path_of}


CALL = re.compile(r"^(\d+)\s+[\d.]+\s+(\w+)\((.*)$")
RESUMED = re.compile(r"^(\d+)\s+[\d.]+\s+<\.\.\. (\w+) resumed>(.*)$")
RESULT = re.compile(r"\)\s+=\s+(-?\d+|\?)(.*?)\s*(<[\d.]+>)?$")


# A wait of a thread that returns this soon after one that data on a TCP
# connection ended, for a descriptor of the program's own (the eventfd of
# a message the handling of that data posted), follows from that data.
FOLLOW_ON_S = 0.005
FOLLOW_ON = " (follows data on a connection)"


def attribute(trace_path, fds, names):
    """Each completed wait of the trace, per thread: why it returned."""
    pending = {}
    per_thread = {}
    data_at = {}
    with open(trace_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            m = RESUMED.match(line)
            if m:
                tid, call = m.group(1), m.group(2)
                args = pending.pop(tid, None)
                if args is None:
                    continue  # began before strace came: its cause is unknown
                text = args + m.group(3)
                returned = float(line.split()[1])
            else:
                m = CALL.match(line)
                if not m:
                    continue
                tid, call = m.group(1), m.group(2)
                if line.endswith("<unfinished ...>"):
                    pending[tid] = m.group(3)[: -len("<unfinished ...>")]
                    continue
                text = m.group(3)
                took = re.search(r"<([\d.]+)>$", line)
                returned = float(line.split()[1]) + (float(took.group(1)) if took else 0)
            cause = classify(call, text, fds)
            if cause is None:
                continue
            if "tcp to " in cause:
                data_at[tid] = returned
            elif cause.startswith("fd ready: ") and returned - data_at.get(tid, -1e9) <= FOLLOW_ON_S:
                cause += FOLLOW_ON
            thread = per_thread.setdefault(tid, {"name": names.get(tid, "?"), "causes": {}})
            thread["causes"][cause] = thread["causes"].get(cause, 0) + 1
    return per_thread


def classify(call, text, fds):
    r = RESULT.search(text)
    if not r:
        return None
    value, detail = r.group(1), r.group(2)
    if value == "?":
        return None
    if call == "futex":
        if "FUTEX_WAKE" in text:
            return None  # a wake given, not a wait
        if "ETIMEDOUT" in detail:
            return "timer (futex timeout)"
        if value == "0":
            return "woken by another thread (futex)"
        return None  # EAGAIN: the value had changed, no sleep
    if call in ("nanosleep", "clock_nanosleep"):
        return "timer (sleep)"
    timeout = wait_timeout(call, text)
    if value == "0":
        return "timer: %s timed out after %s" % (call, timeout)
    if value.startswith("-"):
        return "%s interrupted%s" % (call, detail.split(")")[0] if detail else "")
    if call.startswith("epoll"):
        return "fd ready (%s)" % call
    ready = sorted({int(x) for x in re.findall(r"fd=(\d+), revents", detail)} |
                   {int(x) for x in re.findall(r"\[(\d+)", detail)})
    return "fd ready: " + ", ".join("%d %s" % (fd, fds.get(fd, "?")) for fd in ready)


def wait_timeout(call, text):
    if call == "poll":
        m = re.search(r"\],\s*\d+,\s*(-?\d+)\)", text)
        return m.group(1) + " ms" if m else "?"
    m = re.search(r"tv_sec=(\d+), tv_nsec=(\d+)", text)
    if m:
        return "%.0f ms" % (int(m.group(1)) * 1e3 + int(m.group(2)) / 1e6)
    return "?"


class Meter:
    def __init__(self, args):
        self.args = args
        self.loop = GLib.MainLoop()
        self.result = {"name": args.name, "entry_kind": args.entry, "program": args.program,
                       "accounts": args.accounts}
        self.proc = None
        # Per user, the sessions of its logins, in order; per session, how
        # it ended (None while open).
        self.logins = {}
        self.sessions = {}
        self.window_logins = 0
        self.phase = "start"
        self.deadline = None

    # --- the event sources -------------------------------------------------

    def watch_x(self):
        self.x = xdisplay.Display()
        self.root = self.x.screen().root
        # StructureNotify: a tray manager announces itself with a MANAGER
        # message to the root window; SubstructureNotify: the reparenting
        # of a top-level window.
        self.root.change_attributes(event_mask=X.StructureNotifyMask | X.SubstructureNotifyMask)
        self.manager = self.x.intern_atom("MANAGER")
        self.selection = self.x.intern_atom("_NET_SYSTEM_TRAY_S%d" % self.x.get_default_screen())
        self.x.sync()
        GLib.io_add_watch(self.x.fileno(), GLib.IO_IN, self.on_x)
        return self.x.get_selection_owner(self.selection) != X.NONE

    def on_x(self, *_):
        while self.x.pending_events():
            event = self.x.next_event()
            if (event.type == X.ClientMessage and self.phase == "tray" and event.client_type == self.manager
                    and event.data[1][1] == self.selection):
                self.start()
            if (event.type == X.ReparentNotify and self.phase == "entry" and self.args.entry == "xembed"
                    and event.parent.id != self.root.id):
                self.entry_seen("window 0x%x into 0x%x" % (event.window.id, event.parent.id))
        return True

    def watch_bus(self):
        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
        self.bus = dbus.SessionBus()
        self.bus.add_signal_receiver(self.on_registered, "StatusNotifierItemRegistered", WATCHER)

    def on_registered(self, service):
        if self.phase == "entry" and self.args.entry == "sni":
            self.entry_seen("item " + str(service))

    def watch_log(self):
        size = os.path.getsize(self.args.log)
        self.tail = subprocess.Popen(["tail", "-c", "+%d" % (size + 1), "-F", self.args.log],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.log_buffer = ""
        GLib.io_add_watch(self.tail.stdout.fileno(), GLib.IO_IN | GLib.IO_HUP, self.on_log)

    def on_log(self, fd, condition):
        data = os.read(fd, 65536).decode("utf-8", "replace")
        if not data:
            return False
        self.log_buffer += data
        *lines, self.log_buffer = self.log_buffer.split("\n")
        users = "|".join(re.escape(u) for u in self.args.user)
        for line in lines:
            m = re.search(r"(?:pop3|imap)-login: Info: Login: user=<(%s)>,.* session=<([^>]+)>" % users, line)
            if m:
                if self.phase == "window":
                    self.window_logins += 1
                self.sessions.setdefault(m.group(2), None)
                self.logins.setdefault(m.group(1), []).append(m.group(2))
            m = re.search(r"(?:pop3|imap)\((?:%s)\)<\d+><([^>]+)>: Info: Disconnected: ([^(]*)" % users, line)
            if m:
                self.sessions[m.group(1)] = m.group(2).strip()
            failure = re.search(r"(?:pop3|imap)-login: Info: (.*)", line)
            if self.phase == "check" and failure and "Login:" not in line:
                self.result.setdefault("check_failures", []).append(failure.group(1))
            if self.phase == "check" and self.checks_done():
                self.check_seen()
        return True

    # --- the phases ----------------------------------------------------------

    def run(self):
        tray = self.watch_x()
        if self.args.entry == "sni":
            self.watch_bus()
        self.watch_log()
        if self.args.entry == "xembed" and not tray:
            self.phase = "tray"
            self.limit(ENTRY_LIMIT, self.tray_missing)
        else:
            self.start()
        self.loop.run()
        return self.result

    def tray_missing(self):
        say("no XEmbed tray manager within %d s" % ENTRY_LIMIT)
        self.result["ended_early"] = "tray"
        self.loop.quit()

    def start(self):
        self.phase = "entry"
        self.started = time.monotonic()
        self.proc = subprocess.Popen(self.args.program, stdin=subprocess.DEVNULL,
                                     stdout=self.args.program_log, stderr=subprocess.STDOUT)
        self.result["pid"] = self.proc.pid
        # A pidfd turns readable when the process ends, without reaping it.
        self.pidfd = os.pidfd_open(self.proc.pid)
        GLib.io_add_watch(self.pidfd, GLib.IO_IN, self.on_exit)
        self.limit(ENTRY_LIMIT, self.entry_missing)

    def limit(self, seconds, then):
        """then() after SECONDS, in place of the limit set before."""
        if self.deadline:
            GLib.source_remove(self.deadline)

        def fire():
            self.deadline = None
            then()
            return False
        self.deadline = GLib.timeout_add(int(seconds * 1000), fire)

    def entry_seen(self, what):
        self.result["startup_s"] = time.monotonic() - self.started
        self.result["entry"] = what
        say("%s: tray entry after %.3f s (%s)" % (self.args.name, self.result["startup_s"], what))
        self.to_check()

    def entry_missing(self):
        say("%s: no tray entry within %d s" % (self.args.name, ENTRY_LIMIT))
        self.result["startup_s"] = None
        self.to_check()

    def to_check(self):
        self.phase = "check"
        if self.checks_done():
            self.check_seen()
        else:
            self.limit(max(1, CHECK_LIMIT - (time.monotonic() - self.started)), self.check_missing)

    def checks_done(self):
        """Every user's first session (its start-up check) has ended; with
        --idle, a second one (its IDLE connection) has logged in too."""
        for user in self.args.user:
            sessions = self.logins.get(user, [])
            if not sessions or not self.sessions.get(sessions[0]):
                return False
            if self.args.idle and len(sessions) < 2:
                return False
        return True

    def check_seen(self):
        ends = [self.sessions[self.logins[u][0]] for u in self.args.user]
        if len(ends) > 1:
            # How each session ended, without its counts of bytes.
            ends = sorted({re.sub(r" in=\d+.*", "", end) for end in ends})
        self.result["check"] = "login, then %s" % ", ".join(ends)
        if len(self.args.user) > 1:
            self.result["check"] = "%d users: %s" % (len(self.args.user), self.result["check"])
        self.result["check_s"] = time.monotonic() - self.started
        say("%s: start-up check done after %.3f s (%s)" % (self.args.name, self.result["check_s"],
                                                          self.result["check"]))
        self.settle()

    def check_missing(self):
        self.result["check"] = None
        say("%s: the server saw no whole check within %d s; measuring at rest anyway" %
            (self.args.name, CHECK_LIMIT))
        self.settle()

    def settle(self):
        self.phase = "settle"
        self.limit(SETTLE_SECONDS, self.window)

    def window(self):
        self.phase = "window"
        self.first = sample(self.proc.pid)
        self.limit(self.args.seconds, self.window_end)

    def window_end(self):
        last = sample(self.proc.pid)
        self.result["rest"] = difference(self.first, last)
        self.result["rest"]["logins"] = self.window_logins
        self.result["rest"]["unique_by_mapping"] = unique_by_mapping(self.proc.pid)
        self.phase = "trace"
        say("%s: at rest for %.1f s; tracing its waits for %d s" %
            (self.args.name, self.result["rest"]["seconds"], self.args.trace_seconds))
        self.names = {tid: t["name"] for tid, t in last["threads"].items()}
        self.fds = fd_names(self.proc.pid)
        self.trace_path = self.args.out + ".strace"
        self.strace = subprocess.Popen(["strace", "-f", "-qq", "-ttt", "-T", "-e", "trace=" + WAIT_CALLS,
                                        "-o", self.trace_path, "-p", str(self.proc.pid)],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.limit(self.args.trace_seconds, self.trace_end)

    def trace_end(self):
        self.strace.send_signal(signal.SIGINT)
        try:
            self.strace.wait(STOP_LIMIT)
        except subprocess.TimeoutExpired:
            self.strace.kill()
            self.strace.wait()
        self.result["trace_seconds"] = self.args.trace_seconds
        self.result["waits"] = attribute(self.trace_path, self.fds, self.names)
        self.stop()

    def stop(self):
        self.phase = "stop"
        if self.deadline:
            GLib.source_remove(self.deadline)
            self.deadline = None
        if self.proc is None:
            self.loop.quit()
            return
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(STOP_LIMIT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.result["exit"] = self.proc.returncode
        self.loop.quit()

    def on_exit(self, *_):
        if self.phase != "stop":
            say("%s ended early (status %d) in phase %s" % (self.args.name, self.proc.wait(), self.phase))
            self.result["ended_early"] = self.phase
            self.result["exit"] = self.proc.returncode
            self.loop.quit()
        return False

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        strace = getattr(self, "strace", None)
        if strace and strace.poll() is None:
            strace.kill()
            strace.wait()
        tail = getattr(self, "tail", None)
        if tail:
            tail.kill()
            tail.wait()


def in_mib(kib):
    return None if kib is None else kib / 1024


def mib(kib):
    return "-" if kib is None else "%.1f" % (kib / 1024)


def number(value, form="%.1f"):
    return "-" if value is None else form % value


def ratio(a, b):
    if a is None or b is None or b == 0:
        return "-"
    return "%.2f" % (a / b)


def table(paths):
    runs = [json.load(open(p, encoding="utf-8")) for p in paths]
    rest = [r.get("rest", {}) for r in runs]
    rows = [
        ("start-up to tray entry (s)", [r.get("startup_s") for r in runs], "%.3f"),
        ("unique, Private_* (MiB)", [in_mib(x.get("unique_kib")) for x in rest], "%.1f"),
        ("  of it Private_Dirty (MiB)", [in_mib(x.get("dirty_kib")) for x in rest], "%.1f"),
        ("anonymous, Pss_Anon (MiB)", [in_mib(x.get("pss_anon_kib")) for x in rest], "%.1f"),
        ("proportional, PSS (MiB)", [in_mib(x.get("pss_kib")) for x in rest], "%.1f"),
        ("resident, VmRSS (MiB)", [in_mib(x.get("rss_kib")) for x in rest], "%.1f"),
        ("peak resident, VmHWM (MiB)", [in_mib(x.get("hwm_kib")) for x in rest], "%.1f"),
        ("CPU utime+stime (ms)", [x.get("cpu_ms") for x in rest], "%.0f"),
        ("CPU run time, scheduler (ms)", [x.get("run_ms") for x in rest], "%.2f"),
        ("wake-ups (context switches)", [x.get("wakeups") for x in rest], "%d"),
        ("  voluntary", [x.get("voluntary") for x in rest], "%d"),
        ("  involuntary", [x.get("involuntary") for x in rest], "%d"),
        ("threads", [len(x.get("threads", [])) or None for x in rest], "%d"),
        ("logins in the window", [x.get("logins") for x in rest], "%d"),
        ("TCP connections", [x.get("tcp_connections") for x in rest], "%d"),
        ("server data segments in", [x.get("server_segments") for x in rest], "%d"),
    ]
    seconds = rest[0].get("seconds") if rest else None
    print()
    print("At rest, after the start-up check, over %s s (ratios: each row / the last column)" %
          number(seconds, "%.0f"))
    names = [r["name"] for r in runs]
    heads = names + ["%s/%s" % (n, names[-1]) for n in names[:-1]]
    widths = [max(9, len(h)) + 2 for h in heads]
    print("%-30s" % "" + "".join("%*s" % (w, h) for w, h in zip(widths, heads)))
    for label, values, form in rows:
        cells = [number(v, form) for v in values] + [ratio(v, values[-1]) for v in values[:-1]]
        print("%-30s" % label + "".join("%*s" % (w, c) for w, c in zip(widths, cells)))
    for run, x in zip(runs, rest):
        print()
        print("%s: tray entry %s; start-up check: %s" % (run["name"], run.get("entry", "not seen"),
                                                       run.get("check") or "not seen by the server"))
        for failure in run.get("check_failures", []):
            print("  server: " + failure)
        if x.get("unique_by_mapping"):
            print("  unique memory by mapping, the largest (MiB: all, of it dirty):")
            for m in x["unique_by_mapping"]:
                print("    %6.1f %6.1f  %s" % (m["kib"] / 1024, m.get("dirty_kib", 0) / 1024, m["mapping"]))
        print("  wake-ups per thread over the window (voluntary+involuntary, run time):")
        for t in x.get("threads", []):
            print("    %-18s %6d  %8.2f ms%s" % ("%s/%d" % (t["name"], t["tid"]), t["voluntary"] + t["involuntary"],
                                                t["run_ms"], "  (new in the window)" if t["new"] else ""))
        if x.get("threads_gone"):
            print("    ended in the window: " + ", ".join(x["threads_gone"]))
        print("  what woke each thread's waits, over %s s of strace after the window:" %
              run.get("trace_seconds", "-"))
        if not run.get("waits"):
            print("    (no wait returned)")
        for tid, t in sorted(run.get("waits", {}).items(), key=lambda i: int(i[0])):
            for cause, count in sorted(t["causes"].items(), key=lambda c: -c[1]):
                print("    %-18s %6d  %s" % ("%s/%s" % (t["name"], tid), count, cause))
    if not any(run["name"] == "gnubiff" for run in runs):
        return
    print()
    print("Targets for vantrel: no wake-ups at rest but its own timers; the tray entry within 0.1 s")
    print("of the start; unique memory at most a third of gnubiff's and at most 6 MiB; VmRSS below")
    print("gnubiff's.")
    peer = next((x for run, x in zip(runs, rest) if run["name"] == "gnubiff"), {})
    peer_unique, peer_rss = peer.get("unique_kib"), peer.get("rss_kib")
    for run, x in zip(runs, rest):
        if not run["name"].startswith("vantrel"):
            continue
        unique, rss, start = x.get("unique_kib"), x.get("rss_kib"), run.get("startup_s")
        bound = None if peer_unique is None else min(peer_unique / 3, 6 * 1024)
        print("  %s: unique %s MiB against at most %s MiB (%s); VmRSS %s MiB against gnubiff's %s (%s);" % (
            run["name"], mib(unique), mib(bound), met(unique is not None and bound is not None and unique <= bound),
            mib(rss), mib(peer_rss), met(rss is not None and peer_rss is not None and rss < peer_rss)))
        print("    tray entry after %s s (%s), %s wake-ups in %s s" % (
            number(start, "%.3f"), met(start is not None and start <= 0.1),
            number(x.get("wakeups"), "%d"), number(x.get("seconds"), "%.0f")))


def met(yes):
    return "met" if yes else "not met"


def server_waits(run):
    """Returns of a wait, over the trace, for data on a TCP connection:
    the servers' own data (an IDLE connection's untagged responses)."""
    return sum(count for t in run.get("waits", {}).values() for cause, count in t["causes"].items()
               if cause.startswith("fd ready") and ("tcp to " in cause or cause.endswith(FOLLOW_ON)))


def own_waits(run):
    """Returns of a wait, over the trace, for anything but data on a TCP
    connection: timers, other descriptors, other threads."""
    return sum(count for t in run.get("waits", {}).values() for count in t["causes"].values()) - server_waits(run)


def accounts(one_path, many_path):
    """What the accounts beyond the first add at rest, against the targets:
    Private_Dirty at most 200 KiB more per account than with one; wake-ups
    no more than with one, apart from those the servers' data caused (each
    data segment a connection received in the window counts as one)."""
    one, many = (json.load(open(p, encoding="utf-8")) for p in (one_path, many_path))
    a, b = one.get("rest", {}), many.get("rest", {})
    k1, kn = one.get("accounts", 1), many.get("accounts", 1)
    print()
    print("What %d accounts add at rest against %d (%s, %s):" % (kn, k1, one["name"], many["name"]))
    if not a or not b or kn <= k1:
        print("  not measured (a row did not reach its window, or the rows have as many accounts)")
        return
    for run, x, k in ((one, a, k1), (many, b, kn)):
        if not run.get("check") or x.get("tcp_connections", 0) < k:
            print("  not measured: %s did not check every account at its start and idle on each (its start-up "
                  "check: %s; %s TCP connections open)" % (run["name"], run.get("check") or "not seen by the server",
                                                           x.get("tcp_connections")))
            return
    d1, dn = a.get("dirty_kib"), b.get("dirty_kib")
    if d1 is not None and dn is not None:
        per = (dn - d1) / (kn - k1)
        print("  Private_Dirty: %d KiB with %d, %d KiB with %d: %+.0f KiB per further account "
              "(target: at most 200): %s" % (d1, k1, dn, kn, per, "met" if per <= 200 else "MISSED"))
        p1, pn = a.get("pss_anon_kib"), b.get("pss_anon_kib")
        if p1 is not None and pn is not None:
            print("  (Pss_Anon: %d and %d KiB, %+.0f KiB per further account)" % (p1, pn, (pn - p1) / (kn - k1)))
    w1, wn = a.get("wakeups"), b.get("wakeups")
    s1, sn = a.get("server_segments", 0), b.get("server_segments", 0)
    if w1 is not None and wn is not None:
        own1, ownn = w1 - s1, wn - sn
        seconds = b.get("seconds") or 0
        print("  wake-ups in %.0f s: %d with %d (%d data segments from the server), %d with %d (%d from the servers)"
              % (seconds, w1, k1, s1, wn, kn, sn))
        print("  less one for each data segment: %d with %d, %d with %d (target: no more than with one): %s" %
              (own1, k1, ownn, kn, "met" if ownn <= own1 else "MISSED"))
        # Segments that come together may end one wait: the count above
        # then takes off more than they cost. The trace tells each wait's
        # cause instead.
        o1, on = own_waits(one), own_waits(many)
        print("  waits over the trace after the window (%s s) ended by data on a connection, or within 5 ms after\n"
              "  such a wait for a descriptor of the program's own: %d with %d, %d with %d;"
              % (many.get("trace_seconds", "-"), server_waits(one), k1, server_waits(many), kn))
        print("    by anything else (timers, other descriptors, threads): %d with %d, %d with %d "
              "(target: no more than with one): %s" % (o1, k1, on, kn, "met" if on <= o1 else "MISSED"))
        print("  TCP connections open at the end of the window: %s with %d, %s with %d; logins in it: %s, %s" %
              (a.get("tcp_connections"), k1, b.get("tcp_connections"), kn, a.get("logins"), b.get("logins")))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--table":
        table(sys.argv[2:])
        return 0
    if len(sys.argv) == 4 and sys.argv[1] == "--accounts":
        accounts(sys.argv[2], sys.argv[3])
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("--name", required=True)
    parser.add_argument("--entry", choices=("xembed", "sni"), required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--user", required=True, action="append")
    parser.add_argument("--idle", action="store_true")
    parser.add_argument("--accounts", type=int, default=1)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--trace-seconds", type=int, default=60)
    parser.add_argument("--out", required=True)
    parser.add_argument("--program-log", type=argparse.FileType("w"), default=subprocess.DEVNULL)
    parser.add_argument("program", nargs="+")
    args = parser.parse_args()
    meter = Meter(args)
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, sig, lambda: meter.stop() or False)
    try:
        result = meter.run()
    finally:
        meter.close()
    with open(args.out, "w", encoding="utf-8") as f:
        json.dump(result, f, indent=1)
    return 0 if "rest" in result else 1


if __name__ == "__main__":
    sys.exit(main())
