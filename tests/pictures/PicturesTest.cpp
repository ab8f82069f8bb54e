// The compiled-in pictures: all there in every program that links the
// library, each the size its name promises, the 16-colour versions within
// 16 colours, the mail-waiting and no-mail pictures plainly different where
// the user sees them (the tray's 16 and 22 pixels), and the helpers that
// hand them out picking the right file.

#include "Pictures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

namespace {

// QPixmap and QIcon need a GUI application (offscreen in the tests).
class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "pictures_test";
        static char* argv[] = {name, nullptr};
        FApplication = std::make_unique<QGuiApplication>(argc, argv);
    }
    void TearDown() override { FApplication.reset(); }

private:
    std::unique_ptr<QGuiApplication> FApplication;
};

const auto* const Gui = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

const QString Folder = QStringLiteral(":/pictures/");

const std::vector<int> MailboxSizes = {16, 20, 22, 24, 32, 40, 44, 48, 64, 80, 88, 96, 128};

struct Glyph {
    const char* Name;
    int Size;
};
const std::vector<Glyph> Glyphs = {{"browse", 16}, {"play", 16}, {"ok", 18}, {"cancel", 18}};

QImage Load(const QString& alias)
{
    return QImage(Folder + alias).convertToFormat(QImage::Format_ARGB32);
}

// The picture as it looks on a panel of the given colour.
QImage OnPanel(const QImage& picture, QRgb panel)
{
    QImage result(picture.size(), QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            const int a = qAlpha(p);
            const auto mix = [a](int front, int back) { return (front * a + back * (255 - a)) / 255; };
            result.setPixel(x, y, qRgb(mix(qRed(p), qRed(panel)), mix(qGreen(p), qGreen(panel)),
                                       mix(qBlue(p), qBlue(panel))));
        }
    }
    return result;
}

// Same pixels, compared as a pixmap holds them (premultiplied alpha, so a
// partly transparent pixel that went through a pixmap still compares equal).
::testing::AssertionResult SamePixels(const QImage& actual, const QImage& expected)
{
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << "size " << actual.width() << "x" << actual.height() << ", expected "
                                             << expected.width() << "x" << expected.height();
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage b = expected.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y))
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << std::hex
                                                     << a.pixel(x, y) << ", expected " << b.pixel(x, y);
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(Pictures, AreLinkedIntoEveryProgramThatLinksTheLibrary)
{
    // Nothing in this test registers a resource: the library's own object
    // files must.
    EXPECT_TRUE(QFile(Folder + "havemail.svg").exists());
    EXPECT_TRUE(QFile(Folder + "nomail-16.png").exists());
}

TEST(Pictures, EveryExpectedPictureLoadsAtItsSize)
{
    struct Expected {
        QString Alias;
        int Size;
    };
    std::vector<Expected> expected;
    for (const char* picture : {"havemail", "nomail", "checkfailed"}) {
        for (int size : MailboxSizes)
            expected.push_back({QStringLiteral("%1-%2.png").arg(picture).arg(size), size});
        expected.push_back({QStringLiteral("%1-32x32-16color.png").arg(picture), 32});
    }
    for (const Glyph& glyph : Glyphs) {
        for (const char* state : {"", "-disabled"}) {
            expected.push_back({QStringLiteral("%1%2.png").arg(glyph.Name, state), glyph.Size});
            expected.push_back({QStringLiteral("%1%2@2x.png").arg(glyph.Name, state), 2 * glyph.Size});
        }
    }

    for (const Expected& e : expected) {
        SCOPED_TRACE(e.Alias.toStdString());
        const QImage image = Load(e.Alias);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(e.Size, e.Size));
        // A tray or a button shows the picture on its own background: an
        // opaque corner would show as a box around it.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(e.Size - 1, 0)), 0);
    }
}

TEST(Pictures, NamesThatCarryASizeHoldThatSize)
{
    // Every PNG compiled in, also those that the table above does not know.
    const QRegularExpression sized(QStringLiteral("-(\\d+)\\.png$"));
    const QRegularExpression doubled(QStringLiteral("^(.*)@2x\\.png$"));
    const QStringList entries = QDir(Folder).entryList({"*.png"}, QDir::Files);
    ASSERT_FALSE(entries.isEmpty());
    for (const QString& entry : entries) {
        SCOPED_TRACE(entry.toStdString());
        const QImage image = Load(entry);
        ASSERT_FALSE(image.isNull());
        if (const auto match = sized.match(entry); match.hasMatch()) {
            const int size = match.captured(1).toInt();
            EXPECT_EQ(image.size(), QSize(size, size));
        }
        if (const auto match = doubled.match(entry); match.hasMatch()) {
            const QImage single = Load(match.captured(1) + ".png");
            ASSERT_FALSE(single.isNull()) << "no single-size partner";
            EXPECT_EQ(image.size(), single.size() * 2);
        }
    }
}

TEST(Pictures, DrawingsAreWellFormedSvg)
{
    for (const char* name : {"havemail", "nomail", "checkfailed", "browse", "play", "ok", "cancel"}) {
        SCOPED_TRACE(name);
        QFile file(Folder + name + ".svg");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&file);
        ASSERT_TRUE(xml.readNextStartElement());
        EXPECT_EQ(xml.name(), QStringLiteral("svg"));
        EXPECT_EQ(xml.namespaceUri(), QStringLiteral("http://www.w3.org/2000/svg"));
        EXPECT_TRUE(xml.attributes().hasAttribute("viewBox"));
        while (!xml.atEnd())
            xml.readNext();
        EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    }
}

TEST(Pictures, SixteenColourVersionsHaveAtMostSixteenColoursAndPlainTransparency)
{
    for (const char* picture : {"havemail", "nomail", "checkfailed"}) {
        SCOPED_TRACE(picture);
        const QImage image = Load(QStringLiteral("%1-32x32-16color.png").arg(picture));
        ASSERT_FALSE(image.isNull());
        std::set<QRgb> colours;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                // A 16-colour icon has one transparent colour and no partly
                // transparent pixels.
                ASSERT_TRUE(qAlpha(p) == 0 || qAlpha(p) == 255) << x << "," << y;
                colours.insert(qAlpha(p) == 0 ? 0u : p);
            }
        }
        EXPECT_LE(colours.size(), 16u);
    }
}

TEST(Pictures, MailWaitingDiffersPlainlyFromNoMail)
{
    // A user tells the two apart at a glance in the tray: a bright red flag
    // stands up on one and not on the other, and a good share of the picture
    // changes, on a light panel and on a dark one.
    const auto isBrightRed = [](QRgb p) {
        return qAlpha(p) == 255 && qRed(p) >= 180 && qGreen(p) <= 90 && qBlue(p) <= 90;
    };
    for (const char* suffix : {"-16", "-20", "-22", "-24", "-32x32-16color"}) {
        SCOPED_TRACE(suffix);
        const QImage have = Load(QStringLiteral("havemail%1.png").arg(suffix));
        const QImage none = Load(QStringLiteral("nomail%1.png").arg(suffix));
        ASSERT_FALSE(have.isNull());
        ASSERT_EQ(have.size(), none.size());
        const int pixels = have.width() * have.height();

        int redHave = 0;
        int redNone = 0;
        for (int y = 0; y < have.height(); ++y) {
            for (int x = 0; x < have.width(); ++x) {
                redHave += isBrightRed(have.pixel(x, y));
                redNone += isBrightRed(none.pixel(x, y));
            }
        }
        EXPECT_GE(redHave * 1000, pixels * 25) << redHave << " red pixels";
        EXPECT_EQ(redNone, 0);

        for (QRgb panel : {qRgb(0xf0, 0xf0, 0xf0), qRgb(0x30, 0x30, 0x30)}) {
            const QImage a = OnPanel(have, panel);
            const QImage b = OnPanel(none, panel);
            int differing = 0;
            for (int y = 0; y < a.height(); ++y) {
                for (int x = 0; x < a.width(); ++x) {
                    const QRgb p = a.pixel(x, y);
                    const QRgb q = b.pixel(x, y);
                    const int change = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                                 std::abs(qBlue(p) - qBlue(q))});
                    differing += change >= 64;
                }
            }
            EXPECT_GE(differing * 100, pixels * 8) << differing << " pixels differ on panel " << std::hex << panel;
        }
    }
}

TEST(LoadPicture, GathersEverySizeOfOnePicture)
{
    const QIcon mailbox = LoadPicture("havemail");
    ASSERT_FALSE(mailbox.isNull());
    std::set<int> sizes;
    for (const QSize& size : mailbox.availableSizes())
        sizes.insert(size.width());
    EXPECT_EQ(sizes, std::set<int>(MailboxSizes.begin(), MailboxSizes.end()));
    // The 16-colour version is a picture of its own, not one of the sizes.
    EXPECT_EQ(mailbox.availableSizes().size(), MailboxSizes.size());

    for (const Glyph& glyph : Glyphs) {
        SCOPED_TRACE(glyph.Name);
        const QIcon icon = LoadPicture(glyph.Name);
        const QList<QSize> both = {QSize(glyph.Size, glyph.Size), QSize(2 * glyph.Size, 2 * glyph.Size)};
        EXPECT_EQ(icon.availableSizes(QIcon::Normal), both);
        EXPECT_EQ(icon.availableSizes(QIcon::Disabled), both);
    }

    EXPECT_TRUE(LoadPicture("no-such-picture").isNull());
}

TEST(LoadPicture, HandsOutTheDrawnPixelsAtEachSize)
{
    // The icon must give the pixel-drawn small sizes as drawn, not a scaled
    // larger picture; and a double-density screen gets the double size.
    const QIcon mailbox = LoadPicture("havemail");
    for (int size : MailboxSizes) {
        SCOPED_TRACE(size);
        const QImage drawn = Load(QStringLiteral("havemail-%1.png").arg(size));
        EXPECT_TRUE(SamePixels(mailbox.pixmap(QSize(size, size), 1.0).toImage(), drawn));
    }
    EXPECT_TRUE(SamePixels(mailbox.pixmap(QSize(16, 16), 2.0).toImage(), Load("havemail-32.png")));

    // A glyph's double size serves a double-density screen and a plain one
    // that asks for the larger size alike.
    const QIcon ok = LoadPicture("ok");
    EXPECT_TRUE(SamePixels(ok.pixmap(QSize(18, 18), 2.0).toImage(), Load("ok@2x.png")));
    EXPECT_TRUE(SamePixels(ok.pixmap(QSize(36, 36), 1.0).toImage(), Load("ok@2x.png")));
    EXPECT_TRUE(SamePixels(ok.pixmap(QSize(18, 18), 1.0, QIcon::Disabled).toImage(), Load("ok-disabled.png")));
}

TEST(LoadPixmap, PicksTheExactFileOrScalesTheNearestLargerOne)
{
    struct Case {
        const char* Name;
        int Logical;
        qreal Ratio;
        const char* Source;  // the file the pixels must come from
        int Pixels;
    };
    const Case cases[] = {
        {"havemail", 16, 1.0, "havemail-16.png", 16},
        {"havemail", 16, 2.0, "havemail-32.png", 32},
        {"nomail", 22, 2.0, "nomail-44.png", 44},
        {"ok", 18, 1.0, "ok.png", 18},
        {"ok", 18, 2.0, "ok@2x.png", 36},
        {"havemail", 30, 1.0, "havemail-32.png", 30},   // nearest larger, scaled down
        {"havemail", 18, 1.5, "havemail-32.png", 27},   // 27 device pixels
        {"havemail", 10, 1.0, "havemail-16.png", 10},   // below the smallest
        {"havemail", 100, 2.0, "havemail-128.png", 200},  // above the largest, scaled up
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 x%3").arg(c.Name).arg(c.Logical).arg(c.Ratio).toStdString());
        const QPixmap pixmap = LoadPixmap(c.Name, c.Logical, c.Ratio);
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_EQ(pixmap.size(), QSize(c.Pixels, c.Pixels));
        EXPECT_EQ(pixmap.devicePixelRatio(), c.Ratio);
        EXPECT_EQ(pixmap.deviceIndependentSize(), QSizeF(c.Logical, c.Logical));

        QImage expected = Load(c.Source);
        if (expected.width() != c.Pixels)
            expected = expected.scaled(c.Pixels, c.Pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        EXPECT_TRUE(SamePixels(pixmap.toImage(), expected));
    }
}

TEST(LoadPixmap, GivesANullPixmapForWhatItCannotServe)
{
    EXPECT_TRUE(LoadPixmap("no-such-picture", 16, 1.0).isNull());
    EXPECT_TRUE(LoadPixmap("havemail", 0, 1.0).isNull());
    EXPECT_TRUE(LoadPixmap("havemail", 16, 0.0).isNull());
}

}  // namespace
