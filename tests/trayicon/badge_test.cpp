#include "IconBadge.h"
#include "Pictures.h"

#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

using platform::BadgedIcon;
using platform::BadgeText;

namespace {

TEST(BadgeText, SaysTheCountUpTo99)
{
    const std::vector<std::pair<std::int32_t, QString>> cases = {
        {std::numeric_limits<std::int32_t>::min(), QString()},
        {-1, QString()},
        {0, QString()},
        {1, QStringLiteral("1")},
        {9, QStringLiteral("9")},
        {42, QStringLiteral("42")},
        {99, QStringLiteral("99")},
        {100, QStringLiteral("99+")},
        {12345, QStringLiteral("99+")},
        {std::numeric_limits<std::int32_t>::max(), QStringLiteral("99+")},
    };
    for (const auto& [count, text] : cases)
        EXPECT_EQ(BadgeText(count), text) << count;
}

// A picture that a tray host may find by name, as the installed theme's are.
class NamedEngine final : public QIconEngine {
public:
    explicit NamedEngine(QIcon picture) : FPicture(std::move(picture)) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        FPicture.paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return FPicture.pixmap(size, mode, state);
    }
    QString iconName() override { return QStringLiteral("vantrel-havemail"); }
    QIconEngine* clone() const override { return new NamedEngine(FPicture); }

private:
    QIcon FPicture;
};

TEST(BadgedIcon, NoCountIsThePictureItselfAndACountHasNoName)
{
    const QIcon mailbox = LoadPicture(QStringLiteral("havemail"));
    ASSERT_FALSE(mailbox.isNull());
    for (std::int32_t count : {0, -3}) {
        const QIcon shown = BadgedIcon(mailbox, BadgeText(count));
        EXPECT_EQ(shown.cacheKey(), mailbox.cacheKey()) << count;
    }
    EXPECT_TRUE(BadgedIcon(QIcon(), BadgeText(3)).isNull()) << "no picture, no badge on nothing";

    // A host that has a name draws the theme's picture by it, without the
    // badge: the badged picture must go by its pixels alone.
    const QIcon named(new NamedEngine(mailbox));
    ASSERT_EQ(named.name(), QStringLiteral("vantrel-havemail"));
    EXPECT_EQ(BadgedIcon(named, BadgeText(0)).name(), named.name());
    EXPECT_TRUE(BadgedIcon(named, BadgeText(3)).name().isEmpty());
}

struct Size {
    int logical;
    qreal ratio;
};

// WCAG's relative luminance and contrast ratio.
double Luminance(QColor c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double Contrast(QColor a, QColor b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

class BadgeAtSize : public testing::TestWithParam<Size> {};

// The mailbox picture with each count at one tray size: the badge is drawn
// into the picture's bottom-right corner and nowhere else, its digits fit
// inside it, are tall enough to read and stand out from it; 100 and more
// show the same "99+", and a second request is the picture drawn before.
TEST_P(BadgeAtSize, SitsInTheCornerAndReads)
{
    const int logical = GetParam().logical;
    const qreal ratio = GetParam().ratio;
    const int side = qRound(logical * ratio);
    const QIcon mailbox = LoadPicture(QStringLiteral("havemail"));
    const QImage plain = mailbox.pixmap(QSize(logical, logical), ratio).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(plain.size(), QSize(side, side));

    std::map<QString, QImage> byText;
    for (std::int32_t count : {1, 9, 42, 99, 100, 12345}) {
        SCOPED_TRACE(testing::Message() << "count " << count);
        const QIcon badged = BadgedIcon(mailbox, BadgeText(count));
        const QPixmap drawn = badged.pixmap(QSize(logical, logical), ratio);
        ASSERT_EQ(drawn.size(), QSize(side, side));
        EXPECT_EQ(drawn.devicePixelRatio(), ratio);
        EXPECT_EQ(badged.pixmap(QSize(logical, logical), ratio).cacheKey(), drawn.cacheKey())
            << "each size is drawn once";
        const QImage image = drawn.toImage().convertToFormat(QImage::Format_ARGB32);

        // Where the badge is: the pixels that differ from the plain picture.
        QRect changed;
        QRect light;
        std::map<QRgb, int> colours;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const QRgb p = image.pixel(x, y);
                if (p == plain.pixel(x, y))
                    continue;
                changed |= QRect(x, y, 1, 1);
                ++colours[p];
                const QColor c = QColor::fromRgba(p);
                if (c.alpha() == 255 && c.red() >= 0xD0 && c.green() >= 0xD0 && c.blue() >= 0xD0)
                    light |= QRect(x, y, 1, 1);
            }
        }
        ASSERT_FALSE(changed.isEmpty());
        EXPECT_EQ(changed.right(), side - 1);
        EXPECT_EQ(changed.bottom(), side - 1);
        EXPECT_GE(changed.top(), side / 3) << "the top third, the flag, stays whole";

        // The digits: inside the badge with its colour around them, at
        // least 6 pixels high at 16 and three tenths of the picture at any
        // size.
        ASSERT_FALSE(light.isEmpty()) << "no digits";
        EXPECT_TRUE(changed.adjusted(1, 1, -1, -1).contains(light)) << "digits cut at the badge's edge";
        EXPECT_GE(light.height(), std::max(6 * ratio, 0.3 * side));
        QRgb fill = 0;
        int most = 0;
        for (const auto& [colour, n] : colours) {
            if (n > most) {
                most = n;
                fill = colour;
            }
        }
        EXPECT_GE(Contrast(QColor::fromRgba(fill), Qt::white), 4.5);

        byText.emplace(BadgeText(count), image);
        EXPECT_EQ(byText.at(BadgeText(count)), image) << "one text, one picture";
    }
    EXPECT_EQ(byText.size(), 5u);
    for (const auto& [text, image] : byText) {
        for (const auto& [other, otherImage] : byText) {
            if (text != other) {
                EXPECT_NE(image, otherImage) << text.toStdString() << " and " << other.toStdString();
            }
        }
    }
}

// An XEmbed icon paints through QIcon::paint at its window's size: that is
// the badged picture of that size.
TEST_P(BadgeAtSize, PaintsThePictureOfItsSize)
{
    const int logical = GetParam().logical;
    const qreal ratio = GetParam().ratio;
    const QIcon badged = BadgedIcon(LoadPicture(QStringLiteral("havemail")), BadgeText(42));
    QImage window(QSize(logical, logical) * ratio, QImage::Format_ARGB32_Premultiplied);
    window.setDevicePixelRatio(ratio);
    window.fill(Qt::transparent);
    QPainter painter(&window);
    badged.paint(&painter, QRect(0, 0, logical, logical));
    painter.end();
    EXPECT_EQ(window.convertToFormat(QImage::Format_ARGB32),
              badged.pixmap(QSize(logical, logical), ratio).toImage().convertToFormat(QImage::Format_ARGB32));
}

INSTANTIATE_TEST_SUITE_P(, BadgeAtSize,
    testing::Values(Size{16, 1}, Size{22, 1}, Size{24, 1}, Size{32, 1}, Size{16, 2}, Size{22, 2}, Size{24, 2},
                    Size{32, 2}),
    [](const auto& info) {
        return std::to_string(info.param.logical) + (info.param.ratio > 1 ? "AtScale2" : "");
    });

} // namespace
