#include "IconTheme.h"

#include "DesktopEntries.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIconEngine>
#include <QPainter>

namespace platform {
namespace {

// Hands out another icon's pictures under a name of its own.
class NamedIconEngine final : public QIconEngine {
public:
    NamedIconEngine(QIcon icon, QString name) : FIcon(std::move(icon)), FName(std::move(name)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        FIcon.paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return FIcon.pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return FIcon.pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return FIcon.actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return FIcon.availableSizes(mode, state);
    }
    QString iconName() override { return FName; }
    bool isNull() override { return FIcon.isNull(); }
    QString key() const override { return QStringLiteral("vantrel-named"); }
    QIconEngine* clone() const override { return new NamedIconEngine(FIcon, FName); }

private:
    QIcon FIcon;
    QString FName;
};

bool HasThemePicture(const QString& folder, const QString& name)
{
    const QString apps = folder + QStringLiteral("/hicolor/%1/apps/") + name;
    return QFileInfo::exists(apps.arg(QStringLiteral("scalable")) + QStringLiteral(".svg"))
           || QFileInfo::exists(apps.arg(QStringLiteral("16x16")) + QStringLiteral(".png"));
}

QString Canonical(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

} // namespace

QString InstalledIconsFolder()
{
    return InstalledIconsFolder(QCoreApplication::applicationDirPath());
}

QString InstalledIconsFolder(const QString& programFolder)
{
    const QDir bin(programFolder);
    if (bin.dirName() != QLatin1String("bin"))
        return {};
    const QString folder = Canonical(bin.absoluteFilePath(QStringLiteral("../share/icons")));
    return HasThemePicture(folder, QStringLiteral("vantrel")) ? folder : QString();
}

bool IconsFolderSearched(const QString& folder)
{
    const QString wanted = Canonical(folder);
    for (const QString& dir : DataFolders()) {
        if (Canonical(dir + QStringLiteral("/icons")) == wanted)
            return true;
    }
    return false;
}

QString ThemePictureFile(const QString& folder, const QString& name)
{
    const QString apps = folder + QStringLiteral("/hicolor/%1/apps/") + name;
    const QString scalable = apps.arg(QStringLiteral("scalable")) + QStringLiteral(".svg");
    if (QFileInfo::exists(scalable))
        return scalable;
    for (int size : {128, 96, 64, 48, 32, 24, 22, 16}) {
        const QString file = apps.arg(QStringLiteral("%1x%1").arg(size)) + QStringLiteral(".png");
        if (QFileInfo::exists(file))
            return file;
    }
    return {};
}

QIcon InstalledThemeIcon(const QIcon& picture, const QString& themeName)
{
    const QString folder = InstalledIconsFolder();
    if (folder.isEmpty() || picture.isNull() || !HasThemePicture(folder, themeName))
        return picture;
    return QIcon(new NamedIconEngine(picture, themeName));
}

} // namespace platform
