#!/usr/bin/python3
"""Asks GNOME Shell on the session bus, as the test of tests/gnome does.

  shell_call.py eval CODE         prints the JSON value of CODE, run in the
                                  Shell (org.gnome.Shell.Eval, which answers
                                  only in unsafe mode); exit 1 when it threw
  shell_call.py screenshot FILE   the whole screen into FILE (PNG), through
                                  org.gnome.Shell.Screenshot
  shell_call.py owner-pid NAME    the process id of the bus name's owner
  shell_call.py watcher           the StatusNotifierWatcher's properties,
                                  as JSON

Exit 2 when the call itself fails (no such name yet, say), so that a caller
polling for readiness can tell "not there" from "said no".
"""
import json
import sys

import dbus


def main():
    bus = dbus.SessionBus()
    command = sys.argv[1]
    try:
        if command == 'eval':
            shell = bus.get_object('org.gnome.Shell', '/org/gnome/Shell')
            ok, value = shell.Eval(sys.argv[2], dbus_interface='org.gnome.Shell', timeout=10)
            if not ok:
                print(f'Eval failed: {value!s}', file=sys.stderr)
                return 1
            print(str(value))
        elif command == 'screenshot':
            shot = bus.get_object('org.gnome.Shell.Screenshot', '/org/gnome/Shell/Screenshot')
            ok, used = shot.Screenshot(False, False, sys.argv[2], dbus_interface='org.gnome.Shell.Screenshot',
                                       timeout=20)
            if not ok:
                print('the Shell took no screenshot', file=sys.stderr)
                return 1
            print(str(used))
        elif command == 'owner-pid':
            daemon = bus.get_object('org.freedesktop.DBus', '/org/freedesktop/DBus')
            print(int(daemon.GetConnectionUnixProcessID(sys.argv[2], dbus_interface='org.freedesktop.DBus')))
        elif command == 'watcher':
            watcher = bus.get_object('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher')
            props = watcher.GetAll('org.kde.StatusNotifierWatcher', dbus_interface='org.freedesktop.DBus.Properties')
            print(json.dumps({
                'items': [str(i) for i in props.get('RegisteredStatusNotifierItems', [])],
                'host': bool(props.get('IsStatusNotifierHostRegistered', False)),
            }))
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except dbus.exceptions.DBusException as e:
        print(f'{command}: {e.get_dbus_name()}: {e.get_dbus_message()}', file=sys.stderr)
        return 2
    return 0


if __name__ == '__main__':
    sys.exit(main())
