#pragma once
// The number of waiting messages drawn on a tray entry's picture as a
// badge: a red pill (a disc for one digit) in the bottom-right corner, where
// the mailbox pictures have nothing but the post, with white bold digits;
// white on #C62828 is 5.6:1, above the 4.5:1 that small text needs.
//
// A tray slot is anything from 16 to 64 pixels, so the badge is sized to the
// picture it is drawn on: 4 pixels and 3/8 of the side high, in
// device-independent pixels (10 of 16, 12 of 22, 13 of 24, 16 of 32: the
// smaller the picture, the larger a share of it the digits take), times the
// screen's ratio. The digits are 7/10 of the badge high (7 pixels at 16, 11
// at 32), bold, in the desktop's sans-serif. A text too wide for the picture (two digits at
// 16, "99+" at every size) runs across its whole width with a pixel of
// margin, its letters narrowed until they fit ("99+" at 16, in DejaVu
// Sans, is 10 pixels wide and 6 high).
//
// A badged picture draws each size once, when a host first asks for it, and
// keeps it (a host asks on every repaint); a new count or a new picture is a
// new QIcon with an empty store.

#include <QIcon>
#include <QString>

#include <cstdint>

namespace platform {

// What the badge says for count waiting messages: nothing for 0 or less, the
// number up to 99, "99+" past it.
QString BadgeText(std::int32_t count);

// picture with text on it as a badge, at every size and ratio asked of it;
// picture itself when text is empty or picture is null. The badged picture
// has no icon name: a host that finds a name draws the theme's picture by
// it, which has no badge.
QIcon BadgedIcon(const QIcon& picture, const QString& text);

} // namespace platform
