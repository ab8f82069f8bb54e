#include "IconBadge.h"

#include <QFontMetricsF>
#include <QIconEngine>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace platform {
namespace {

const QColor BadgeFill(0xC6, 0x28, 0x28);
const QColor BadgeDigits(Qt::white);

QFont BadgeFont(int pixelSize)
{
    // The desktop's sans-serif rather than its interface font, which may be
    // a condensed or decorative face; hinted in full, since at 7 pixels a
    // stem that falls between two pixel columns turns to grey.
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Bold);
    font.setHintingPreference(QFont::PreferFullHinting);
    font.setPixelSize(pixelSize);
    return font;
}

// The smallest pixel size whose digits are at least height pixels high:
// the narrowest letters that reach the height.
int DigitPixelSize(int height)
{
    for (int size = 4; size < 4 * height; ++size) {
        if (QFontMetricsF(BadgeFont(size)).tightBoundingRect(QStringLiteral("0")).height() >= height)
            return size;
    }
    return height;
}

// Draws the badge into image's bottom-right corner; scale is the image's
// device pixels per device-independent pixel.
void DrawBadge(QImage& image, const QString& text, qreal scale)
{
    const int side = std::min(image.width(), image.height());
    const qreal logical = side / scale;
    const int height = std::min(side, static_cast<int>(std::lround((4 + 0.375 * logical) * scale)));
    int pad = std::max(1, static_cast<int>(std::lround(0.2 * height)));

    QFont font = BadgeFont(DigitPixelSize(static_cast<int>(std::lround(0.7 * height))));
    qreal textWidth = QFontMetricsF(font).horizontalAdvance(text);
    int width = std::max(height, static_cast<int>(std::ceil(textWidth)) + 2 * pad);
    qreal squeeze = 1;
    if (width > image.width()) {
        // Across the whole width, with the least margin that keeps the
        // digits off the rounded ends, in narrower letters (the font's
        // condensed face where it has one). A font that cannot be narrowed
        // is drawn squeezed.
        width = image.width();
        pad = std::max(1, static_cast<int>(std::lround(scale)));
        const qreal room = width - 2 * pad;
        font.setStretch(std::clamp(static_cast<int>(100 * room / textWidth), 50, 99));
        textWidth = QFontMetricsF(font).horizontalAdvance(text);
        if (textWidth > room) {
            squeeze = room / textWidth;
            textWidth = room;
        }
    }

    const QRect badge(image.width() - width, image.height() - height, width, height);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(BadgeFill);
    painter.drawRoundedRect(QRectF(badge), height / 2.0, height / 2.0);

    // The digits' own box, not the font's ascent and descent, is centred,
    // on whole pixels so that the hinted stems stay sharp.
    const QFontMetricsF metrics(font);
    const QRectF digits = metrics.tightBoundingRect(QStringLiteral("0"));
    const qreal left = std::round(badge.x() + (width - textWidth) / 2);
    const qreal baseline = std::round(badge.y() + height / 2.0 - digits.center().y());
    painter.setFont(font);
    painter.setPen(BadgeDigits);
    if (squeeze < 1) {
        painter.translate(left, baseline);
        painter.scale(squeeze, 1);
        painter.drawText(QPointF(0, 0), text);
    } else {
        painter.drawText(QPointF(left, baseline), text);
    }
}

// Another icon's pictures with the badge on them. Hosts ask for a picture
// on every repaint (an XEmbed icon paints through QIcon::paint), so each
// size is drawn once and kept.
class BadgedIconEngine final : public QIconEngine {
public:
    BadgedIconEngine(QIcon picture, QString text) : FPicture(std::move(picture)), FText(std::move(text)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        painter->drawPixmap(rect, scaledPixmap(rect.size() * ratio, mode, state, ratio));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // size is in device pixels (QIcon::pixmap passes the logical size times
    // scale).
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        const Key key{size.width(), size.height(), static_cast<int>(std::lround(scale * 100)), mode, state};
        auto found = FDrawn.find(key);
        if (found != FDrawn.end())
            return found->second;
        QImage image = FPicture.pixmap(size / scale, scale, mode, state)
                           .toImage()
                           .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // The badge is laid out in the image's own pixels.
        image.setDevicePixelRatio(1.0);
        if (!image.isNull())
            DrawBadge(image, FText, scale);
        QPixmap drawn = QPixmap::fromImage(std::move(image));
        drawn.setDevicePixelRatio(scale);
        // A tray window that is resized again and again would otherwise
        // keep a picture for every size it went through.
        if (FDrawn.size() >= MaxDrawn)
            FDrawn.clear();
        FDrawn.emplace(key, drawn);
        return drawn;
    }

    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return FPicture.actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return FPicture.availableSizes(mode, state);
    }
    QString iconName() override { return {}; }
    bool isNull() override { return FPicture.isNull(); }
    QString key() const override { return QStringLiteral("vantrel-badged"); }
    QIconEngine* clone() const override { return new BadgedIconEngine(FPicture, FText); }

private:
    using Key = std::tuple<int, int, int, int, int>;
    static constexpr std::size_t MaxDrawn = 32;

    QIcon FPicture;
    QString FText;
    std::map<Key, QPixmap> FDrawn;
};

} // namespace

QString BadgeText(std::int32_t count)
{
    if (count <= 0)
        return {};
    return count > 99 ? QStringLiteral("99+") : QString::number(count);
}

QIcon BadgedIcon(const QIcon& picture, const QString& text)
{
    if (text.isEmpty() || picture.isNull())
        return picture;
    return QIcon(new BadgedIconEngine(picture, text));
}

} // namespace platform
