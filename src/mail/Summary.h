#pragma once
// What a notification tells of one new message: who wrote it, about what,
// and when, as its header fields From, Subject and Date say (RFC 5322
// section 3.6), decoded for display.
//
// The decoding is GMime 3's: RFC 2047 encoded words (Q and B) in every
// charset the C library's iconv converts, unfolded lines (RFC 5322 section
// 2.2.3), address lists with display names and groups, and RFC 5322 dates
// (with the obsolete forms of its section 4.3). Whatever the bytes, the
// decoder gives text, never a crash: bytes that are not valid in their
// charset become U+FFFD, and control characters become blanks, so that no
// line of a notification or a menu is broken by a subject. The texts are
// plain text, not markup: whoever shows them as markup escapes them.
//
// GMime is initialised on the first call, once per process and safely from
// any thread (std::call_once): g_mime_init builds its charset tables and
// its default parser and format options, a few tens of kilobytes and well
// under a millisecond, paid once and kept to the end of the process
// (g_mime_shutdown is never called, since another thread may still be
// decoding).
//
// It runs inside a check's fiber (CheckFiber.h): the largest blocks, one
// encoded word of the whole bound or thousands of short ones, decode within
// 32 KiB of stack.

#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <optional>

struct TMessageSummary {
    // The display name of the first mailbox of From, or its address when it
    // has no name; empty when From names none.
    QString From;
    QString Subject;
    // Invalid when Date is missing or does not parse.
    QDateTime Date;
    // The message's id as the check's FMessageIds has it (a POP3 UIDL id,
    // IMAP's "UIDVALIDITY:UID"); the decoder leaves it empty.
    QString Id;
};

// The most bytes of a header block that a summary is made from: far more
// than the three fields of any real message need. A longer block gives no
// summary, and a fetch reads no more of one than this.
constexpr qsizetype MaxSummaryHeaderBytes = 64 * 1024;

// The summary of a message's header block (its header lines, with or
// without the empty line that ends them); nothing for a block of more than
// MaxSummaryHeaderBytes bytes. A block without the fields gives empty ones.
std::optional<TMessageSummary> DecodeSummary(QByteArrayView HeaderBlock);
