#pragma once
// Which of the waiting messages are new: those that were not in the mailbox
// at the last completed check.
//
// The ids of each mailbox's last completed check live in a state file of
// their own, one per protocol, server and user name, under
// $XDG_STATE_HOME/Vantrel (by default ~/.local/state/Vantrel). The file's
// name is a hash of the three, so that neither a server nor a user name can
// steer where it goes, and the file holds the message count and the ids
// only: no password, no subject, no address. It is replaced whole when it
// changes, with the settings file's steps, and is private to the user
// (mode 0600, in a folder of mode 0700).
//
// The file, one line each, LF-ended:
//     Vantrel seen messages 1
//     count N          the message count of that check
//     ids K            K lines follow, one id each ("ids -": the server
//                      gave no ids)
// A missing file, or one that is damaged in any way, is a first check:
// every waiting message counts as new, and the file is written afresh. So
// the file is never written larger than its reader takes: ids that would
// make it so are kept as "ids -".
//
// Nothing here fails a check: a state file that cannot be written leaves
// the next check to count against the last file that could.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// The name of one mailbox, the same for every check of it.
QString MailboxKey(const QString& Protocol, const QString& Server, const QString& UserName);

// The folder of the state files: $XDG_STATE_HOME/Vantrel where the
// variable holds an absolute path, ~/.local/state/Vantrel otherwise.
QString StateFolder();
// The state file of one mailbox.
QString StateFilePath(const QString& Key);

// What a state file keeps.
struct TSeenMessages {
    std::int32_t Count = 0;
    bool IdsKnown = false;
    QStringList Ids;
};

// The state file's content for what a check saw, and back; nothing for a
// damaged content.
QByteArray SeenMessagesText(const TSeenMessages& Seen);
std::optional<TSeenMessages> SeenMessagesFromText(const QByteArray& Text);

// The number of new messages that a completed check of the mailbox Key
// found, given its message count and, when IdsKnown, the ids of the counted
// messages; keeps what the check saw for the next one. With ids on both
// sides a new message is an id that was not there before; without (this
// check's server refused to list them, or the last one's did), it is the
// rise in the count. So it is too for an IMAP mailbox (Key of protocol
// "imap") whose ids carry another UIDVALIDITY than the last check's.
std::int32_t CountNewMessages(const QString& Key, std::int32_t MessageCount, const QStringList& Ids, bool IdsKnown);

// Which messages CountNewMessages, given the same, will count as new,
// newest first and at most Most of them, without keeping anything: the ids
// that were not there before, or, where only the rise in the count tells
// (see there), the last ids of the check's listing, which both protocols
// give oldest first. Empty when the check has no ids.
QStringList NewMessageIds(const QString& Key, std::int32_t MessageCount, const QStringList& Ids, bool IdsKnown,
                          qsizetype Most);
