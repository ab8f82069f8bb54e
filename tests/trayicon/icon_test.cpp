/*
 * Checks how long the handles that TIcon gives out for its picture stay valid. IconFromHandle
 * turns a handle back into a picture until the icon gets another picture or is destroyed; after
 * that it yields a null icon. Copying and loading are checked through the picture's colour.
 */
#include "Icon.h"
#include "Exception.h"

#include <QPixmap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QIcon Picture(Qt::GlobalColor color)
{
    QPixmap p(16, 16);
    p.fill(color);
    return QIcon(p);
}

// One pixel near the middle is enough for a picture of a single colour; a null icon gives an
// invalid colour, which matches none of the expected ones.
QColor ColorOf(const QIcon& icon)
{
    return icon.isNull() ? QColor() : icon.pixmap(16, 16).toImage().pixelColor(8, 8);
}

TEST(Icon, EmptyHasNullHandle)
{
    TIcon icon;
    EXPECT_TRUE(icon.Empty());
    EXPECT_EQ(icon.Handle(), 0u);
}

TEST(Icon, HandleTurnsBackIntoThePictureUntilItChanges)
{
    TIcon icon;
    icon.SetImage(Picture(Qt::red));
    const platform::HICON first = icon.Handle();
    ASSERT_NE(first, 0u);
    EXPECT_EQ(icon.Handle(), first) << "one handle while the picture stays";
    EXPECT_EQ(ColorOf(platform::IconFromHandle(first)), QColor(Qt::red));

    icon.SetImage(Picture(Qt::blue));
    const platform::HICON second = icon.Handle();
    EXPECT_NE(second, first);
    EXPECT_TRUE(platform::IconFromHandle(first).isNull()) << "the old handle is released";
    EXPECT_EQ(ColorOf(platform::IconFromHandle(second)), QColor(Qt::blue));

    icon.SetImage(QIcon());
    EXPECT_EQ(icon.Handle(), 0u);
    EXPECT_TRUE(platform::IconFromHandle(second).isNull());
}

TEST(Icon, AssignCopiesThePicture)
{
    TIcon source, copy;
    source.SetImage(Picture(Qt::green));
    copy.Assign(&source);
    // Changing the source after the copy shows that the copy holds its own picture, still green.
    source.SetImage(Picture(Qt::yellow));
    EXPECT_EQ(ColorOf(copy.Image()), QColor(Qt::green));
    EXPECT_NE(copy.Handle(), source.Handle());

    copy.Assign(nullptr);
    EXPECT_TRUE(copy.Empty());
}

TEST(Icon, HandleIsReleasedWithTheIcon)
{
    // Declared outside the block so that it can be looked up once the icon is gone.
    platform::HICON handle;
    {
        TIcon icon;
        icon.SetImage(Picture(Qt::red));
        handle = icon.Handle();
    }
    EXPECT_TRUE(platform::IconFromHandle(handle).isNull());
}

TEST(Icon, LoadFromFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString png = dir.filePath(QStringLiteral("mail.png"));
    // Twice the size ColorOf asks for; with one colour throughout, scaling does not change the
    // pixel it reads.
    QPixmap p(32, 32);
    p.fill(Qt::cyan);
    ASSERT_TRUE(p.save(png));
    TIcon icon;
    icon.LoadFromFile(png);
    EXPECT_EQ(ColorOf(icon.Image()), QColor(Qt::cyan));
    EXPECT_THROW(icon.LoadFromFile(dir.filePath(QStringLiteral("missing.png"))), Exception);
    EXPECT_EQ(ColorOf(icon.Image()), QColor(Qt::cyan)) << "a failed load keeps the picture";
}

} // namespace
