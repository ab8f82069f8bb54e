#pragma once
// The lines that tell of new messages: one for each message a round found
// new, "sender: subject", as the notification's body and the tray menu show
// them.
//
// The texts are plain text, one line each: the decoder has already made
// every control character a blank, and the lines make U+2028 and U+2029
// blanks too. Whoever shows them as markup escapes them (NewMailBody does
// so for the notification server's markup).

#include "Summary.h"

#include <QString>

#include <cstdint>
#include <vector>

// The longest line, in code points (a surrogate pair is one and is never
// split).
constexpr int MaxNewMailLine = 120;
// The most lines a notification's body lists before "and N more".
constexpr int MaxNotificationLines = 5;

// Where lines come from: one account's new messages, newest first.
struct TNewMailSource {
    // Put before each line; empty for none (with a single account).
    QString AccountName;
    const std::vector<TMessageSummary>* Summaries = nullptr;
    // Given back with each of its lines, so that a line can lead to its
    // account (an index, a pointer).
    const void* Tag = nullptr;
};

struct TNewMailLine {
    QString Text;
    // The message's id in its mailbox (TMessageSummary::Id) and its source's
    // Tag.
    QString Id;
    const void* Tag = nullptr;
    QDateTime Date;
};

// Every source's messages as lines, newest first: each source keeps its own
// order (its mailbox's), and between sources the one whose next message has
// the later date comes first; a message with no date counts as the newest
// of all, since it has no other claim and mail with a broken date is no
// less new.
std::vector<TNewMailLine> NewMailLines(const std::vector<TNewMailSource>& Sources);

// The notification's body: the first MaxNotificationLines lines, then
// "and N more" for the new messages without a line (NewMessages less the
// lines listed, when more). Markup escapes '<', '>' and '&' for a server
// that reads the body as markup. Empty when there are no lines.
QString NewMailBody(const std::vector<TNewMailLine>& Lines, std::int32_t NewMessages, bool Markup);

// '<', '>' and '&' as the notification server's markup writes them.
QString EscapeNotificationMarkup(const QString& Text);
