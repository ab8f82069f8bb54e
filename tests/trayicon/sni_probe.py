#!/usr/bin/python3
"""Reads and drives a StatusNotifierItem as a tray host would.

usage: sni_probe.py COMMAND SERVICE [ARGS]
  tooltip            prints the ToolTip's title
  description        prints the ToolTip's description
  state              prints "IconName=N IconThemePath=P Status=S
                     AttentionIconName=A attention-pixmaps=K"
  icon               prints "sizes W... colour RRGGBBAA" (the centre of the
                     largest picture)
  badge              prints "W:KIND" for each picture, smallest first, for
                     pictures of one colour with or without a badge: KIND is
                     "plain" when every pixel has the top-left one's colour,
                     "badge" when those that differ lie in the bottom-right
                     corner, below the top third, with white among them (the
                     digits), "other" otherwise
  menu               prints the Menu path, then the labels of the menu's
                     items joined by "|" ("-" for a separator)
  click LABEL        sends the "clicked" event to the item with that label
  activate X Y       Activate(X, Y), as a left click
  activate2 X Y      Activate(X, Y) twice at once, as a double-click
  context X Y        ContextMenu(X, Y), as a right click on a host that does
                     not draw the menu itself
"""

import sys

import dbus

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"


def layout(bus, service, path):
    menu = dbus.Interface(bus.get_object(service, path), MENU)
    _revision, (_root, _props, children) = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
    return [(int(c[0]), dict(c[1])) for c in children]


def kind(w, h, data):
    """What a picture of one colour has on it (see "badge" above)."""
    first = data[0:4]
    box = None
    light = False
    for y in range(h):
        for x in range(w):
            at = (y * w + x) * 4
            pixel = data[at:at + 4]
            if pixel == first:
                continue
            box = (x, y, x, y) if box is None else (
                min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y))
            a, r, g, b = pixel
            light = light or min(a, r, g, b) >= 0xd0
    if box is None:
        return "plain"
    if box[2] == w - 1 and box[3] == h - 1 and box[1] >= h // 3 and light:
        return "badge"
    return "other"


def main(argv):
    command, service = argv[1], argv[2]
    bus = dbus.SessionBus()
    obj = bus.get_object(service, "/StatusNotifierItem")
    props = dbus.Interface(obj, PROPS)
    item = dbus.Interface(obj, ITEM)
    if command == "tooltip":
        _icon, _pixmaps, title, _description = props.Get(ITEM, "ToolTip")
        print(title)
    elif command == "description":
        _icon, _pixmaps, _title, description = props.Get(ITEM, "ToolTip")
        print(description)
    elif command == "state":
        print("IconName=%s IconThemePath=%s Status=%s AttentionIconName=%s attention-pixmaps=%d" % (
            props.Get(ITEM, "IconName"), props.Get(ITEM, "IconThemePath"), props.Get(ITEM, "Status"),
            props.Get(ITEM, "AttentionIconName"), len(props.Get(ITEM, "AttentionIconPixmap"))))
    elif command == "icon":
        pixmaps = props.Get(ITEM, "IconPixmap")
        sizes = sorted(int(w) for w, h, _ in pixmaps)
        w, h, data = max(pixmaps, key=lambda p: int(p[0]))
        w, h = int(w), int(h)
        if len(data) != w * h * 4:
            print("bad pixmap length")
            return 1
        at = ((h // 2) * w + w // 2) * 4
        a, r, g, b = (int(x) for x in data[at:at + 4])
        print("sizes " + " ".join(map(str, sizes)) + " colour %02x%02x%02x%02x" % (r, g, b, a))
    elif command == "badge":
        pixmaps = sorted(((int(w), int(h), bytes(data)) for w, h, data in props.Get(ITEM, "IconPixmap")),
                         key=lambda p: p[0])
        print(" ".join("%d:%s" % (w, kind(w, h, data)) for w, h, data in pixmaps))
    elif command == "menu":
        path = str(props.Get(ITEM, "Menu"))
        labels = []
        for _id, p in layout(bus, service, path):
            labels.append("-" if p.get("type") == "separator" else str(p.get("label", "")))
        print(path)
        print("|".join(labels))
    elif command == "click":
        path = str(props.Get(ITEM, "Menu"))
        for item_id, p in layout(bus, service, path):
            if str(p.get("label", "")) == argv[3]:
                menu = dbus.Interface(bus.get_object(service, path), MENU)
                menu.Event(item_id, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0))
                return 0
        print("no item " + argv[3])
        return 1
    elif command == "activate":
        item.Activate(int(argv[3]), int(argv[4]))
    elif command == "activate2":
        item.Activate(int(argv[3]), int(argv[4]))
        item.Activate(int(argv[3]), int(argv[4]))
    elif command == "context":
        item.ContextMenu(int(argv[3]), int(argv[4]))
    else:
        print(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
