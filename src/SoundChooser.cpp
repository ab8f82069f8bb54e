/*
 * Sets up a file dialog for picking a sound: Prepare applies the filters, takes the folder from
 * StartFolder and preselects the current file only when it lies in that folder.
 */
#include "SoundChooser.h"

#include "DesktopEntries.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace soundchooser {

namespace {

// Tries the bases in the order given; empty when none holds such a directory.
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
    // The XDG data folders, the user's own first.
    const QStringList bases = platform::DataFolders();
    // This search goes through all bases before the next begins, so a stereo folder under the last
    // base wins over a plain sounds folder under the first.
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
    // If the file's own folder is gone, StartFolder has fallen back elsewhere, the paths differ
    // and no file is offered.
    if (!FileName.isEmpty() && QFileInfo(FileName).absolutePath() == folder)
        Dialog->selectFile(QFileInfo(FileName).absoluteFilePath());
}

} // namespace soundchooser
