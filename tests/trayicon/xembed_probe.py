#!/usr/bin/python3
"""Sizes an XEmbed tray icon's slot and compares screenshots of it.

usage: xembed_probe.py COMMAND ARGS
  slot WINDOW SIZE   asks the tray for a SIZE x SIZE slot for the icon
                     window WINDOW (on DISPLAY): its minimum size, which a
                     tray that makes its slots as large as its icons ask
                     (trayer with --widthtype and --heighttype request)
                     follows, and that size itself
  diff PLAIN SHOT    compares two screenshots of the icon (binary PPM files
                     of one size) and prints where SHOT differs from PLAIN:
                     "same"; "corner" when the pixels that differ lie in the
                     bottom-right corner, below the top third, with white
                     among them (a badge's digits); "other L,T,R,B" (the box
                     of the differing pixels) otherwise

A tray with square slots of its own size resizes each icon window to its
slot; Qt's window asks for 22 pixels whatever the tray's size, so with
trayer the test asks for the slot on the window's behalf.
"""

import ctypes
import sys


class SizeHints(ctypes.Structure):
    # XSizeHints, Xutil.h
    _fields_ = [(name, ctypes.c_long if name == "flags" else ctypes.c_int) for name in (
        "flags", "x", "y", "width", "height", "min_width", "min_height", "max_width", "max_height",
        "width_inc", "height_inc", "min_aspect_x", "min_aspect_y", "max_aspect_x", "max_aspect_y",
        "base_width", "base_height", "win_gravity")]


P_MIN_SIZE = 1 << 4


def slot(window, size):
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    display = ctypes.c_void_p(x11.XOpenDisplay(None))
    if not display:
        print("cannot open the display")
        return 1
    hints = SizeHints()
    hints.flags = P_MIN_SIZE
    hints.min_width = hints.min_height = size
    window = ctypes.c_ulong(window)
    x11.XSetWMNormalHints(display, window, ctypes.byref(hints))
    x11.XResizeWindow(display, window, ctypes.c_uint(size), ctypes.c_uint(size))
    x11.XCloseDisplay(display)
    return 0


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    # P6, width, height, maximum value, one blank, then the samples.
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError(path + ": not an 8-bit binary PPM")
    return int(fields[1]), int(fields[2]), data[at + 1:]


def diff(plain_path, shot_path):
    w, h, plain = read_ppm(plain_path)
    w2, h2, shot = read_ppm(shot_path)
    if (w, h) != (w2, h2):
        print("sizes %dx%d and %dx%d" % (w, h, w2, h2))
        return 0
    box = None
    light = False
    for y in range(h):
        for x in range(w):
            at = (y * w + x) * 3
            pixel = shot[at:at + 3]
            if pixel == plain[at:at + 3]:
                continue
            box = (x, y, x, y) if box is None else (
                min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y))
            light = light or min(pixel) >= 0xd0
    if box is None:
        print("same")
    elif box[2] == w - 1 and box[3] == h - 1 and box[1] >= h // 3 and light:
        print("corner")
    else:
        print("other %d,%d,%d,%d" % box)
    return 0


def main(argv):
    if len(argv) == 4 and argv[1] == "slot":
        return slot(int(argv[2], 0), int(argv[3]))
    if len(argv) == 4 and argv[1] == "diff":
        return diff(argv[2], argv[3])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
