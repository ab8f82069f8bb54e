#!/usr/bin/python3
"""Follows what a tray host shows of the StatusNotifierItems on the bus.

usage: sni_follow.py PNG_FILE

Writes one line on stdout for each event, in the order they come:
  ready                                 once its match rules are in place
  EVENT SERVICE red=R/N tip=TITLE       when an item registers with the
                                        watcher (EVENT "registered") or
                                        announces a new picture or tooltip
                                        ("NewIcon", "NewToolTip"): the item
                                        as a host reads it then
R of the N pixels of the item's largest picture are the red of a raised
mailbox flag. That picture is also written to PNG_FILE each time, so that
a person can see what the host was given.
"""

import struct
import sys
import zlib

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

ITEM = "org.kde.StatusNotifierItem"
WATCHER = "org.kde.StatusNotifierWatcher"
PROPS = "org.freedesktop.DBus.Properties"


def say(line):
    print(line, flush=True)


def is_flag_red(r, g, b, a):
    return a >= 0x80 and r >= 0x70 and g < 0x40 and b < 0x40


def write_png(path, width, height, argb):
    """The ARGB32 pixels (network byte order, as StatusNotifierItem sends
    them) as an RGBA PNG."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            a, r, g, b = argb[(y * width + x) * 4:(y * width + x) * 4 + 4]
            rows += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                  + chunk(b"IDAT", zlib.compress(bytes(rows))) + chunk(b"IEND", b""))


class Follower:
    def __init__(self, bus, png):
        self.bus = bus
        self.png = png
        bus.add_signal_receiver(self.registered, "StatusNotifierItemRegistered", WATCHER)
        for member in ("NewIcon", "NewToolTip"):
            bus.add_signal_receiver(self.changed, member, ITEM, sender_keyword="sender",
                                    path_keyword="path", member_keyword="member")

    def registered(self, service):
        # An item may register by object path on its own connection; the
        # watcher then names it by that connection.
        self.report("registered", str(service), "/StatusNotifierItem")

    def changed(self, sender=None, path=None, member=None):
        self.report(member, sender, path)

    def report(self, event, service, path):
        props = dbus.Interface(self.bus.get_object(service, path, introspect=False), PROPS)
        try:
            _icon, _pixmaps, title, _text = props.Get(ITEM, "ToolTip")
            pixmaps = props.Get(ITEM, "IconPixmap")
        except dbus.DBusException as error:
            # The item went away between its signal and the reading.
            say("%s %s gone (%s)" % (event, service, error.get_dbus_name()))
            return
        red, total = 0, 0
        if pixmaps:
            width, height, data = max(pixmaps, key=lambda p: int(p[0]) * int(p[1]))
            width, height, data = int(width), int(height), bytes(data)
            if len(data) == width * height * 4:
                total = width * height
                for at in range(0, len(data), 4):
                    a, r, g, b = data[at:at + 4]
                    red += is_flag_red(r, g, b, a)
                write_png(self.png, width, height, data)
        say("%s %s red=%d/%d tip=%s" % (event, service, red, total, title))


def main(argv):
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    follower = Follower(bus, argv[1])
    # Match rules are added without waiting for the bus to answer; a call
    # that the bus answers comes after them, so they are in place then.
    bus.get_name_owner("org.freedesktop.DBus")
    say("ready")
    GLib.MainLoop().run()
    del follower


if __name__ == "__main__":
    sys.exit(main(sys.argv))
