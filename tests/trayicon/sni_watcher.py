#!/usr/bin/python3
"""A StatusNotifierWatcher for the desktop test, with a host registered.

It owns org.kde.StatusNotifierWatcher on the session bus, keeps the items
that register until their bus name goes, and writes one line per event on
stdout: "ready" once it owns its name, "registered SERVICE" for every
registration, "unregistered SERVICE" when an item's name goes away.

usage: sni_watcher.py [--signals]
  --signals  also "signal NAME" for each signal of a registered item, as a
             host that follows them sees it ("signal NewToolTip TITLE" with
             the title it then reads), so that a test can tell which
             changes were announced
"""

import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

IFACE = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
PROPS = "org.freedesktop.DBus.Properties"


def say(line):
    print(line, flush=True)


class Watcher(dbus.service.Object):
    def __init__(self, bus, signals):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.signals = signals
        self.matches = {}
        self.items = []
        bus.add_signal_receiver(self.owner_changed, "NameOwnerChanged",
                                "org.freedesktop.DBus", "org.freedesktop.DBus",
                                "/org/freedesktop/DBus")

    @dbus.service.method(IFACE, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item names itself by bus name, or by object path on the
        # connection that calls.
        name = sender if service.startswith("/") else service
        if name not in self.items:
            self.items.append(name)
            self.StatusNotifierItemRegistered(name)
            if self.signals:
                self.matches[name] = self.bus.add_signal_receiver(
                    lambda *args, member=None: self.item_signal(name, member), dbus_interface=ITEM,
                    bus_name=name, path="/StatusNotifierItem", member_keyword="member")
        say("registered " + name)

    def item_signal(self, name, member):
        if member == "NewToolTip":
            item = self.bus.get_object(name, "/StatusNotifierItem")
            _icon, _pixmaps, title, _description = item.Get(ITEM, "ToolTip", dbus_interface=PROPS)
            say("signal NewToolTip " + title)
        else:
            say("signal " + member)

    @dbus.service.method(IFACE, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(IFACE, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(IFACE, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(IFACE, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    def properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties()

    def owner_changed(self, name, old, new):
        if not new and name in self.items:
            self.items.remove(name)
            if name in self.matches:
                self.matches.pop(name).remove()
            self.StatusNotifierItemUnregistered(name)
            say("unregistered " + name)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus, "--signals" in sys.argv[1:])
    name = dbus.service.BusName(IFACE, bus, do_not_queue=True)
    say("ready")
    GLib.MainLoop().run()
    del watcher, name


if __name__ == "__main__":
    sys.exit(main())
