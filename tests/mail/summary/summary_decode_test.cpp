#include "Summary.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

struct DecodeCase {
    const char* name;
    QByteArray block;
    QString from;
    QString subject;
};

class DecodeTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, GivesTheDisplayedFromAndSubject)
{
    const DecodeCase& c = GetParam();
    const std::optional<TMessageSummary> summary = DecodeSummary(c.block);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->From, c.from);
    EXPECT_EQ(summary->Subject, c.subject);
    EXPECT_TRUE(summary->Id.isEmpty());
}

const QString replacement(QChar(0xFFFD));

INSTANTIATE_TEST_SUITE_P(
    Headers, DecodeTable,
    testing::Values(
        DecodeCase{"Utf8QAndB",
                   "From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <jm@example.org>\r\n"
                   "Subject: =?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=\r\n",
                   QStringLiteral("Jürgen Müller"), QStringLiteral("Grüße aus Köln")},
        DecodeCase{"Latin1QAndB",
                   "From: =?ISO-8859-1?B?Suxyb21l?= <j@example.org>\r\n"
                   "Subject: =?iso-8859-1?q?Caf=E9_cr=E8me?=\r\n",
                   QStringLiteral("Jìrome"), QStringLiteral("Café crème")},
        // RFC 5322 section 2.2.3: the CRLF before a blank is taken out; RFC
        // 2047 section 6.2: blanks between two encoded words go too.
        DecodeCase{"FoldedSubject",
                   "From: a@example.org\r\n"
                   "Subject: A subject that goes on\r\n"
                   "\tover two lines and =?UTF-8?Q?a_th?=\r\n"
                   " =?UTF-8?Q?ird_=E2=82=AC?=\r\n",
                   QStringLiteral("a@example.org"), QStringLiteral("A subject that goes on over two lines and a third €")},
        DecodeCase{"DisplayNameWithAComma",
                   "From: \"Doe, Jane\" <jane@example.org>, other@example.org\r\nSubject: x\r\n",
                   QStringLiteral("Doe, Jane"), QStringLiteral("x")},
        DecodeCase{"AddressWithoutAName", "From: <bare@example.org>\r\nSubject: hi\r\n",
                   QStringLiteral("bare@example.org"), QStringLiteral("hi")},
        DecodeCase{"FirstMailboxOfAGroup", "From: Team: \"Ann\" <ann@example.org>, bob@example.org;\r\n",
                   QStringLiteral("Ann"), QString()},
        // Bytes that are not UTF-8, in an encoded word that says UTF-8 and
        // raw in the field: each becomes U+FFFD, the rest stays.
        DecodeCase{"InvalidBytesInTheCharset",
                   "From: =?UTF-8?B?QW5u/w==?= <ann@example.org>\r\nSubject: =?UTF-8?Q?ok_=FF=FE_end?=\r\n",
                   QStringLiteral("Ann") + replacement, QStringLiteral("ok ") + replacement + replacement +
                                                            QStringLiteral(" end")},
        // Markup is text here (whoever shows it as markup escapes it);
        // control characters, raw or encoded, become blanks.
        DecodeCase{"MarkupAndControlCharacters",
                   "From: \"<b>x</b>\" <x@example.org>\r\nSubject: <b>hi</b> &amp; =?UTF-8?Q?a=07b=1Bc=0Dd=C2=85e?=\r\n",
                   QStringLiteral("<b>x</b>"), QStringLiteral("<b>hi</b> &amp; a b c d e")},
        // A character split across two adjacent words (which senders do)
        // is whole again once the blanks between them are dropped.
        DecodeCase{"CharacterSplitAcrossWords", "Subject: =?UTF-8?Q?caf=C3?= =?UTF-8?Q?=A9?=\r\n", QString(),
                   QStringLiteral("café")},
        DecodeCase{"UnknownCharset", "Subject: =?X-NO-SUCH?Q?abc=E9?=\r\n", QString(),
                   QStringLiteral("abc") + replacement},
        DecodeCase{"Koi8rAndShiftJis", "From: =?KOI8-R?B?8NLJ18XU?= <p@example.org>\r\nSubject: =?Shift_JIS?B?k/qWe4zq?=\r\n",
                   QStringLiteral("Привет"), QStringLiteral("日本語")},
        // The three fields among a server's whole header: a continuation
        // line that looks like a field belongs to the one before it, the
        // name may have blanks before its colon and any case, and the
        // header ends at its empty line.
        DecodeCase{"AmongOtherFields",
                   "Received: from relay.example.org\r\n Subject: not this\r\n\tfrom: nor this\r\n"
                   "DKIM-Signature: v=1; b=abc\r\nSUBJECT  : =?UTF-8?Q?caf=C3=A9?=\r\n again\r\n"
                   "X-From: x@example.org\r\nfrom: Ann <ann@example.org>\r\n\r\nSubject: body\r\n",
                   QStringLiteral("Ann"), QStringLiteral("café again")},
        DecodeCase{"NoFields", "X-Other: 1\r\n", QString(), QString()},
        DecodeCase{"Empty", "", QString(), QString()}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(DecodeSummary, TakesTheDateWithItsZone)
{
    const auto summary = DecodeSummary("Date: Tue, 1 Jul 2025 10:52:37 +0200\r\nSubject: s\r\n");
    ASSERT_TRUE(summary);
    ASSERT_TRUE(summary->Date.isValid());
    EXPECT_EQ(summary->Date.toUTC(), QDateTime(QDate(2025, 7, 1), QTime(8, 52, 37), Qt::UTC));
    EXPECT_EQ(summary->Date.offsetFromUtc(), 7200);
    const auto undated = DecodeSummary("Date: not a date at all\r\n");
    ASSERT_TRUE(undated);
    EXPECT_FALSE(undated->Date.isValid());
}

TEST(DecodeSummary, RefusesABlockBeyondItsBound)
{
    QByteArray big = "Subject: s\r\n";
    while (big.size() < 1024 * 1024)
        big += "X-Filler: " + QByteArray(70, 'y') + "\r\n";
    EXPECT_FALSE(DecodeSummary(big));
    QByteArray atBound = "Subject: s\r\nX-Filler: ";
    atBound += QByteArray(MaxSummaryHeaderBytes - atBound.size() - 2, 'y') + "\r\n";
    ASSERT_EQ(atBound.size(), MaxSummaryHeaderBytes);
    const auto summary = DecodeSummary(atBound);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->Subject, QStringLiteral("s"));
    EXPECT_FALSE(DecodeSummary(atBound + 'y'));
}

} // namespace
