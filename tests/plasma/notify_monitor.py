#!/usr/bin/python3
"""Prints each Notify call on the session bus, as the notification server
receives it: "notify summary=SUMMARY desktop-entry=ID"; "ready" once it
watches."""
import dbus
import dbus.mainloop.glib
from gi.repository import GLib


def seen(_bus, message):
    if message.get_member() == 'Notify' and message.get_interface() == 'org.freedesktop.Notifications':
        args = message.get_args_list()
        if len(args) >= 7:
            print(f"notify summary={args[3]} desktop-entry={args[6].get('desktop-entry', '')}", flush=True)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    bus.get_object('org.freedesktop.DBus', '/org/freedesktop/DBus').BecomeMonitor(
        ["type='method_call',interface='org.freedesktop.Notifications',member='Notify'"], dbus.UInt32(0),
        dbus_interface='org.freedesktop.DBus.Monitoring')
    bus.add_message_filter(seen)
    print('ready', flush=True)
    GLib.MainLoop().run()


if __name__ == '__main__':
    main()
