#include "NewMail.h"

#include "FileSystem.h"
#include "Pop3.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>

namespace {

const QByteArray Header = QByteArrayLiteral("Vantrel seen messages 1");

// A state file larger than the longest listing a check takes, with room for
// its own lines, is no file of ours.
constexpr qsizetype MaxStateBytes = qsizetype{TPOP3::MaxUidlBytes} + 4096;

// An id as the file can hold it: one or more characters, none a blank or a
// control character.
bool isStorableId(const QByteArray& id)
{
    if (id.isEmpty())
        return false;
    for (char c : id)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return false;
    return true;
}

// A decimal number of at most nine digits (no sign, nothing else).
std::optional<std::int32_t> smallNumber(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    std::int32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

QString MailboxKey(const QString& Protocol, const QString& Server, const QString& UserName)
{
    // Host names are matched without regard to case; user names are not.
    return Protocol.toLower() + QLatin1Char('\n') + Server.toLower() + QLatin1Char('\n') + UserName;
}

QString StateFolder()
{
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    const QString base = state.startsWith(QLatin1Char('/')) ? state : QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/Vantrel");
}

QString StateFilePath(const QString& Key)
{
    const QByteArray hash = QCryptographicHash::hash(Key.toUtf8(), QCryptographicHash::Sha256).toHex();
    return StateFolder() + QStringLiteral("/seen-") + QString::fromLatin1(hash.left(32));
}

QByteArray SeenMessagesText(const TSeenMessages& Seen)
{
    QByteArray text = Header + "\ncount " + QByteArray::number(std::max<std::int32_t>(Seen.Count, 0)) + '\n';
    if (!Seen.IdsKnown)
        return text + "ids -\n";
    text += "ids " + QByteArray::number(Seen.Ids.size()) + '\n';
    for (const QString& id : Seen.Ids)
        text += id.toLatin1() + '\n';
    return text;
}

std::optional<TSeenMessages> SeenMessagesFromText(const QByteArray& Text)
{
    if (Text.size() > MaxStateBytes || !Text.endsWith('\n'))
        return std::nullopt;
    const QList<QByteArray> lines = Text.left(Text.size() - 1).split('\n');
    if (lines.size() < 3 || lines[0] != Header || !lines[1].startsWith("count ") || !lines[2].startsWith("ids "))
        return std::nullopt;
    TSeenMessages seen;
    const auto count = smallNumber(QByteArrayView(lines[1]).sliced(6));
    if (!count)
        return std::nullopt;
    seen.Count = *count;
    const QByteArrayView ids = QByteArrayView(lines[2]).sliced(4);
    if (ids == "-") {
        if (lines.size() != 3)
            return std::nullopt;
        return seen;
    }
    const auto idCount = smallNumber(ids);
    if (!idCount || lines.size() != 3 + *idCount)
        return std::nullopt;
    seen.IdsKnown = true;
    seen.Ids.reserve(*idCount);
    for (qsizetype k = 3; k < lines.size(); ++k) {
        if (!isStorableId(lines[k]))
            return std::nullopt;
        seen.Ids.append(QString::fromLatin1(lines[k]));
    }
    return seen;
}

std::int32_t CountNewMessages(const QString& Key, std::int32_t MessageCount, const QStringList& Ids, bool IdsKnown)
{
    const QByteArray path = QFile::encodeName(StateFilePath(Key));
    QByteArray old;
    struct stat info;
    int error = 0;
    std::optional<TSeenMessages> last;
    if (platform::ReadRegularFile(path, old, info, error))
        last = SeenMessagesFromText(old);

    TSeenMessages now;
    now.Count = std::max<std::int32_t>(MessageCount, 0);
    now.IdsKnown = IdsKnown;
    if (IdsKnown)
        for (const QString& id : Ids)
            if (isStorableId(id.toLatin1()))
                now.Ids.append(id);

    std::int32_t fresh = 0;
    if (!last) {
        fresh = now.Count;
    } else if (now.IdsKnown && last->IdsKnown) {
        const QSet<QString> before(last->Ids.cbegin(), last->Ids.cend());
        for (const QString& id : std::as_const(now.Ids))
            if (!before.contains(id))
                ++fresh;
        fresh = std::min(fresh, now.Count);
    } else {
        fresh = std::max<std::int32_t>(now.Count - last->Count, 0);
    }

    const QByteArray text = SeenMessagesText(now);
    if (!last || text != old) {
        // A state file that cannot be written is left as it was; the next
        // check then counts against it again.
        if (platform::MakeFolders(platform::ParentOf(path)))
            platform::ReplaceFile(path, text, 0600, nullptr);
    }
    return fresh;
}
