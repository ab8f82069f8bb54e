/*
 * Turns small text files beside the executable into numbered string tables held in memory.
 * LoadLibraryA parses a whole file into a map and stores it under a new handle in one process-wide
 * table, which LoadStringA searches and FreeLibrary trims. The file is closed by then, so later
 * edits to it don't affect a handle already given out.
 */
#include "StringLibrary.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <map>
#include <unistd.h>

namespace platform {
namespace {

struct Libraries {
    HMODULE next = 32;
    std::map<HMODULE, std::map<std::uint32_t, QString>> loaded;
};

Libraries& libraries()
{
    static Libraries l;
    return l;
}

} // namespace

QString ProgramFolder()
{
    char path[4096];
    // readlink writes no terminator, so one byte is kept back for it.
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return QString();
    path[n] = '\0';
    return QFileInfo(QString::fromLocal8Bit(path)).absolutePath();
}

HMODULE LoadLibraryA(const char* fileName)
{
    if (!fileName)
        return 0;
    QString name = QString::fromUtf8(fileName);
    // A bare name only: a path would let the name reach outside the folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
        name == QLatin1String(".."))
        return 0;
    QFile file(ProgramFolder() + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    std::map<std::uint32_t, QString> strings;
    while (!file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine());
        while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Only the first "=" splits the line: "7=a=b" stores "a=b" under 7.
        int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        bool ok = false;
        std::uint32_t id = line.left(eq).trimmed().toUInt(&ok);
        if (ok && !strings.count(id))
            strings.emplace(id, line.mid(eq + 1));
    }
    Libraries& l = libraries();
    HMODULE h = l.next++;
    // 0 means failure to callers, so a counter that wraps restarts at 32.
    if (l.next == 0)
        l.next = 32;
    l.loaded.emplace(h, std::move(strings));
    return h;
}

int LoadStringA(HMODULE module, std::uint32_t id, QString& buffer, int bufferMax)
{
    buffer.clear();
    auto& loaded = libraries().loaded;
    auto it = loaded.find(module);
    if (it == loaded.end() || bufferMax <= 1)
        return 0;
    auto s = it->second.find(id);
    if (s == it->second.end())
        return 0;
    const QString& text = s->second;
    int chars = 0;
    // Counts code points, not UTF-16 units: with bufferMax 3, a surrogate pair followed by "ab"
    // yields the pair and "a", returning 2 though buffer.size() is 3.
    for (qsizetype i = 0; i < text.size() && chars < bufferMax - 1; ++chars) {
        qsizetype step = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        buffer.append(text.mid(i, step));
        i += step;
    }
    return chars;
}

bool FreeLibrary(HMODULE module)
{
    return libraries().loaded.erase(module) != 0;
}

} // namespace platform
