#include "Autostart.h"

#include "DesktopEntries.h"
#include "FileSystem.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Entries are small; anything larger is no entry of ours.
constexpr qsizetype MaxEntryBytes = 64 * 1024;

QString reasonOf(int error)
{
    return QString::fromLocal8Bit(std::strerror(error ? error : EIO));
}

// The characters that the Exec rules reserve: a word holding one of them
// is quoted.
bool reserved(QChar c)
{
    static const QString chars = QStringLiteral(" \t\n\r\"'\\><~|&;$*?#()`");
    return chars.contains(c);
}

// The string escapes of a value (its content may hold any character but a
// line break, and a backslash stands for an escape).
QString escapeValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        default: out += c; break;
        }
    }
    return out;
}

} // namespace

QString AutostartPath(const QString& DesktopId)
{
    return ConfigFolders().first() + QStringLiteral("/autostart/") + DesktopId;
}

bool AutostartEnabled(const QString& DesktopId)
{
    const QString path = AutostartPath(DesktopId);
    QByteArray content;
    struct stat info;
    int error = 0;
    if (!ReadRegularFile(QFile::encodeName(path), content, info, error) || content.size() > MaxEntryBytes)
        return false;
    // Hidden for Hidden=true, and for an entry that is no application.
    const std::optional<TDesktopEntry> entry = DesktopEntryFromText(content, path);
    return entry && !entry->Hidden;
}

QString ExecWord(const QString& Word)
{
    QString word;
    bool quote = Word.isEmpty();
    for (const QChar c : Word) {
        if (c == QLatin1Char('%')) {
            word += QStringLiteral("%%");
            continue;
        }
        if (!reserved(c)) {
            word += c;
            continue;
        }
        quote = true;
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            word += QLatin1Char('\\');
        word += c;
    }
    if (quote)
        word = QLatin1Char('"') + word + QLatin1Char('"');
    return escapeValue(word);
}

QByteArray AutostartEntry(const QString& Name, const QStringList& Words, const QString& Icon)
{
    QStringList exec;
    for (const QString& word : Words)
        exec << ExecWord(word);
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\n");
    text += QStringLiteral("Name=") + escapeValue(Name) + QLatin1Char('\n');
    text += QStringLiteral("Exec=") + exec.join(QLatin1Char(' ')) + QLatin1Char('\n');
    if (!Icon.isEmpty())
        text += QStringLiteral("Icon=") + escapeValue(Icon) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\nX-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

QString WriteAutostart(const QString& DesktopId, const QByteArray& Content)
{
    const QByteArray path = QFile::encodeName(AutostartPath(DesktopId));
    const QByteArray folder = ParentOf(path);
    errno = 0;
    if (!MakeFolders(folder)) {
        // MakeFolders leaves errno as it was for a path that is there but is
        // no folder.
        struct stat info;
        const int error = ::stat(folder.constData(), &info) == 0 && !S_ISDIR(info.st_mode) ? ENOTDIR : errno;
        return reasonOf(error);
    }
    // Readable by all, as desktop entries are; the session reads it as
    // the user anyway.
    errno = 0;
    if (!ReplaceFile(path, Content, 0644, nullptr))
        return reasonOf(errno);
    return QString();
}

QString RemoveAutostart(const QString& DesktopId)
{
    const QByteArray path = QFile::encodeName(AutostartPath(DesktopId));
    if (::unlink(path.constData()) != 0 && errno != ENOENT)
        return reasonOf(errno);
    SyncFolder(ParentOf(path));
    return QString();
}

} // namespace platform
