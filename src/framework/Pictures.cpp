#include "Pictures.h"

#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace {

const QString PicturesFolder = QStringLiteral(":/pictures/");

struct PictureFile {
    QString Path;
    int Pixels;  // width and height as stored, in device pixels
    bool Disabled;
};

// name-N.png, name.png and name@Nx.png, each also as name-disabled...; the
// 16-colour versions (name-32x32-16color.png) are files of their own and do
// not belong to the set.
std::vector<PictureFile> PictureFiles(const QString& name)
{
    const QRegularExpression pattern(
        QStringLiteral("^%1(-disabled)?(-\\d+|@\\d+x)?\\.png$").arg(QRegularExpression::escape(name)));
    std::vector<PictureFile> files;
    const QStringList entries = QDir(PicturesFolder).entryList(QDir::Files, QDir::Name);
    for (const QString& entry : entries) {
        const QRegularExpressionMatch match = pattern.match(entry);
        if (!match.hasMatch())
            continue;
        const QString path = PicturesFolder + entry;
        const QSize size = QImageReader(path).size();
        if (size.isEmpty())
            continue;
        files.push_back({path, std::max(size.width(), size.height()), match.hasCaptured(1)});
    }
    return files;
}

// Whether a file of `candidate` pixels serves a request for `wanted` pixels
// better than one of `current`: the exact size first, then the nearest
// larger (scaling down keeps the drawing sharp), then the nearest smaller.
bool ServesBetter(int candidate, int current, int wanted)
{
    const auto rank = [wanted](int pixels) { return pixels == wanted ? 0 : pixels > wanted ? 1 : 2; };
    if (rank(candidate) != rank(current))
        return rank(candidate) < rank(current);
    return rank(candidate) == 1 ? candidate < current : candidate > current;
}

}  // namespace

QIcon LoadPicture(const QString& name)
{
    QIcon icon;
    for (const PictureFile& file : PictureFiles(name)) {
        QPixmap pixmap(file.Path);
        // A file named @2x loads with the ratio 2; inside an icon each pixmap
        // stands for its own pixel size, and the icon picks by that.
        pixmap.setDevicePixelRatio(1);
        icon.addPixmap(pixmap, file.Disabled ? QIcon::Disabled : QIcon::Normal);
    }
    return icon;
}

QPixmap LoadPixmap(const QString& name, int logicalSize, qreal devicePixelRatio)
{
    if (logicalSize <= 0 || !(devicePixelRatio > 0))
        return {};
    const int wanted = std::max(1, qRound(logicalSize * devicePixelRatio));

    const PictureFile* best = nullptr;
    const std::vector<PictureFile> files = PictureFiles(name);
    for (const PictureFile& file : files) {
        if (!file.Disabled && (!best || ServesBetter(file.Pixels, best->Pixels, wanted)))
            best = &file;
    }
    if (!best)
        return {};

    QImage image(best->Path);
    if (image.width() != wanted || image.height() != wanted)
        image = image.scaled(wanted, wanted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}
