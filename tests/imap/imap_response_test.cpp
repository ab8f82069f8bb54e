// How responses are cut out of what came and what they say, whatever way
// the bytes were split: the bounds, literals and the tokens.

#include "ImapResponse.h"

#include <gtest/gtest.h>

namespace {

// The limit given to TakeImapResponse in these tests; each edge is probed at 64, which still fits,
// and at 65, which does not.
constexpr int Bound = 64;

// A failed parse is reported but does not stop the test, so the caller then goes on with whatever
// r holds.
TImapResponse parsed(const QByteArray& bytes)
{
    TImapResponse r;
    EXPECT_TRUE(ParseImapResponse(bytes, r)) << bytes.toStdString();
    return r;
}

} // namespace

TEST(ImapResponse, TakesWholeResponsesOnlyWhateverTheSplit)
{
    const QByteArray two = "* STATUS {5}\r\nINBOX (UNSEEN 2)\r\nA1 OK done\r\n";
    // The first response is 32 bytes long: 14 up to the line end after {5}, then 18. The line end
    // at byte 14 only announces the literal, so a cut there must still be Incomplete.
    const qsizetype first = two.indexOf("A1");
    for (qsizetype cut = 0; cut <= two.size(); ++cut) {
        qsizetype length = 0;
        const TImapTake take = TakeImapResponse(two.left(cut), Bound, length);
        if (cut < first) {
            EXPECT_EQ(take, TImapTake::Incomplete) << cut;
        } else {
            ASSERT_EQ(take, TImapTake::Complete) << cut;
            // The length covers the first response alone, however much of the second has come.
            EXPECT_EQ(length, first);
        }
    }
}

TEST(ImapResponse, BoundsLinesLiteralsAndWholeResponses)
{
    qsizetype length = 0;
    // The line end is not counted: 64 letters and CRLF are 66 bytes and still pass.
    EXPECT_EQ(TakeImapResponse(QByteArray(Bound, 'a') + "\r\n", Bound, length), TImapTake::Complete);
    EXPECT_EQ(TakeImapResponse(QByteArray(Bound + 1, 'a'), Bound, length), TImapTake::TooLong);
    EXPECT_EQ(TakeImapResponse(QByteArray(Bound + 1, 'a') + "\r\n", Bound, length), TImapTake::TooLong);
    // A literal is bounded by its announcement, before its bytes come.
    EXPECT_EQ(TakeImapResponse("* X {64}\r\n", Bound, length), TImapTake::Incomplete);
    EXPECT_EQ(TakeImapResponse("* X {65}\r\n", Bound, length), TImapTake::TooLong);
    // Twenty digits exceed 64 bits, so a length that overflows must count as too long and not wrap
    // to a small one.
    EXPECT_EQ(TakeImapResponse("* X {99999999999999999999}\r\n", Bound, length), TImapTake::TooLong);
    // Many small literals in one response are bounded too.
    QByteArray many = "* X";
    // Each literal of 60 is within the bound by itself; only the sum, over 2400 bytes, is too
    // much.
    for (int i = 0; i < 40; ++i)
        many += " {60}\r\n" + QByteArray(60, 'b');
    EXPECT_EQ(TakeImapResponse(many + "\r\n", Bound, length), TImapTake::TooLong);
}

TEST(ImapResponse, ReadsTagsNamesCodesAndData)
{
    TImapResponse r = parsed("A7 no [AUTHENTICATIONFAILED] Authentication failed.\r\n");
    EXPECT_EQ(r.Tag, "A7");
    EXPECT_EQ(r.Name, "NO");
    EXPECT_EQ(r.Code, "AUTHENTICATIONFAILED");
    EXPECT_EQ(r.Text, QStringLiteral("[AUTHENTICATIONFAILED] Authentication failed."));

    r = parsed("* 23 EXISTS\r\n");
    EXPECT_TRUE(r.Untagged());
    EXPECT_EQ(r.Number, 23);
    EXPECT_EQ(r.Name, "EXISTS");

    r = parsed("+ go ahead\r\n");
    EXPECT_TRUE(r.Continuation());
    EXPECT_EQ(r.Text, QStringLiteral("go ahead"));

    // The literal's seven bytes hold a parenthesis and a quote, which must neither close a list
    // nor open a string.
    r = parsed("* STATUS {7}\r\nIN)B\"OX (MESSAGES \"2\" NIL (a b))\r\n");
    ASSERT_EQ(r.Data.size(), 2u);
    EXPECT_EQ(r.Data[0].kind, TImapToken::String);
    EXPECT_EQ(r.Data[0].text, "IN)B\"OX");
    ASSERT_EQ(r.Data[1].items.size(), 4u);
    EXPECT_EQ(r.Data[1].items[1].text, "2");
    EXPECT_EQ(r.Data[1].items[3].items.size(), 2u);

    r = parsed("* OK [CAPABILITY IMAP4rev1 auth=plain IDLE] hi\r\n");
    EXPECT_EQ(ImapCapabilities(r), (std::vector<QByteArray>{"IMAP4REV1", "AUTH=PLAIN", "IDLE"}));
}

TEST(ImapResponse, BrokenResponsesDoNotParse)
{
    TImapResponse r;
    // In turn: an empty line, a list left open, a stray parenthesis, an open quote, a literal
    // shorter than announced and an open code.
    for (const char* bytes : {"\r\n", "* (A\r\n", "* X a)\r\n", "* X \"open\r\n", "* X {9}\r\nabc\r\n", "A1 OK [x\r\n"})
        EXPECT_FALSE(ParseImapResponse(bytes, r)) << bytes;
}

TEST(ImapResponse, CommandsQuoteOrSendLiterals)
{
    EXPECT_EQ(TImapCommand("LOGIN").Astring("a b").Astring("").Parts(),
              (std::vector<QByteArray>{"LOGIN \"a b\" \"\"\r\n"}));
    // A line end cannot stand in a quoted string, so the command is split after {4}: the second
    // part may go out only once the server has sent its continuation.
    EXPECT_EQ(TImapCommand("LOGIN").Astring("x\r\ny").Astring("z").Parts(),
              (std::vector<QByteArray>{"LOGIN {4}\r\n", "x\r\ny \"z\"\r\n"}));
}

// A NUL byte is part of an atom like any other byte: it must neither end
// one nor stop the reading.
TEST(ImapResponse, NulBytesAreReadAsTheyCome)
{
    // The length of 11 is given because the constructor would otherwise stop at the NUL.
    const TImapResponse r = parsed(QByteArray("* X a\0b c\r\n", 11));
    ASSERT_EQ(r.Data.size(), 2u);
    EXPECT_EQ(r.Data[0].text, QByteArray("a\0b", 3));
}
