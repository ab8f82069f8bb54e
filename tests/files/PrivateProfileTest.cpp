// The private-profile rules on file content: how a value is found, and what
// a write changes (nothing but the key's own line, byte for byte).

#include "PrivateProfile.h"
#include "QtPrinters.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>

using platform::ProfileValue;
using platform::ProfileWithValue;

namespace {

// ---- reading ---------------------------------------------------------------

struct ReadCase {
    const char* name;
    QByteArray content;
    const char* section;
    const char* key;
    std::optional<QString> expected;
    friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

class ProfileRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ProfileRead, FindsTheValue)
{
    const ReadCase& c = GetParam();
    EXPECT_EQ(ProfileValue(c.content, QString::fromUtf8(c.section), QString::fromUtf8(c.key)), c.expected);
}

const ReadCase readCases[] = {
    {"plain", "[Setup]\nPOP3 Server=mail.example\n", "Setup", "POP3 Server", u"mail.example"_qs},
    {"section and key case blind", "[SETUP]\npop3 server=mail.example\n", "Setup", "POP3 Server",
     u"mail.example"_qs},
    {"non-ASCII names case blind", "[Ärger]\nÄPFEL=1\n", "ärger", "äpfel", u"1"_qs},
    {"blanks around names and values dropped", "  [ Setup ]  \n \t User Name \t=  ann  \t\n", "Setup",
     "User Name", u"ann"_qs},
    {"blanks kept inside a value", "[Setup]\nFile Name= /a b/c d.wav \n", "Setup", "File Name", u"/a b/c d.wav"_qs},
    {"double quotes dropped", "[Setup]\nK=\"  quoted  \"\n", "Setup", "K", u"  quoted  "_qs},
    {"single quotes dropped", "[Setup]\nK='x'\n", "Setup", "K", u"x"_qs},
    {"unmatched quotes kept", "[Setup]\nK=\"x'\n", "Setup", "K", u"\"x'"_qs},
    {"lone quote kept", "[Setup]\nK=\"\n", "Setup", "K", u"\""_qs},
    {"empty quotes give empty", "[Setup]\nK=\"\"\n", "Setup", "K", u""_qs},
    {"only the outer quotes go", "[Setup]\nK=\"\"x\"\"\n", "Setup", "K", u"\"x\""_qs},
    {"empty value is present", "[Setup]\nK=\n", "Setup", "K", u""_qs},
    {"value keeps its equals signs", "[Setup]\nK=a=b\n", "Setup", "K", u"a=b"_qs},
    {"first of two equal keys", "[Setup]\nK=first\nk=second\n", "Setup", "K", u"first"_qs},
    {"first across a repeated section", "[Setup]\nA=1\n[Other]\nK=other\n[setup]\nK=second\n", "Setup", "K",
     u"second"_qs},
    {"comment is no key", "[Setup]\n; K=commented\n", "Setup", "K", std::nullopt},
    {"indented comment is no key", "[Setup]\n \t;K=commented\nK=real\n", "Setup", "K", u"real"_qs},
    {"line without equals is no key", "[Setup]\nK\n", "Setup", "K", std::nullopt},
    {"key of another section", "[Other]\nK=x\n[Setup]\n", "Setup", "K", std::nullopt},
    {"key before any section", "K=x\n[Setup]\n", "Setup", "K", std::nullopt},
    {"missing section", "[Other]\nK=x\n", "Setup", "K", std::nullopt},
    {"empty content", "", "Setup", "K", std::nullopt},
    {"unclosed header opens no section", "[Setup]\n[Other\nK=x\n", "Setup", "K", u"x"_qs},
    {"text after a header", "[Setup] ; main\nK=x\n", "Setup", "K", u"x"_qs},
    {"CR LF endings", "[Setup]\r\nK=x\r\nL=y\r\n", "Setup", "K", u"x"_qs},
    {"last line without ending", "[Setup]\nK=x", "Setup", "K", u"x"_qs},
    {"byte order mark before the header", "\xEF\xBB\xBF[Setup]\nK=x\n", "Setup", "K", u"x"_qs},
    {"UTF-8 value", "[Setup]\nK=ünïcødé 😀\n", "Setup", "K", u"ünïcødé 😀"_qs},
    {"requested names lose their blanks", "[Setup]\nK=x\n", " Setup ", "\tK ", u"x"_qs},
    // Bytes that are not UTF-8 read as U+FFFD wherever they stand, also a
    // sequence cut off right before the "=", the "]" or the line's end.
    {"key name ending in a cut-off sequence is another key", "[Setup]\nK\xE2\x82=wrong\nK=right\n", "Setup",
     "K", u"right"_qs},
    {"section name ending in a lone lead byte is another section", "[Setup\xF1]\nK=wrong\n", "Setup", "K",
     std::nullopt},
    {"value ending in a lone lead byte keeps it as U+FFFD", "[Setup]\nK=ab\xF1\n", "Setup", "K",
     u"ab\uFFFD"_qs},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProfileRead, ::testing::ValuesIn(readCases),
                         [](const auto& info) { return caseName(info.param.name); });

// ---- writing ---------------------------------------------------------------

struct WriteCase {
    const char* name;
    QByteArray content;
    const char* key;
    std::optional<QString> value; // nothing deletes the key
    QByteArray expected;
    friend void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }
};

class ProfileWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ProfileWrite, ChangesOnlyTheKey)
{
    const WriteCase& c = GetParam();
    std::optional<QByteArray> result =
        ProfileWithValue(c.content, u"Setup", QString::fromUtf8(c.key), c.value ? &*c.value : nullptr);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, c.expected);
}

const QByteArray mixedFile = "; Vantrel settings\r\n"
                             "[Other]\r\n"
                             "POP3 Server=other.example\r\n"
                             "\r\n"
                             "[Setup]\r\n"
                             "POP3 Server=old.example\r\n"
                             "  free text, kept as it is\r\n"
                             "User Name = ann \r\n"
                             "; Password=hidden\r\n"
                             "\r\n"
                             "[Tail]\r\n"
                             "x=1\r\n";

const WriteCase writeCases[] = {
    {"replace keeps every other line", mixedFile, "pop3 server", u"mail.example"_qs,
     QByteArray(mixedFile).replace("POP3 Server=old.example", "POP3 Server=mail.example")},
    {"replace keeps the spelling and indentation of the key", "[Setup]\n  play sound =  1  \n", "Play Sound",
     u"0"_qs, "[Setup]\n  play sound =  0\n"},
    {"replace an empty value", "[Setup]\r\nK=\r\nL=1\r\n", "K", u"v"_qs, "[Setup]\r\nK=v\r\nL=1\r\n"},
    {"replace the first of two equal keys", "[Setup]\nK=1\nK=2\n", "K", u"9"_qs, "[Setup]\nK=9\nK=2\n"},
    {"replace in a repeated section", "[Setup]\nA=1\n[O]\n[setup]\nK=1\n", "K", u"2"_qs,
     "[Setup]\nA=1\n[O]\n[setup]\nK=2\n"},
    {"add after the last key of the section", mixedFile, "Check Every", u"5"_qs,
     QByteArray(mixedFile).replace("User Name = ann \r\n", "User Name = ann \r\nCheck Every=5\r\n")},
    {"add to a section without keys", "[Setup]\n;K=commented\nK\n[Other]\n", "K", u"1"_qs,
     "[Setup]\nK=1\n;K=commented\nK\n[Other]\n"},
    {"add to the first of repeated sections", "[Setup]\nA=1\n[O]\n[Setup]\nB=1\n", "C", u"3"_qs,
     "[Setup]\nA=1\nC=3\n[O]\n[Setup]\nB=1\n"},
    {"add after a last line without ending", "[Setup]\r\nA=1", "C", u"3"_qs, "[Setup]\r\nA=1\r\nC=3\r\n"},
    {"create the section at the end", "[Other]\nB=2\n", "C", u"3"_qs, "[Other]\nB=2\n[Setup]\nC=3\n"},
    {"create the section after a last line without ending", "[Other]\r\nB=2", "C", u"3"_qs,
     "[Other]\r\nB=2\r\n[Setup]\r\nC=3\r\n"},
    // The last CR of a last line without LF is its ending; one before it
    // is the value's ("2\r"), and stays so once the line is ended.
    {"a last line's CR of its own stays in its value", "[Other]\nB='2'\r\r", "C", u"3"_qs,
     "[Other]\nB='2'\r\r\n[Setup]\nC=3\n"},
    {"a last line's CR of its own stays in its value when adding after it", "[Setup]\nB=2\r\r", "C", u"3"_qs,
     "[Setup]\nB=2\r\r\nC=3\n"},
    {"added lines take the first line's ending", "[Other]\r\nB=2\nD=4\n", "C", u"3"_qs,
     "[Other]\r\nB=2\nD=4\n[Setup]\r\nC=3\r\n"},
    {"empty content", "", "C", u"3"_qs, "[Setup]\nC=3\n"},
    {"byte order mark kept", "\xEF\xBB\xBF[Setup]\nA=1\n", "A", u"2"_qs, "\xEF\xBB\xBF[Setup]\nA=2\n"},
    {"non-ASCII key replaced case blind", "[Setup]\nÄPFEL=1\n", "äpfel", u"2"_qs, "[Setup]\nÄPFEL=2\n"},
    {"outer blanks are quoted", "[Setup]\n", "K", u" padded "_qs, "[Setup]\nK=\" padded \"\n"},
    {"a quoted value is quoted again", "[Setup]\n", "K", u"\"q\""_qs, "[Setup]\nK=\"\"q\"\"\n"},
    {"inner blanks and quotes need no quotes", "[Setup]\n", "K", u"a \"b\" c'"_qs, "[Setup]\nK=a \"b\" c'\n"},
    {"delete every line of the key", "[Setup]\r\nPassword=one\r\nUser Name=ann\r\npassword = two\r\n"
                                     "[Other]\r\nPassword=kept\r\n",
     "Password", std::nullopt, "[Setup]\r\nUser Name=ann\r\n[Other]\r\nPassword=kept\r\n"},
    {"delete the last line without ending", "[Setup]\nA=1\nB=2", "B", std::nullopt, "[Setup]\nA=1\n"},
    {"delete a missing key changes nothing", "[Setup]\nA=1\n; B=2\n", "B", std::nullopt, "[Setup]\nA=1\n; B=2\n"},
    {"delete in a missing section changes nothing", "[Other]\nB=2\n", "B", std::nullopt, "[Other]\nB=2\n"},
    // A name with a byte that is not UTF-8 before its "=" or "]" names
    // another key or section, whose line a write must keep.
    {"delete keeps a key whose name ends in a lone lead byte",
     "[Setup]\nUser Name\xF1= kept\nUser Name=ann\n", "user name", std::nullopt,
     "[Setup]\nUser Name\xF1= kept\n"},
    {"replace keeps a key whose name ends in a cut-off sequence", "[Setup]\nK\xE2\x82=kept\nK=1\n", "K", u"2"_qs,
     "[Setup]\nK\xE2\x82=kept\nK=2\n"},
    {"add skips a section whose name ends in a lone lead byte", "[Setup\xF1]\nK=kept\n", "K", u"1"_qs,
     "[Setup\xF1]\nK=kept\n[Setup]\nK=1\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProfileWrite, ::testing::ValuesIn(writeCases),
                         [](const auto& info) { return caseName(info.param.name); });

// ---- a whole section removed -----------------------------------------------

struct EraseCase {
    const char* name;
    QByteArray content;
    QByteArray expected;
    friend void PrintTo(const EraseCase& c, std::ostream* os) { *os << c.name; }
};

class ProfileErase : public ::testing::TestWithParam<EraseCase> {};

TEST_P(ProfileErase, RemovesOnlyTheSection)
{
    const EraseCase& c = GetParam();
    EXPECT_EQ(platform::ProfileWithoutSection(c.content, u" Account 2 "), c.expected);
}

const EraseCase eraseCases[] = {
    {"every line up to the next header goes, every other byte stays",
     "; head\r\n[Setup]\r\nA=1\r\n[Account 2]\r\nPOP3 Server=x\r\n; note\r\n\r\nfree text\r\n[Account 3]\r\nB=2",
     "; head\r\n[Setup]\r\nA=1\r\n[Account 3]\r\nB=2"},
    {"every header of that name, in any case and with blanks",
     "[account 2]\nA=1\n[Setup]\nB=2\n  [ ACCOUNT 2 ]  \nC=3\n", "[Setup]\nB=2\n"},
    {"the last section without a line ending", "[Setup]\nA=1\n[Account 2]\nB=2", "[Setup]\nA=1\n"},
    {"a section whose name only starts alike stays", "[Account 20]\nA=1\n[Account 2x]\nB=2\n",
     "[Account 20]\nA=1\n[Account 2x]\nB=2\n"},
    {"a key named like the section stays", "[Setup]\nAccount 2=1\n", "[Setup]\nAccount 2=1\n"},
    {"a missing section changes nothing", "[Setup]\nA=1\n", "[Setup]\nA=1\n"},
    {"the byte order mark stays", "\xEF\xBB\xBF[Account 2]\nA=1\n[Setup]\n", "\xEF\xBB\xBF[Setup]\n"},
    {"lines before the first header stay", "free\n[Account 2]\nA=1\n", "free\n"},
    {"empty content", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProfileErase, ::testing::ValuesIn(eraseCases),
                         [](const auto& info) { return caseName(info.param.name); });

TEST(ProfileErase, RefusesANameThatCannotBeStored)
{
    EXPECT_EQ(platform::ProfileWithoutSection("[Setup]\n", u""), std::nullopt);
    EXPECT_EQ(platform::ProfileWithoutSection("[Setup]\n", u"Set]up"), std::nullopt);
    EXPECT_EQ(platform::ProfileWithoutSection("[Setup]\n", u"Setup\n[Other"), std::nullopt);
}

TEST(ProfileSections, NamesEachSectionOnceInTheFileOrder)
{
    EXPECT_EQ(platform::ProfileSections("free\n[ Setup ]\nA=1\n[Account 2]\n;[Commented]\n[ unclosed\n"
                                        "[setup]\n[Account 21]\r\n"),
              QStringList({u"Setup"_qs, u"Account 2"_qs, u"Account 21"_qs}));
    EXPECT_EQ(platform::ProfileSections(""), QStringList());
}

// ---- what a write cannot store -------------------------------------------

struct RefusedCase {
    const char* name;
    QString section;
    QString key;
    QString value;
    bool badName; // a delete, which has no value, is refused too
    friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class ProfileRefused : public ::testing::TestWithParam<RefusedCase> {};

// Such a write would add lines (a second key, a section) or store a name
// that no read finds again.
TEST_P(ProfileRefused, GivesNothing)
{
    const RefusedCase& c = GetParam();
    EXPECT_EQ(ProfileWithValue("[Setup]\nK=1\n", c.section, c.key, &c.value), std::nullopt);
    if (c.badName) {
        EXPECT_EQ(ProfileWithValue("[Setup]\nK=1\n", c.section, c.key, nullptr), std::nullopt);
    }
}

const RefusedCase refusedCases[] = {
    {"line feed in the value", u"Setup"_qs, u"K"_qs, u"x\nPOP3 Server=evil.example"_qs, false},
    {"carriage return in the value", u"Setup"_qs, u"K"_qs, u"x\r[Other]"_qs, false},
    {"equals sign in the key", u"Setup"_qs, u"A=B"_qs, u"1"_qs, true},
    {"key starting a comment", u"Setup"_qs, u";K"_qs, u"1"_qs, true},
    {"key starting a header", u"Setup"_qs, u"[K"_qs, u"1"_qs, true},
    {"line break in the key", u"Setup"_qs, u"K\nL"_qs, u"1"_qs, true},
    {"empty key", u"Setup"_qs, u""_qs, u"1"_qs, true},
    {"blank key", u"Setup"_qs, u" \t"_qs, u"1"_qs, true},
    {"bracket in the section", u"Set]up"_qs, u"K"_qs, u"1"_qs, true},
    {"line break in the section", u"Setup\n[Other"_qs, u"K"_qs, u"1"_qs, true},
    {"empty section", u""_qs, u"K"_qs, u"1"_qs, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProfileRefused, ::testing::ValuesIn(refusedCases),
                         [](const auto& info) { return caseName(info.param.name); });

// ---- a written value reads back as written -------------------------------

class ProfileRoundTrip : public ::testing::TestWithParam<QString> {};

TEST_P(ProfileRoundTrip, ReadsBackWhatWasWritten)
{
    const QByteArray content = "[Setup]\nBefore=1\nK=old\nAfter=2\n";
    for (const QByteArray& start : {QByteArray(), content}) {
        std::optional<QByteArray> written = ProfileWithValue(start, u"Setup", u"K", &GetParam());
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(ProfileValue(*written, u"setup", u"k"), GetParam()) << written->constData();
    }
    std::optional<QByteArray> written = ProfileWithValue(content, u"Setup", u"K", &GetParam());
    EXPECT_EQ(ProfileValue(*written, u"Setup", u"Before"), u"1"_qs);
    EXPECT_EQ(ProfileValue(*written, u"Setup", u"After"), u"2"_qs);
}

INSTANTIATE_TEST_SUITE_P(Values, ProfileRoundTrip,
                         ::testing::Values(u""_qs, u"plain"_qs, u" padded "_qs, u"\ttab"_qs, u"   "_qs,
                                           u"\"quoted\""_qs, u"'single'"_qs, u"\""_qs, u"'"_qs, u"\"x'"_qs,
                                           u"a=b"_qs, u"; not a comment"_qs, u"[not a header]"_qs,
                                           u"ünïcødé 😀"_qs));

} // namespace
