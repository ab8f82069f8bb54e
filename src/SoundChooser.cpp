#include "SoundChooser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace soundchooser {

namespace {

// The XDG base folders for data, the user's own first (XDG Base Directory
// Specification: XDG_DATA_HOME defaults to ~/.local/share, XDG_DATA_DIRS to
// /usr/local/share:/usr/share; an empty or relative entry is ignored).
QStringList DataFolders()
{
    QStringList folders;
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (!QDir::isAbsolutePath(home))
        home = QDir::home().filePath(QStringLiteral(".local/share"));
    folders << home;
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(dir))
            folders << dir;
    return folders;
}

QString FirstFolder(const QStringList& bases, const QString& below)
{
    for (const QString& base : bases) {
        const QString folder = QDir(base).filePath(below);
        if (QFileInfo(folder).isDir())
            return QDir::cleanPath(folder);
    }
    return QString();
}

} // namespace

QStringList NameFilters()
{
    return {QCoreApplication::translate("TSetupFrm", "Sound Files (*.wav *.oga *.ogg)"),
            QCoreApplication::translate("TSetupFrm", "All Files (*)")};
}

QString StartFolder(const QString& FileName)
{
    if (!FileName.isEmpty()) {
        const QString own = QFileInfo(FileName).absolutePath();
        if (QFileInfo(own).isDir())
            return own;
    }
    const QStringList bases = DataFolders();
    QString folder = FirstFolder(bases, QStringLiteral("sounds/freedesktop/stereo"));
    if (folder.isEmpty())
        folder = FirstFolder(bases, QStringLiteral("sounds"));
    return folder;
}

void Prepare(QFileDialog* Dialog, const QString& FileName)
{
    if (Dialog->nameFilters() != NameFilters())
        Dialog->setNameFilters(NameFilters());
    const QString folder = StartFolder(FileName);
    if (folder.isEmpty())
        return;
    Dialog->setDirectory(folder);
    if (!FileName.isEmpty() && QFileInfo(FileName).absolutePath() == folder)
        Dialog->selectFile(QFileInfo(FileName).absoluteFilePath());
}

} // namespace soundchooser
