#include "NewMail.h"

#include "FileSystem.h"
#include "Pop3.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <limits>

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

// A decimal number of at most ten digits (no sign, nothing else) that an
// std::int32_t holds: any count the file is written with.
std::optional<std::int32_t> smallNumber(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 10)
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// The UIDVALIDITY that every id of an IMAP check carries ("UIDVALIDITY:UID",
// see TIMAP4::Stat), or nothing when there are no ids or they do not all
// carry the same one.
std::optional<QStringView> uidValidityOf(const QStringList& ids)
{
    if (ids.isEmpty())
        return std::nullopt;
    const qsizetype colon = ids.first().indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    const QStringView validity = QStringView(ids.first()).first(colon + 1);
    for (const QString& id : ids)
        if (!id.startsWith(validity))
            return std::nullopt;
    return validity.chopped(1);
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
    const QByteArray head = Header + "\ncount " + QByteArray::number(std::max<std::int32_t>(Seen.Count, 0)) + '\n';
    if (!Seen.IdsKnown)
        return head + "ids -\n";
    QByteArray text = head + "ids " + QByteArray::number(Seen.Ids.size()) + '\n';
    for (const QString& id : Seen.Ids) {
        text += id.toLatin1() + '\n';
        // More than SeenMessagesFromText takes: a file that the next check
        // would read as damaged (every message new) is kept without its
        // ids, and that check counts the rise in the count.
        if (text.size() > MaxStateBytes)
            return head + "ids -\n";
    }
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

namespace {

// What one check of the mailbox Key finds, against its state file: which
// messages are new and what the file is to hold afterwards.
struct TJudgement {
    QByteArray Path;
    QByteArray Old;
    std::optional<TSeenMessages> Last;
    TSeenMessages Now;
    std::int32_t Fresh = 0;
    // The ids of the new messages, in the check's order, when the ids tell
    // them; otherwise the last Fresh ids of the check.
    QStringList FreshIds;
};

TJudgement judge(const QString& Key, std::int32_t MessageCount, const QStringList& Ids, bool IdsKnown)
{
    TJudgement j;
    j.Path = QFile::encodeName(StateFilePath(Key));
    struct stat info;
    int error = 0;
    if (platform::ReadRegularFile(j.Path, j.Old, info, error))
        j.Last = SeenMessagesFromText(j.Old);
    const std::optional<TSeenMessages>& last = j.Last;
    TSeenMessages& now = j.Now;

    now.Count = std::max<std::int32_t>(MessageCount, 0);
    now.IdsKnown = IdsKnown;
    if (IdsKnown)
        for (const QString& id : Ids)
            if (isStorableId(id.toLatin1()))
                now.Ids.append(id);

    // IMAP ids are "UIDVALIDITY:UID": a new UIDVALIDITY gives every message
    // a new id (RFC 3501 section 2.3.1.1), so that the ids say nothing of
    // which messages are new. Some servers change it on every delivery from
    // outside; the rise in the count is what can be told then, and the new
    // ids are the seen ones from now on.
    bool newValidity = false;
    if (now.IdsKnown && last && last->IdsKnown && Key.startsWith(QLatin1String("imap\n"))) {
        const std::optional<QStringView> was = uidValidityOf(last->Ids);
        const std::optional<QStringView> is = uidValidityOf(now.Ids);
        newValidity = was && is && *was != *is;
    }

    std::int32_t fresh = 0;
    if (!last) {
        fresh = now.Count;
    } else if (now.IdsKnown && last->IdsKnown && !newValidity) {
        const QSet<QString> before(last->Ids.cbegin(), last->Ids.cend());
        for (const QString& id : std::as_const(now.Ids))
            if (!before.contains(id))
                j.FreshIds.append(id);
        fresh = std::min<std::int32_t>(static_cast<std::int32_t>(j.FreshIds.size()), now.Count);
    } else {
        fresh = std::max<std::int32_t>(now.Count - last->Count, 0);
    }
    if (j.FreshIds.isEmpty() && fresh > 0 && now.IdsKnown)
        // Both protocols list their messages oldest first (POP3 by number,
        // IMAP by UID): the rise in the count is the last ones.
        j.FreshIds = now.Ids.mid(std::max<qsizetype>(now.Ids.size() - fresh, 0));
    j.Fresh = fresh;
    return j;
}

} // namespace

QStringList NewMessageIds(const QString& Key, std::int32_t MessageCount, const QStringList& Ids, bool IdsKnown,
                          qsizetype Most)
{
    const TJudgement j = judge(Key, MessageCount, Ids, IdsKnown);
    QStringList newest;
    for (qsizetype k = j.FreshIds.size() - 1; k >= 0 && newest.size() < Most; --k)
        newest.append(j.FreshIds[k]);
    return newest;
}

std::int32_t CountNewMessages(const QString& Key, std::int32_t MessageCount, const QStringList& Ids, bool IdsKnown)
{
    const TJudgement j = judge(Key, MessageCount, Ids, IdsKnown);
    const QByteArray text = SeenMessagesText(j.Now);
    if (!j.Last || text != j.Old) {
        // A state file that cannot be written is left as it was; the next
        // check then counts against it again.
        if (platform::MakeFolders(platform::ParentOf(j.Path)))
            platform::ReplaceFile(j.Path, text, 0600, nullptr);
    }
    return j.Fresh;
}
