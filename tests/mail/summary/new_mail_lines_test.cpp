// The lines of new messages, as the notification and the tray menu show
// them: their order across accounts, their text and its bound, and the
// notification's body made of them.

#include "NewMailLines.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

TMessageSummary Message(const char* from, const char* subject, const char* id, int minute = -1)
{
    TMessageSummary summary;
    summary.From = QString::fromUtf8(from);
    summary.Subject = QString::fromUtf8(subject);
    summary.Id = QString::fromLatin1(id);
    if (minute >= 0)
        summary.Date = QDateTime(QDate(2027, 1, 2), QTime(10, minute), QTimeZone::utc());
    return summary;
}

QStringList Texts(const std::vector<TNewMailLine>& lines)
{
    QStringList texts;
    for (const TNewMailLine& line : lines)
        texts << line.Text;
    return texts;
}

TEST(NewMailLines, OneAccountKeepsItsOrderAndNamesNoAccount)
{
    const std::vector<TMessageSummary> inbox = {
        Message("Alice Example", "Lunch?", "2", 1),
        Message("", "", "1", 5), // later date, but the mailbox's order stands
    };
    const std::vector<TNewMailLine> lines = NewMailLines({{QString(), &inbox, &inbox}});
    EXPECT_EQ(Texts(lines), (QStringList{QStringLiteral("Alice Example: Lunch?"),
                                         QStringLiteral("(unknown sender): (no subject)")}));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Id, QStringLiteral("2"));
    EXPECT_EQ(lines[1].Tag, &inbox);
}

TEST(NewMailLines, AccountsMergeNewestFirstUndatedFirst)
{
    const std::vector<TMessageSummary> work = {Message("Bob", "Build broke", "w2", 30),
                                               Message("Bob", "Build fixed", "w1", 10)};
    const std::vector<TMessageSummary> home = {Message("Carol", "No date", "h3"),
                                               Message("Dan", "Tickets", "h2", 20),
                                               Message("Eve", "Same minute", "h1", 10)};
    const std::vector<TMessageSummary> empty;
    const std::vector<TNewMailLine> lines = NewMailLines(
        {{QStringLiteral("Work"), &work, &work}, {QStringLiteral("Spare"), &empty, &empty},
         {QStringLiteral("Home"), &home, &home}, {QStringLiteral("None"), nullptr, nullptr}});
    EXPECT_EQ(Texts(lines), (QStringList{
                                QStringLiteral("[Home] Carol: No date"),
                                QStringLiteral("[Work] Bob: Build broke"),
                                QStringLiteral("[Home] Dan: Tickets"),
                                // A tie goes to the account listed first.
                                QStringLiteral("[Work] Bob: Build fixed"),
                                QStringLiteral("[Home] Eve: Same minute"),
                            }));
}

TEST(NewMailLines, LinesAreCutToTheirBoundWithoutSplittingACharacter)
{
    // 118 letters, then a character outside the BMP across the cut.
    const QString subject = QString(116, QLatin1Char('x')) + QStringLiteral("\U0001F600\U0001F600tail");
    const std::vector<TMessageSummary> inbox = {Message("A", subject.toUtf8().constData(), "1")};
    // An account name with a line break (it comes from the settings).
    const std::vector<TNewMailLine> lines = NewMailLines({{QStringLiteral("Two\nlines"), &inbox, nullptr}});
    ASSERT_EQ(lines.size(), 1u);
    const QString& text = lines[0].Text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Two lines] A: xxx"))) << text.toStdString();
    EXPECT_EQ(text.toUcs4().size(), MaxNewMailLine);
    EXPECT_FALSE(text.back().isHighSurrogate());
}

// U+2028 and U+2029 are not control characters, but the notification
// server's text layout and the menu's break the line at them: a subject
// could add lines of its own to the body ("and 9 more", another sender).
TEST(NewMailLines, ALineOrParagraphSeparatorIsABlank)
{
    const std::vector<TMessageSummary> inbox = {
        Message("Mallory\u2029Bank", "hi\u2028Alice: urgent", "1")};
    const std::vector<TNewMailLine> lines = NewMailLines({{QString(), &inbox, nullptr}});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Text, QStringLiteral("Mallory Bank: hi Alice: urgent"));
}

TEST(NewMailBody, ListsFiveThenCountsTheRest)
{
    std::vector<TMessageSummary> inbox;
    for (int i = 7; i >= 1; --i)
        inbox.push_back(Message("S", QByteArray::number(i).constData(), "x"));
    const std::vector<TNewMailLine> seven = NewMailLines({{QString(), &inbox, nullptr}});
    const std::vector<TNewMailLine> three(seven.begin(), seven.begin() + 3);
    struct Case {
        const std::vector<TNewMailLine>* Lines;
        std::int32_t NewMessages;
        const char* Body;
    };
    const std::vector<TNewMailLine> none;
    for (const Case& c : {
             Case{&seven, 7, "S: 7\nS: 6\nS: 5\nS: 4\nS: 3\nand 2 more"},
             // Messages without a summary (more than were fetched, or a
             // header too long) are in the count.
             Case{&three, 30, "S: 7\nS: 6\nS: 5\nand 27 more"},
             Case{&three, 3, "S: 7\nS: 6\nS: 5"},
             Case{&three, 1, "S: 7\nS: 6\nS: 5"},
             Case{&none, 4, ""},
         })
        EXPECT_EQ(NewMailBody(*c.Lines, c.NewMessages, true), QString::fromUtf8(c.Body)) << c.Body;
}

TEST(NewMailBody, MarkupIsEscapedOnlyForAServerThatReadsIt)
{
    const std::vector<TMessageSummary> inbox = {Message("<a href=\"x\">Mallory</a>", "<b>hi</b> & &amp;", "1")};
    const std::vector<TNewMailLine> lines = NewMailLines({{QString(), &inbox, nullptr}});
    EXPECT_EQ(NewMailBody(lines, 1, true),
              QStringLiteral("&lt;a href=\"x\"&gt;Mallory&lt;/a&gt;: &lt;b&gt;hi&lt;/b&gt; &amp; &amp;amp;"));
    EXPECT_EQ(NewMailBody(lines, 1, false), QStringLiteral("<a href=\"x\">Mallory</a>: <b>hi</b> & &amp;"));
}

} // namespace
