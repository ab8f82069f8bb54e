// How responses are cut out of what came and what they say, whatever way
// the bytes were split: the bounds, literals and the tokens.

#include "ImapResponse.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr int Bound = 64;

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
    const qsizetype first = two.indexOf("A1");
    for (qsizetype cut = 0; cut <= two.size(); ++cut) {
        qsizetype length = 0;
        const TImapTake take = TakeImapResponse(two.left(cut), Bound, length);
        if (cut < first) {
            EXPECT_EQ(take, TImapTake::Incomplete) << cut;
        } else {
            ASSERT_EQ(take, TImapTake::Complete) << cut;
            EXPECT_EQ(length, first);
        }
    }
}

TEST(ImapResponse, BoundsLinesLiteralsAndWholeResponses)
{
    qsizetype length = 0;
    EXPECT_EQ(TakeImapResponse(QByteArray(Bound, 'a') + "\r\n", Bound, length), TImapTake::Complete);
    EXPECT_EQ(TakeImapResponse(QByteArray(Bound + 1, 'a'), Bound, length), TImapTake::TooLong);
    EXPECT_EQ(TakeImapResponse(QByteArray(Bound + 1, 'a') + "\r\n", Bound, length), TImapTake::TooLong);
    // A literal is bounded by its announcement, before its bytes come.
    EXPECT_EQ(TakeImapResponse("* X {64}\r\n", Bound, length), TImapTake::Incomplete);
    EXPECT_EQ(TakeImapResponse("* X {65}\r\n", Bound, length), TImapTake::TooLong);
    EXPECT_EQ(TakeImapResponse("* X {99999999999999999999}\r\n", Bound, length), TImapTake::TooLong);
    // Many small literals in one response are bounded too.
    QByteArray many = "* X";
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
    for (const char* bytes : {"\r\n", "* (A\r\n", "* X a)\r\n", "* X \"open\r\n", "* X {9}\r\nabc\r\n", "A1 OK [x\r\n"})
        EXPECT_FALSE(ParseImapResponse(bytes, r)) << bytes;
}

TEST(ImapResponse, CommandsQuoteOrSendLiterals)
{
    EXPECT_EQ(TImapCommand("LOGIN").Astring("a b").Astring("").Parts(),
              (std::vector<QByteArray>{"LOGIN \"a b\" \"\"\r\n"}));
    EXPECT_EQ(TImapCommand("LOGIN").Astring("x\r\ny").Astring("z").Parts(),
              (std::vector<QByteArray>{"LOGIN {4}\r\n", "x\r\ny \"z\"\r\n"}));
}

// A NUL byte is part of an atom like any other byte: it must neither end
// one nor stop the reading.
TEST(ImapResponse, NulBytesAreReadAsTheyCome)
{
    const TImapResponse r = parsed(QByteArray("* X a\0b c\r\n", 11));
    ASSERT_EQ(r.Data.size(), 2u);
    EXPECT_EQ(r.Data[0].text, QByteArray("a\0b", 3));
}

namespace {

// Responses as servers send them, literals of every kind among them, and
// what follows them.
const QByteArray Mixed[] = {
    "* STATUS {5}\r\nINBOX (UNSEEN 2)\r\nA1 OK done\r\n",
    "* X {0}\r\n {0}\r\n {3+}\r\nabc {0}\r\n\r\n* 1 EXISTS\r\n",
    "* X {2}\r\n\r\n {1}\r\n{ tail}\r\nA2 OK\r\n",
    "* X {1{2}\r\nab\r\n",
    "+ go\n* OK {x}\nA3 OK\n",
};

} // namespace

// The scan that a reader keeps between reads changes nothing: fed a byte
// at a time, each prefix is read as it is from its start, and the
// response found is the same.
TEST(ImapResponse, TakingAsTheBytesComeReadsAsTakingAtOnce)
{
    for (const QByteArray& bytes : Mixed) {
        for (int bound : {4, 8, 64}) {
            TImapScan scan;
            for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
                qsizetype once = -1;
                qsizetype going = -1;
                const QByteArray prefix = bytes.left(cut);
                const TImapTake expected = TakeImapResponse(prefix, bound, once);
                ASSERT_EQ(TakeImapResponse(prefix, bound, going, scan), expected) << bytes.toStdString() << cut;
                if (expected != TImapTake::Incomplete) {
                    EXPECT_EQ(going, once);
                    break;
                }
            }
        }
    }
}

// A response too long to read is skipped to its end, its literals
// included, whatever the split: what is left is the response after it.
TEST(ImapResponse, SkippingEndsWhereTheResponseEnds)
{
    for (const QByteArray& bytes : Mixed) {
        qsizetype length = 0;
        ASSERT_EQ(TakeImapResponse(bytes, 64, length), TImapTake::Complete);
        for (qsizetype step : {qsizetype{1}, qsizetype{3}, bytes.size()}) {
            TImapSkip skip;
            QByteArray buffer;
            qsizetype fed = 0;
            bool ended = false;
            while (!ended && fed < bytes.size()) {
                buffer += bytes.mid(fed, step);
                fed += step;
                ended = SkipImapResponse(buffer, skip);
            }
            ASSERT_TRUE(ended) << bytes.toStdString();
            EXPECT_EQ(buffer + bytes.mid(fed), bytes.mid(length)) << bytes.toStdString() << " step " << step;
        }
    }
}

// Many zero-length literals make a response of many lines: read as they
// come, in buffers of a read's size, it is found whole once, and parsed
// into as many empty strings.
TEST(ImapResponse, ManyEmptyLiteralsReadRight)
{
    constexpr int literals = 200000;
    QByteArray bytes = "* SEARCH";
    for (int i = 0; i < literals; ++i)
        bytes += " {0}\r\n";
    bytes += "\r\n";
    TImapScan scan;
    QByteArray buffer;
    qsizetype length = 0;
    TImapTake take = TImapTake::Incomplete;
    for (qsizetype at = 0; take == TImapTake::Incomplete && at < bytes.size(); at += 4096) {
        buffer += bytes.mid(at, 4096);
        take = TakeImapResponse(buffer, 4096, length, scan, bytes.size());
    }
    ASSERT_EQ(take, TImapTake::Complete);
    EXPECT_EQ(length, bytes.size());
    TImapResponse r;
    ASSERT_TRUE(ParseImapResponse(bytes, r));
    ASSERT_EQ(r.Data.size(), std::size_t{literals});
    EXPECT_TRUE(std::all_of(r.Data.begin(), r.Data.end(),
                            [](const TImapToken& t) { return t.kind == TImapToken::String && t.text.isEmpty(); }));
}

// Lists nest at most MaxListDepth deep: a deeper response does not parse
// (and uses up no stack), one as deep does.
TEST(ImapResponse, ListsNestBoundedly)
{
    TImapResponse r;
    const auto nested = [](int depth) {
        return "* X " + QByteArray(depth, '(') + QByteArray(depth, ')') + "\r\n";
    };
    EXPECT_TRUE(ParseImapResponse(nested(MaxListDepth), r));
    EXPECT_FALSE(ParseImapResponse(nested(MaxListDepth + 1), r));
    EXPECT_FALSE(ParseImapResponse(nested(1000000), r));
}
