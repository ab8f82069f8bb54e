#!/usr/bin/python3
"""The whole screen as KWin sees it, into a raw file and its size.

usage: kwin_shot.py SCREEN RAWFILE

Asks org.kde.KWin.ScreenShot2.CaptureScreen (KWin lets any caller in when
it runs with KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1) and writes the pixels
it sends through the pipe to RAWFILE; prints "WIDTH HEIGHT STRIDE FORMAT"
(FORMAT is the QImage format: 4 to 6 are 32-bit ARGB, which lies in memory
as B, G, R, A).
"""
import os
import sys

import dbus


def main():
    screen, out = sys.argv[1], sys.argv[2]
    bus = dbus.SessionBus()
    shot = bus.get_object('org.kde.KWin', '/org/kde/KWin/ScreenShot2')
    read_end, write_end = os.pipe()
    try:
        meta = shot.CaptureScreen(screen, dbus.Dictionary({}, signature='sv'), dbus.types.UnixFd(write_end),
                                  dbus_interface='org.kde.KWin.ScreenShot2', timeout=20)
    except dbus.exceptions.DBusException as e:
        print(f'CaptureScreen: {e.get_dbus_name()}: {e.get_dbus_message()}', file=sys.stderr)
        return 2
    finally:
        os.close(write_end)
    with open(out, 'wb') as f, os.fdopen(read_end, 'rb') as pipe:
        f.write(pipe.read())
    print(int(meta['width']), int(meta['height']), int(meta['stride']), int(meta['format']))
    return 0


if __name__ == '__main__':
    sys.exit(main())
