#pragma once
// The program's pictures, compiled in under ":/pictures/" from
// resources/vantrel.qrc. A picture comes at several sizes, one file each:
//   havemail-16.png ... havemail-128.png   one file per size in its name
//   ok.png, ok@2x.png                      a glyph at its size and twice that
//   ok-disabled.png, ok-disabled@2x.png    the glyph's disabled state
// These helpers find the files by the picture's name, so that no caller
// spells a size or a file name.

#include <QIcon>
#include <QPixmap>
#include <QString>

// Every size of the picture in one icon, each at its own pixel size, so that
// the icon hands out the drawn size where there is one (the pixel-drawn 16
// and 22, the 32 on a double-density 16) instead of scaling another. The
// name-disabled files fill the Disabled mode; without them Qt greys the
// normal pictures itself. A null icon when no picture has that name.
QIcon LoadPicture(const QString& name);

// The picture at logicalSize x logicalSize device-independent pixels for a
// screen of devicePixelRatio: the file of exactly that many device pixels
// where there is one, else the nearest larger one scaled down, else the
// largest scaled up. The pixmap carries the ratio, so it paints at
// logicalSize. A null pixmap when no picture has that name or the size or
// ratio is not positive.
QPixmap LoadPixmap(const QString& name, int logicalSize, qreal devicePixelRatio);
