#include "DesktopEntries.h"

#include "FileSystem.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QStandardPaths>

#include <unistd.h>

namespace platform {
namespace {

// Desktop files are small; anything larger is no desktop file.
constexpr qsizetype MaxDesktopFileBytes = 1024 * 1024;

std::optional<QByteArray> readSmallFile(const QString& path)
{
    QByteArray content;
    struct stat info;
    int error = 0;
    if (!ReadRegularFile(QFile::encodeName(path), content, info, error) || content.size() > MaxDesktopFileBytes)
        return std::nullopt;
    return content;
}

// The keys of one group of a desktop-file-style content: "[Group]" headers,
// "Key=Value" lines (blanks around "=" dropped), "#" comments. The first of
// two equal keys wins. Key names are case-sensitive.
QMap<QString, QString> groupOf(const QByteArray& content, const QString& group)
{
    QMap<QString, QString> keys;
    bool inGroup = false;
    for (const QByteArray& raw : content.split('\n')) {
        const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#'))
            continue;
        if (trimmed.startsWith('[')) {
            inGroup = trimmed.endsWith(']') && QString::fromUtf8(trimmed.mid(1, trimmed.size() - 2)) == group;
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0)
            continue;
        const QString key = QString::fromUtf8(line.left(equals).trimmed());
        if (!keys.contains(key))
            keys.insert(key, QString::fromUtf8(line.mid(equals + 1).trimmed()));
    }
    return keys;
}

// A string value with its escapes undone: \s \n \t \r \\ (and \; kept as
// it is, for lists).
QString unescapeValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype k = 0; k < value.size(); ++k) {
        const QChar c = value[k];
        if (c != QLatin1Char('\\') || k + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value[++k];
        switch (next.unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case '\\': out += QLatin1Char('\\'); break;
        default: out += c; out += next; break;
        }
    }
    return out;
}

// The locale names a localised key is looked for under, best first, from
// the messages' locale (LC_ALL, LC_MESSAGES, LANG, as POSIX orders them),
// lang_COUNTRY.ENCODING@MODIFIER: lang_COUNTRY@MODIFIER, lang_COUNTRY,
// lang@MODIFIER, lang. The encoding takes no part in the match.
QStringList localeNames()
{
    QString locale;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = qEnvironmentVariable(variable);
        if (!locale.isEmpty())
            break;
    }
    if (locale.isEmpty() || locale == QStringLiteral("C") || locale == QStringLiteral("POSIX"))
        return {};
    QString modifier;
    if (const qsizetype at = locale.indexOf(QLatin1Char('@')); at >= 0) {
        modifier = locale.mid(at);
        locale.truncate(at);
    }
    if (const qsizetype dot = locale.indexOf(QLatin1Char('.')); dot >= 0)
        locale.truncate(dot);
    QString lang = locale;
    QString country;
    if (const qsizetype underscore = locale.indexOf(QLatin1Char('_')); underscore >= 0) {
        lang = locale.left(underscore);
        country = locale.mid(underscore);
    }
    QStringList names;
    if (!country.isEmpty() && !modifier.isEmpty())
        names << lang + country + modifier;
    if (!country.isEmpty())
        names << lang + country;
    if (!modifier.isEmpty())
        names << lang + modifier;
    names << lang;
    return names;
}

// A localestring key's value for the messages' locale: Key[locale] for the
// best of localeNames() that the group has, else Key.
QString localised(const QMap<QString, QString>& keys, const QString& key)
{
    for (const QString& name : localeNames()) {
        const auto found = keys.constFind(key + QLatin1Char('[') + name + QLatin1Char(']'));
        if (found != keys.cend())
            return *found;
    }
    return keys.value(key);
}

QStringList folderList(const char* homeVariable, const QString& homeDefault, const char* dirsVariable,
                       const QString& dirsDefault)
{
    QStringList folders;
    const QString home = qEnvironmentVariable(homeVariable);
    folders << (home.startsWith(QLatin1Char('/')) ? home : QDir::homePath() + homeDefault);
    QString dirs = qEnvironmentVariable(dirsVariable);
    if (dirs.isEmpty())
        dirs = dirsDefault;
    for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (dir.startsWith(QLatin1Char('/')))
            folders << dir;
    return folders;
}

std::optional<QStringList> expandFieldCodes(const QStringList& words, const TDesktopEntry* entry)
{
    QStringList out;
    for (const QString& word : words) {
        if (word.size() == 2 && word[0] == QLatin1Char('%')) {
            switch (word[1].unicode()) {
            case 'i':
                if (entry && !entry->Icon.isEmpty())
                    out << QStringLiteral("--icon") << entry->Icon;
                continue;
            case 'c':
                if (entry)
                    out << entry->Name;
                continue;
            case 'k':
                if (entry)
                    out << entry->FilePath;
                continue;
            case '%':
                out << QStringLiteral("%");
                continue;
            default:
                // %f %F %u %U and the deprecated codes: no file, no URL.
                continue;
            }
        }
        QString expanded;
        for (qsizetype k = 0; k < word.size(); ++k) {
            if (word[k] != QLatin1Char('%')) {
                expanded += word[k];
            } else if (k + 1 < word.size()) {
                const QChar code = word[++k];
                if (code == QLatin1Char('%'))
                    expanded += code;
                else if (code == QLatin1Char('c') && entry)
                    expanded += entry->Name;
                else if (code == QLatin1Char('k') && entry)
                    expanded += entry->FilePath;
            }
        }
        out << expanded;
    }
    if (out.isEmpty() || out.first().isEmpty())
        return std::nullopt;
    return out;
}

bool usable(const TDesktopEntry& entry)
{
    if (entry.Hidden || entry.Exec.isEmpty())
        return false;
    if (entry.TryExec.isEmpty())
        return true;
    if (entry.TryExec.startsWith(QLatin1Char('/')))
        return ::access(QFile::encodeName(entry.TryExec).constData(), X_OK) == 0;
    return !QStandardPaths::findExecutable(entry.TryExec).isEmpty();
}

// The MIME applications lists, in the order they are consulted.
QStringList mimeappsLists()
{
    QStringList desktops;
    for (const QString& desktop : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        desktops << desktop.toLower();
    QStringList lists;
    auto add = [&lists, &desktops](const QString& folder) {
        for (const QString& desktop : desktops)
            lists << folder + QLatin1Char('/') + desktop + QStringLiteral("-mimeapps.list");
        lists << folder + QStringLiteral("/mimeapps.list");
    };
    for (const QString& folder : ConfigFolders())
        add(folder);
    for (const QString& folder : DataFolders())
        add(folder + QStringLiteral("/applications"));
    return lists;
}

QStringList idsOf(const QString& value)
{
    return value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

} // namespace

std::optional<QStringList> SplitExecLine(const QString& Exec)
{
    QStringList words;
    QString word;
    bool inWord = false;
    bool quoted = false;
    for (qsizetype k = 0; k < Exec.size(); ++k) {
        const QChar c = Exec[k];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\') && k + 1 < Exec.size()) {
                word += Exec[++k];
            } else {
                word += c;
            }
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted)
        return std::nullopt;
    if (inWord)
        words << word;
    if (words.isEmpty())
        return std::nullopt;
    return words;
}

std::optional<TDesktopEntry> DesktopEntryFromText(const QByteArray& Content, const QString& FilePath)
{
    if (!Content.contains("[Desktop Entry]"))
        return std::nullopt;
    const QMap<QString, QString> keys = groupOf(Content, QStringLiteral("Desktop Entry"));
    TDesktopEntry entry;
    entry.FilePath = FilePath;
    entry.Name = unescapeValue(localised(keys, QStringLiteral("Name")));
    entry.Icon = unescapeValue(keys.value(QStringLiteral("Icon")));
    entry.Exec = unescapeValue(keys.value(QStringLiteral("Exec")));
    entry.TryExec = unescapeValue(keys.value(QStringLiteral("TryExec")));
    entry.Path = unescapeValue(keys.value(QStringLiteral("Path")));
    entry.Hidden = keys.value(QStringLiteral("Hidden")) == QStringLiteral("true");
    const QString type = keys.value(QStringLiteral("Type"), QStringLiteral("Application"));
    if (type != QStringLiteral("Application"))
        entry.Hidden = true;
    return entry;
}

std::optional<QStringList> ExecWordsOf(const TDesktopEntry& Entry)
{
    const std::optional<QStringList> words = SplitExecLine(Entry.Exec);
    if (!words)
        return std::nullopt;
    return expandFieldCodes(*words, &Entry);
}

std::optional<QStringList> CommandWords(const QString& CommandLine)
{
    const std::optional<QStringList> words = SplitExecLine(CommandLine);
    if (!words)
        return std::nullopt;
    return expandFieldCodes(*words, nullptr);
}

QStringList DataFolders()
{
    return folderList("XDG_DATA_HOME", QStringLiteral("/.local/share"), "XDG_DATA_DIRS",
                      QStringLiteral("/usr/local/share:/usr/share"));
}

QStringList ConfigFolders()
{
    return folderList("XDG_CONFIG_HOME", QStringLiteral("/.config"), "XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
}

std::optional<TDesktopEntry> FindDesktopEntry(const QString& DesktopId)
{
    if (!DesktopId.endsWith(QStringLiteral(".desktop")) || DesktopId.contains(QLatin1Char('/'))
        || DesktopId.startsWith(QLatin1Char('.')))
        return std::nullopt;
    // "a-b-c.desktop" is applications/a-b-c.desktop, or a/b-c.desktop, or
    // a/b/c.desktop (and so on), in each folder.
    QStringList relatives{DesktopId};
    for (qsizetype k = 0; k < relatives.size(); ++k) {
        const QString& relative = relatives[k];
        const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
        const qsizetype dash = relative.indexOf(QLatin1Char('-'), slash + 1);
        if (dash > slash + 1 && dash < relative.size() - 9) {
            QString deeper = relative;
            deeper[dash] = QLatin1Char('/');
            relatives << deeper;
        }
    }
    for (const QString& folder : DataFolders()) {
        for (const QString& relative : relatives) {
            const QString path = folder + QStringLiteral("/applications/") + relative;
            const std::optional<QByteArray> content = readSmallFile(path);
            if (!content)
                continue;
            std::optional<TDesktopEntry> entry = DesktopEntryFromText(*content, path);
            if (!entry || entry->Hidden)
                return std::nullopt;
            return entry;
        }
    }
    return std::nullopt;
}

std::optional<TDesktopEntry> DefaultApplicationFor(const QString& MimeType)
{
    QList<QByteArray> contents;
    for (const QString& list : mimeappsLists())
        if (const std::optional<QByteArray> content = readSmallFile(list))
            contents << *content;
    auto firstUsable = [](const QStringList& ids, const QSet<QString>& removed) -> std::optional<TDesktopEntry> {
        for (const QString& id : ids) {
            if (removed.contains(id))
                continue;
            std::optional<TDesktopEntry> entry = FindDesktopEntry(id);
            if (entry && usable(*entry))
                return entry;
        }
        return std::nullopt;
    };
    for (const QByteArray& content : contents) {
        const QStringList ids = idsOf(groupOf(content, QStringLiteral("Default Applications")).value(MimeType));
        if (std::optional<TDesktopEntry> entry = firstUsable(ids, {}))
            return entry;
    }
    QSet<QString> removed;
    for (const QByteArray& content : contents) {
        for (const QString& id : idsOf(groupOf(content, QStringLiteral("Removed Associations")).value(MimeType)))
            removed.insert(id);
        const QStringList ids = idsOf(groupOf(content, QStringLiteral("Added Associations")).value(MimeType));
        if (std::optional<TDesktopEntry> entry = firstUsable(ids, removed))
            return entry;
    }
    return std::nullopt;
}

} // namespace platform
