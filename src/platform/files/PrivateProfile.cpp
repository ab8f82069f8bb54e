#include "PrivateProfile.h"

#include "FileSystem.h"

#include <QStringDecoder>

#include <QFile>

#include <cerrno>
#include <cstdlib> // mkostemp
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// A name or value decoded as it stands: QString::fromUtf8 drops a leading
// U+FEFF, so a name that began with one would never be found again, and
// every save would add another copy of its key. The decoder is stateless: a
// stateful one keeps a sequence cut off at the end of the piece for a next
// call that never comes, so "name\xF1=" read as the key "name", and a
// write or delete of "name" took that other line for its own.
QString DecodeUtf8(const char* data, qsizetype size)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    return decoder.decode(QByteArrayView(data, size));
}

} // namespace

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

QStringView trimmedName(QStringView name)
{
    while (!name.isEmpty() && isBlank(name.front()))
        name = name.mid(1);
    while (!name.isEmpty() && isBlank(name.back()))
        name.chop(1);
    return name;
}

bool sameName(const QString& a, QStringView b) { return QStringView(a).compare(b, Qt::CaseInsensitive) == 0; }

// One line of the content: [begin, end) is its text, [end, next) its line
// ending (LF, CR LF, or nothing on a last line without one).
struct Line {
    enum Kind { Other, Header, Key };
    Kind kind = Other;
    qsizetype begin = 0;
    qsizetype end = 0;
    qsizetype next = 0;
    QString name; // of the section or key, without its blanks
    // A key line's value text without its blanks; valueBegin is also where
    // the value starts when it is empty.
    qsizetype valueBegin = 0;
    qsizetype valueEnd = 0;
};

// Some editors put a UTF-8 byte order mark first; it is not part of the
// first line's text (and is kept when the file is written).
constexpr char Bom[] = "\xEF\xBB\xBF";
constexpr qsizetype BomSize = 3;

void classify(const QByteArray& content, Line& line)
{
    const char* d = content.constData();
    qsizetype s = line.begin;
    qsizetype e = line.end;
    while (s < e && isBlank(d[s]))
        ++s;
    while (e > s && isBlank(d[e - 1]))
        --e;
    if (s == e || d[s] == ';')
        return;
    auto trimmedText = [&](qsizetype from, qsizetype to) {
        while (from < to && isBlank(d[from]))
            ++from;
        while (to > from && isBlank(d[to - 1]))
            --to;
        return DecodeUtf8(d + from, to - from);
    };
    if (d[s] == '[') {
        // A "[" line without its "]" is neither a header nor a key.
        for (qsizetype i = s + 1; i < e; ++i) {
            if (d[i] == ']') {
                line.kind = Line::Header;
                line.name = trimmedText(s + 1, i);
                return;
            }
        }
        return;
    }
    for (qsizetype i = s; i < e; ++i) {
        if (d[i] == '=') {
            line.kind = Line::Key;
            line.name = trimmedText(s, i);
            qsizetype vb = i + 1;
            while (vb < e && isBlank(d[vb]))
                ++vb;
            line.valueBegin = vb;
            line.valueEnd = e;
            return;
        }
    }
}

std::vector<Line> splitLines(const QByteArray& content)
{
    std::vector<Line> lines;
    qsizetype n = content.size();
    qsizetype pos = content.startsWith(Bom) ? BomSize : 0;
    while (pos < n) {
        Line line;
        line.begin = pos;
        qsizetype lf = content.indexOf('\n', pos);
        line.next = lf < 0 ? n : lf + 1;
        line.end = lf < 0 ? n : lf;
        if (line.end > line.begin && content[line.end - 1] == '\r')
            --line.end;
        classify(content, line);
        pos = line.next;
        lines.push_back(std::move(line));
    }
    return lines;
}

bool endsWithLf(const QByteArray& content, const Line& line)
{
    return line.next > line.end && content[line.next - 1] == '\n';
}

QString valueOf(const QByteArray& content, const Line& line)
{
    const char* d = content.constData() + line.valueBegin;
    qsizetype size = line.valueEnd - line.valueBegin;
    if (size >= 2 && (d[0] == '"' || d[0] == '\'') && d[size - 1] == d[0]) {
        ++d;
        size -= 2;
    }
    return DecodeUtf8(d, size);
}

// Where the key lives: every line of it in the order of the file, and the
// line the key is added after when it is missing (the header of the first
// section of that name, or the last key line of that section).
struct Place {
    std::vector<qsizetype> keys;
    qsizetype insertAfter = -1;
};

Place find(const std::vector<Line>& lines, QStringView section, QStringView key)
{
    Place place;
    bool inSection = false;
    bool inFirstSection = false;
    for (qsizetype i = 0; i < qsizetype(lines.size()); ++i) {
        const Line& line = lines[i];
        if (line.kind == Line::Header) {
            inSection = sameName(line.name, section);
            inFirstSection = inSection && place.insertAfter < 0;
            if (inFirstSection)
                place.insertAfter = i;
            continue;
        }
        if (!inSection || line.kind != Line::Key)
            continue;
        if (inFirstSection)
            place.insertAfter = i;
        if (sameName(line.name, key))
            place.keys.push_back(i);
    }
    return place;
}

QByteArray lineEnding(const QByteArray& content)
{
    qsizetype lf = content.indexOf('\n');
    return lf > 0 && content[lf - 1] == '\r' ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
}

// The content up to the end of line, a last line without a line ending,
// which then gets eol. A lone CR ending such a line counts as its line
// ending; a CR before that one is the value's own, and is kept so by ending
// the line with CR LF, whose CR is taken as part of the ending.
QByteArray completedLastLine(const QByteArray& content, const Line& line, const QByteArray& eol)
{
    const bool crOfItsOwn = line.end > line.begin && content[line.end - 1] == '\r';
    return content.left(line.end) + (crOfItsOwn ? QByteArrayLiteral("\r\n") : eol);
}

bool hasLineBreak(QStringView text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// A name that would be read back as another name, or would break the line
// structure, cannot be stored.
bool storableSection(QStringView section)
{
    return !section.isEmpty() && !hasLineBreak(section) && !section.contains(QLatin1Char(']'));
}

bool storableKey(QStringView key)
{
    return !key.isEmpty() && !hasLineBreak(key) && !key.contains(QLatin1Char('=')) &&
           !key.startsWith(QLatin1Char(';')) && !key.startsWith(QLatin1Char('['));
}

// The value as written: inside double quotes when reading would otherwise
// drop its outer blanks or its outer pair of quotes.
QByteArray encodedValue(const QString& value)
{
    QByteArray text = value.toUtf8();
    if (text.isEmpty())
        return text;
    char first = text.front();
    char last = text.back();
    bool quoted = text.size() >= 2 && (first == '"' || first == '\'') && last == first;
    if (isBlank(first) || isBlank(last) || quoted)
        return '"' + text + '"';
    return text;
}

} // namespace

std::optional<QString> ProfileValue(const QByteArray& content, QStringView section, QStringView key)
{
    section = trimmedName(section);
    key = trimmedName(key);
    if (!storableSection(section) || !storableKey(key))
        return std::nullopt;
    std::vector<Line> lines = splitLines(content);
    Place place = find(lines, section, key);
    if (place.keys.empty())
        return std::nullopt;
    return valueOf(content, lines[place.keys.front()]);
}

std::optional<QByteArray> ProfileWithValue(const QByteArray& content, QStringView section, QStringView key,
                                           const QString* value)
{
    section = trimmedName(section);
    key = trimmedName(key);
    if (!storableSection(section) || !storableKey(key) || (value && hasLineBreak(*value)))
        return std::nullopt;
    std::vector<Line> lines = splitLines(content);
    Place place = find(lines, section, key);

    if (!value) {
        // Every line of the key goes: with the first one alone gone, a later
        // duplicate would become the value (a password said to be removed
        // would still be in the file).
        QByteArray result;
        result.reserve(content.size());
        qsizetype kept = 0;
        for (qsizetype i : place.keys) {
            result.append(content.constData() + kept, lines[i].begin - kept);
            kept = lines[i].next;
        }
        result.append(content.constData() + kept, content.size() - kept);
        return result;
    }

    QByteArray eol = lineEnding(content);
    QByteArray valueText = encodedValue(*value);
    if (!place.keys.empty()) {
        // The key's line keeps its spelling, indentation and line ending.
        const Line& line = lines[place.keys.front()];
        return content.left(line.valueBegin) + valueText + content.mid(line.end);
    }
    QByteArray keyLine = key.toUtf8() + '=' + valueText + eol;
    if (place.insertAfter >= 0) {
        const Line& line = lines[place.insertAfter];
        if (!endsWithLf(content, line))
            return completedLastLine(content, line, eol) + keyLine;
        return content.left(line.next) + keyLine + content.mid(line.next);
    }
    QByteArray result = content;
    if (!lines.empty() && !endsWithLf(content, lines.back()))
        result = completedLastLine(content, lines.back(), eol);
    return result + '[' + section.toUtf8() + ']' + eol + keyLine;
}

std::optional<QByteArray> ProfileWithoutSection(const QByteArray& content, QStringView section)
{
    section = trimmedName(section);
    if (!storableSection(section))
        return std::nullopt;
    const std::vector<Line> lines = splitLines(content);
    QByteArray result;
    result.reserve(content.size());
    // Up to the first line (a byte order mark stays).
    qsizetype kept = lines.empty() ? content.size() : lines.front().begin;
    result.append(content.constData(), kept);
    bool inSection = false;
    for (const Line& line : lines) {
        if (line.kind == Line::Header)
            inSection = sameName(line.name, section);
        if (!inSection)
            result.append(content.constData() + line.begin, line.next - line.begin);
    }
    return result;
}

QStringList ProfileSections(const QByteArray& content)
{
    QStringList names;
    for (const Line& line : splitLines(content)) {
        if (line.kind != Line::Header)
            continue;
        if (!names.contains(line.name, Qt::CaseInsensitive))
            names.append(line.name);
    }
    return names;
}

namespace {

// Follows symbolic links to the path of the file they name, which need not
// exist yet. Nothing when the chain is too long or a link cannot be read.
std::optional<QByteArray> followLinks(QByteArray path)
{
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info;
        // A path that cannot be looked at is left to the open that follows,
        // which reports it.
        if (::lstat(path.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            return path;
        char target[4096];
        ssize_t n = ::readlink(path.constData(), target, sizeof target);
        if (n <= 0 || n == ssize_t(sizeof target))
            return std::nullopt;
        QByteArray next(target, n);
        path = next.startsWith('/') ? next : ParentOf(path) + '/' + next;
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> GetPrivateProfileValue(const QString& section, const QString& key, const QString& path)
{
    QByteArray content;
    struct stat info;
    int error = 0;
    if (!ReadRegularFile(QFile::encodeName(path), content, info, error))
        return std::nullopt;
    return ProfileValue(content, section, key);
}

int GetPrivateProfileString(const QString& section, const QString& key, const QString& defaultValue,
                            QString& out, const QString& path)
{
    QString value = GetPrivateProfileValue(section, key, path).value_or(defaultValue);
    qsizetype units = 0;
    int characters = 0;
    while (units < value.size() && characters < ProfileValueMax) {
        bool pair = value[units].isHighSurrogate() && units + 1 < value.size() && value[units + 1].isLowSurrogate();
        units += pair ? 2 : 1;
        ++characters;
    }
    out = value.left(units);
    return characters;
}

QStringList GetPrivateProfileSectionNames(const QString& path)
{
    QByteArray content;
    struct stat info;
    int error = 0;
    if (!ReadRegularFile(QFile::encodeName(path), content, info, error))
        return {};
    return ProfileSections(content);
}

bool WritePrivateProfileString(const QString& section, const QString& key, const QString* value,
                               const QString& path)
{
    return WritePrivateProfileStrings({ProfileWrite{section, key, value ? std::optional<QString>(*value) : std::nullopt}},
                                      path);
}

bool WritePrivateProfileStrings(const std::vector<ProfileWrite>& writes, const QString& path)
{
    std::optional<QByteArray> target = followLinks(QFile::encodeName(path));
    if (!target)
        return false;
    QByteArray content;
    struct stat info;
    int error = 0;
    bool exists = ReadRegularFile(*target, content, info, error);
    if (!exists && error != ENOENT)
        return false;
    // The owner write bit is tested here because root may write any file:
    // a file its owner made read-only stays as it is for everyone.
    if (exists && ((info.st_mode & S_IWUSR) == 0 || ::faccessat(AT_FDCWD, target->constData(), W_OK, AT_EACCESS) != 0))
        return false;
    QByteArray updated = content;
    for (const ProfileWrite& write : writes) {
        std::optional<QByteArray> next =
            write.wholeSection
                ? ProfileWithoutSection(updated, write.section)
                : ProfileWithValue(updated, write.section, write.key, write.value ? &*write.value : nullptr);
        if (!next)
            return false;
        updated = std::move(*next);
    }
    // Nothing to change (a missing key deleted, a value written again):
    // there is no need to replace the file or to create one.
    if (updated == content)
        return true;
    if (!MakeFolders(ParentOf(*target)))
        return false;
    if (exists)
        return ReplaceFile(*target, updated, info.st_mode & 07777, &info);
    return ReplaceFile(*target, updated, 0600, nullptr);
}

} // namespace platform
