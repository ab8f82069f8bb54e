// TIniFile on real files: where the file lives, the integer and boolean
// reads, the length of a read, and writes that create, replace and refuse.

#include "Exception.h"
#include "IniFile.h"
#include "QtPrinters.h"
#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <functional>
#include <map>
#include <optional>
#include <typeinfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Hidden and System widen the listing to dot files and to links whose target is missing, which
// QDir would otherwise leave out, so a stray temporary file with a dot name shows up too. Sorting
// by name lets callers compare the result with a fixed QStringList. A folder that does not exist
// gives an empty list.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// The text goes into the link unchanged, so a relative text is resolved from the folder the link
// lies in, not from the working folder. A failed ASSERT returns from this helper alone: the test
// is marked as failed, but the caller carries on.
void makeLink(const QString& text, const QString& link)
{
    ASSERT_EQ(::symlink(QFile::encodeName(text).constData(), QFile::encodeName(link).constData()), 0);
}

QString linkText(const QString& link)
{
    char buffer[PATH_MAX];
    // readlink does not end the text with a NUL byte, so the count has to go to QByteArray along
    // with the buffer. On failure, such as a path that is no link, the result is a null QString.
    ssize_t n = ::readlink(QFile::encodeName(link).constData(), buffer, sizeof buffer);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(buffer, n));
}

// Everything under a folder, links not followed: kind, mode and content of
// each entry. A write that could not be made must leave this as it was.
std::map<QString, QString> snapshot(const QString& root)
{
    std::map<QString, QString> entries;
    // Without FollowSymlinks the walk does not enter linked folders, and System keeps links that
    // lead nowhere in the list, such as the link to itself among the failure cases.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QString path = it.next();
        struct stat info;
        // lstat describes the link itself. stat would follow it, fail on a link to itself and so
        // drop that entry from the snapshot.
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            continue;
        // The mask keeps the permission, set-id and sticky bits, written in octal. Line breaks and
        // bytes outside ASCII are percent-encoded, so a changed line ending shows in a failure
        // message: a file of mode 0444 holding "[Setup]\r\n" becomes "444 [Setup]%0D%0A". Times
        // and inode numbers are not recorded, so a file replaced by an equal one compares as
        // unchanged.
        QString what = QString::number(info.st_mode & 07777, 8) + QLatin1Char(' ');
        if (S_ISLNK(info.st_mode))
            what += u"link to "_qs + linkText(path);
        else if (S_ISDIR(info.st_mode))
            what += u"folder"_qs;
        else
            what += QString::fromUtf8(fileBytes(path).toPercentEncoding(" =[];"));
        entries[QDir(root).relativeFilePath(path)] = what;
    }
    return entries;
}

// The write must end in an Exception with exactly this message. ADD_FAILURE only records by
// default, it does not throw, so a write that returns normally does not end up in the handler
// below. An exception of an unrelated type is not caught here and fails the test in GoogleTest.
void expectUnableToWrite(const std::function<void()>& write, const QString& message)
{
    try {
        write();
        ADD_FAILURE() << "the write raised nothing";
    } catch (const Exception& e) {
        // For a polymorphic class typeid gives the type of the object thrown, so a subclass, which
        // the handler also catches, would fail this check.
        EXPECT_EQ(typeid(e), typeid(Exception));
        EXPECT_EQ(e.Message(), message);
    }
}

// Each test gets its own folder, HOME below it and the settings in
// <folder>/config.
class IniFileTest : public ::testing::Test {
protected:
    // Points both variables into the test's own folder, so that a bare file name cannot reach the
    // settings of the user running the tests. Neither folder is created, which lets tests check
    // that a read or a delete leaves none behind. The environment belongs to the whole process and
    // is not put back; each test sets it anew here.
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        FRoot = FDir.path();
        qputenv("HOME", QFile::encodeName(FRoot + u"/home"_qs));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(Config()));
    }

    QString Config() const { return FRoot + u"/config"_qs; }
    QString IniPath() const { return Config() + u"/Vantrel.ini"_qs; }

    // GoogleTest builds a new fixture object for each test, so each gets a fresh folder, which
    // QTemporaryDir removes with its content when the fixture is destroyed.
    QTemporaryDir FDir;
    QString FRoot;
};

// ---- the integer conversion ----------------------------------------------

struct IntCase {
    const char* text;
    std::optional<std::int32_t> expected; // nothing: the default
};

class StrToInt : public ::testing::TestWithParam<IntCase> {};

TEST_P(StrToInt, Converts)
{
    const IntCase& c = GetParam();
    // Neither -7 nor 60 is an expected number in the table, so a valid text that wrongly falls
    // back to the default is noticed. Two defaults also show that a refused text returns the one
    // passed in: "15 word" must give -7 and then 60.
    for (std::int32_t def : {-7, 60}) {
        SCOPED_TRACE(def);
        EXPECT_EQ(StrToIntDef(QString::fromUtf8(c.text), def), c.expected.value_or(def));
    }
}

// The rules the table fixes: blanks may stand before a decimal number but not after it, nor before
// a "0x". A sign goes with decimal digits only. Decimal numbers must fit 32 signed bits, while
// hexadecimal ones may fill 32 bits and are taken as two's complement: 0xFFFFFFFF is 4294967295,
// and less 4294967296 that is -1. Leading zeros do not count towards the width, so the ten digits
// of $00000000FF give 255, but $100000000 needs 33 bits and is refused.
const IntCase intCases[] = {
    {"30", 30},
    {"0x1E", 30},
    {"0X1e", 30},
    {"$1E", 30},
    {"$1e", 30},
    {"+5", 5},
    {"-5", -5},
    {"007", 7},
    {"-0", 0},
    {"  42", 42},
    {"\t42", 42},
    {"2147483647", INT32_MAX},
    {"-2147483648", INT32_MIN},
    {"00000000002147483647", INT32_MAX},
    {"$FFFFFFFF", -1},
    {"0xFFFFFFFF", -1},
    {"$80000000", INT32_MIN},
    {"$7FFFFFFF", INT32_MAX},
    {"$00000000FF", 255},
    {"0x", std::nullopt},
    {"0X", std::nullopt},
    {"0x ", std::nullopt},
    {"0xG", std::nullopt},
    {"15 word", std::nullopt},
    {"15 ", std::nullopt},
    {"15word", std::nullopt},
    {"+ 5", std::nullopt},
    {"- 5", std::nullopt},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"$", std::nullopt},
    {"", std::nullopt},
    {"  ", std::nullopt},
    {"yes", std::nullopt},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"$100000000", std::nullopt},
    {"0x100000000", std::nullopt},
    {"-$1E", std::nullopt},
    {"$-1", std::nullopt},
    {"-0x1E", std::nullopt},
    {" 0x1E", std::nullopt},
    {"x1E", std::nullopt},
    {"1e3", std::nullopt},
    {"1.5", std::nullopt},
    {"١٢", std::nullopt},   // Arabic-Indic digits are no decimal digits here
    {"１２", std::nullopt}, // nor are full-width ones
};

INSTANTIATE_TEST_SUITE_P(Cases, StrToInt, ::testing::ValuesIn(intCases));

// ---- integer and boolean reads through the file -------------------------

struct ValueCase {
    const char* name;
    const char* stored; // nullptr: no such key
    // Nothing in this or the next field means that the read must return the caller's default, as
    // it does for a missing key.
    std::optional<std::int32_t> integer;
    std::optional<bool> boolean;
    friend void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }
};

class IniFileValue : public IniFileTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(IniFileValue, ReadsIntegerAndBoolean)
{
    const ValueCase& c = GetParam();
    QByteArray content = "[Setup]\r\nPOP3 Server=mail.example\r\n";
    // One stored text goes under both keys, so the integer and the boolean read are checked
    // against the same input. With a null pointer neither line is written and the section holds
    // the server alone.
    if (c.stored)
        content += QByteArray("Check Every=") + c.stored + "\r\nPlay Sound=" + c.stored + "\r\n";
    putFile(IniPath(), content);
    TIniFile ini(u"Vantrel.ini"_qs);
    EXPECT_EQ(ini.ReadInteger(u"Setup"_qs, u"Check Every"_qs, 60), c.integer.value_or(60));
    // Reading with both defaults tells a stored value from a fallback: "0" gives false twice,
    // while "yes" gives true here and false on the next line.
    EXPECT_EQ(ini.ReadBool(u"Setup"_qs, u"Play Sound"_qs, true), c.boolean.value_or(true));
    EXPECT_EQ(ini.ReadBool(u"Setup"_qs, u"Play Sound"_qs, false), c.boolean.value_or(false));
}

// A boolean is read as a number, with anything but zero being true, so -1 and 120 are true and
// "yes" is no boolean. The blanks after "  15  " do not spoil the number, although the conversion
// alone refuses "15 ": the file read drops outer blanks first. In the quoted case the quotes go
// and the blanks inside stay, which the conversion accepts because they come before the digits.
const ValueCase valueCases[] = {
    {"zero", "0", 0, false},
    {"one", "1", 1, true},
    {"two", "2", 2, true},
    {"minus one", "-1", -1, true},
    {"hexadecimal thirty", "0x1E", 30, true},
    {"hexadecimal zero", "0x0", 0, false},
    {"dollar hexadecimal", "$1E", 30, true},
    {"a hundred and twenty", "120", 120, true},
    {"blanks around the value", "  15  ", 15, true},
    {"quoted blanks before digits", "\"  15\"", 15, true},
    {"0x alone", "0x", std::nullopt, std::nullopt},
    {"number and word", "15 word", std::nullopt, std::nullopt},
    {"word", "yes", std::nullopt, std::nullopt},
    {"empty", "", std::nullopt, std::nullopt},
    {"out of range", "4294967296", std::nullopt, std::nullopt},
    {"missing key", nullptr, std::nullopt, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, IniFileValue, ::testing::ValuesIn(valueCases),
                         [](const auto& info) { return caseName(info.param.name); });

TEST_F(IniFileTest, MissingFileReadsDefaults)
{
    TIniFile ini(u"Vantrel.ini"_qs);
    // An empty default and a real one are both tried, so that a read which ignores its default
    // cannot pass.
    EXPECT_EQ(ini.ReadString(u"Setup"_qs, u"File Name"_qs, QString()), QString());
    EXPECT_EQ(ini.ReadString(u"Setup"_qs, u"File Name"_qs, u"fallback"_qs), u"fallback"_qs);
    EXPECT_EQ(ini.ReadInteger(u"Setup"_qs, u"Check Every"_qs, 60), 60);
    EXPECT_TRUE(ini.ReadBool(u"Setup"_qs, u"Play Sound"_qs, true));
    EXPECT_FALSE(ini.ValueExists(u"Setup"_qs, u"Play Sound"_qs));
    // Reads must not make anything on disk; the folder comes into being with the first write.
    EXPECT_FALSE(QFileInfo::exists(Config())) << "a read created the folder";
}

// ---- the length of a read ------------------------------------------------

struct CutCase {
    const char* name;
    QString stored;
    QString expected;
    friend void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }
};

class IniFileCut : public IniFileTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(IniFileCut, ReadsAtMost1023Characters)
{
    const CutCase& c = GetParam();
    // The key after the long value shows that the part cut off is neither taken for a line of its
    // own nor hides what follows it.
    putFile(IniPath(), "[Setup]\nFile Name=" + c.stored.toUtf8() + "\nNext=1\n");
    TIniFile ini(u"Vantrel.ini"_qs);
    EXPECT_EQ(ini.ReadString(u"Setup"_qs, u"File Name"_qs, QString()), c.expected);
    EXPECT_EQ(ini.ReadString(u"Setup"_qs, u"Next"_qs, QString()), u"1"_qs);
}

// The limit counts whole characters, not bytes or UTF-16 units: 1023 emoji come back as 2046
// units. In the mixed case 1022 letters and two emoji are 1024 characters, so the second emoji
// goes and 1024 units remain. A cut after 1023 units would have left half a surrogate pair at the
// end.
const CutCase cutCases[] = {
    {"1500 characters", QString(1500, u'a'), QString(1023, u'a')},
    {"1023 characters", QString(1023, u'b'), QString(1023, u'b')},
    {"1024 characters", QString(1024, u'c'), QString(1023, u'c')},
    {"two-byte characters", QString(1500, u'é'), QString(1023, u'é')},
    // Outside the basic plane: a character is two UTF-16 units and must not
    // be split.
    {"four-byte characters", u"😀"_qs.repeated(1500), u"😀"_qs.repeated(1023)},
    {"mixed at the cut", QString(1022, u'd') + u"😀😀"_qs, QString(1022, u'd') + u"😀"_qs},
};

INSTANTIATE_TEST_SUITE_P(Cases, IniFileCut, ::testing::ValuesIn(cutCases),
                         [](const auto& info) { return caseName(info.param.name); });

// ---- names ------------------------------------------------------------------

TEST_F(IniFileTest, NamesMatchWithoutRegardToCase)
{
    // The file spells its names differently from the calls on purpose. A write that matched by
    // exact spelling would add a second section or key instead of changing the line that is there.
    putFile(IniPath(), "[SETUP]\nplay SOUND=0\n");
    TIniFile ini(u"Vantrel.ini"_qs);
    EXPECT_FALSE(ini.ReadBool(u"Setup"_qs, u"Play Sound"_qs, true));
    EXPECT_TRUE(ini.ValueExists(u"setup"_qs, u"PLAY sound"_qs));
    ini.WriteBool(u"Setup"_qs, u"Play Sound"_qs, true);
    // The value changes but the names stay as the file spells them, not as the call does.
    EXPECT_EQ(fileBytes(IniPath()), QByteArray("[SETUP]\nplay SOUND=1\n"));
    ini.DeleteKey(u"setup"_qs, u"PLAY SOUND"_qs);
    // Deleting the last key leaves the section header in place; removing that takes EraseSection.
    EXPECT_EQ(fileBytes(IniPath()), QByteArray("[SETUP]\n"));
}

// ---- where the file lives ------------------------------------------------

struct FolderCase {
    const char* name;
    // The table is built before any test folder exists, so an absolute value carries the
    // placeholder "<root>", which the test replaces with its own folder. Nothing and an empty
    // string are kept apart because an unset variable and an empty one are two different states of
    // the environment.
    std::optional<QString> xdgConfigHome; // relative to the test folder when not absolute; nothing: unset
    bool usesXdg;
    friend void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }
};

class IniFileFolder : public IniFileTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(IniFileFolder, ResolvesBareName)
{
    const FolderCase& c = GetParam();
    // value_or returns a copy, so the replacement leaves the shared table entry as it is. A
    // relative value has no placeholder and passes through unchanged.
    QString xdg = c.xdgConfigHome.value_or(QString()).replace(u"<root>"_qs, FRoot);
    if (c.xdgConfigHome)
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdg));
    else
        qunsetenv("XDG_CONFIG_HOME");
    // An unset, empty or relative XDG_CONFIG_HOME falls back to .config below HOME, as the XDG
    // base directory rules ask. HOME is the one SetUp chose, so the fallback also stays inside the
    // test folder.
    QString folder = c.usesXdg ? xdg : FRoot + u"/home/.config"_qs;
    EXPECT_EQ(SettingsFolder(), folder);
    TIniFile ini(u"Vantrel.ini"_qs);
    // FileName gives back the name as passed in, which the error messages use, while Path gives
    // the place it resolved to.
    EXPECT_EQ(ini.FileName(), u"Vantrel.ini"_qs);
    EXPECT_EQ(ini.Path(), folder + u"/Vantrel.ini"_qs);
    ini.WriteString(u"Setup"_qs, u"User Name"_qs, u"ann"_qs);
    EXPECT_EQ(fileBytes(folder + u"/Vantrel.ini"_qs), QByteArray("[Setup]\nUser Name=ann\n"));
}

const FolderCase folderCases[] = {
    {"absolute XDG_CONFIG_HOME", u"<root>/xdg"_qs, true},
    {"relative XDG_CONFIG_HOME", u"xdg"_qs, false},
    {"empty XDG_CONFIG_HOME", u""_qs, false},
    {"unset XDG_CONFIG_HOME", std::nullopt, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, IniFileFolder, ::testing::ValuesIn(folderCases),
                         [](const auto& info) { return caseName(info.param.name); });

TEST_F(IniFileTest, NameWithFolderIsUsedAsGiven)
{
    // The slash in the name turns off the lookup in the settings folder. The folder "elsewhere"
    // does not exist yet, so the write has to make it.
    QString path = FRoot + u"/elsewhere/Other.ini"_qs;
    TIniFile ini(path);
    EXPECT_EQ(ini.FileName(), path);
    EXPECT_EQ(ini.Path(), path);
    ini.WriteInteger(u"Setup"_qs, u"Check Every"_qs, 5);
    EXPECT_EQ(fileBytes(path), QByteArray("[Setup]\nCheck Every=5\n"));
    // The settings folder plays no part for a name with a folder and must not be made on the side.
    EXPECT_FALSE(QFileInfo::exists(Config()));
}

// ---- writes that create and replace --------------------------------------

TEST_F(IniFileTest, WritesCreateFolderFileSectionAndKeys)
{
    // Two levels are missing here, so the mode checks below cover a parent made on the way as well
    // as the settings folder itself.
    QString config = FRoot + u"/new/config"_qs;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    TIniFile ini(u"Vantrel.ini"_qs);
    ini.WriteString(u"Setup"_qs, u"POP3 Server"_qs, u"mail.example"_qs);
    EXPECT_EQ(fileBytes(ini.Path()), QByteArray("[Setup]\nPOP3 Server=mail.example\n"));
    // New files and folders are closed to group and others, since the settings can hold a
    // password.
    EXPECT_EQ(modeOf(ini.Path()), 0600u);
    EXPECT_EQ(modeOf(FRoot + u"/new"_qs), 0700u);
    EXPECT_EQ(modeOf(config), 0700u);

    // Both keys are written twice, and the second write changes the line where it stands. That is
    // why they keep the order of their first writes and stay above [Other], although the last
    // writes come after that section was added. INT32_MIN is the longest integer text, 11
    // characters.
    ini.WriteInteger(u"Setup"_qs, u"Check Every"_qs, -5);
    ini.WriteBool(u"Setup"_qs, u"Play Sound"_qs, false);
    ini.WriteString(u"Other"_qs, u"K"_qs, u"v"_qs);
    ini.WriteInteger(u"Setup"_qs, u"Check Every"_qs, INT32_MIN);
    ini.WriteBool(u"Setup"_qs, u"Play Sound"_qs, true);
    EXPECT_EQ(fileBytes(ini.Path()), QByteArray("[Setup]\n"
                                                "POP3 Server=mail.example\n"
                                                "Check Every=-2147483648\n"
                                                "Play Sound=1\n"
                                                "[Other]\n"
                                                "K=v\n"));
    EXPECT_EQ(modeOf(ini.Path()), 0600u);
    EXPECT_EQ(entriesOf(config), QStringList{u"Vantrel.ini"_qs}) << "a temporary file was left behind";
}

TEST_F(IniFileTest, DeleteOnMissingFileCreatesNothing)
{
    TIniFile ini(u"Vantrel.ini"_qs);
    // With no file there is nothing to delete, so the call neither raises nor makes the folder.
    ini.DeleteKey(u"Setup"_qs, u"Password"_qs);
    EXPECT_FALSE(QFileInfo::exists(Config()));
}

// Holds what a careless write would disturb: a comment, blanks around an equals sign, a line that
// is no key, an empty line, and in [Other] a key of the same name as one the tests add to [Setup].
const QByteArray handWritten = "; written by hand\r\n"
                               "[Setup]\r\n"
                               "POP3 Server = old.example\r\n"
                               "  odd line\r\n"
                               "Password=secret\r\n"
                               "\r\n"
                               "[Other]\r\n"
                               "Check Every=7\r\n";

class IniFileMode : public IniFileTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(IniFileMode, ReplacedFileKeepsModeAndOtherLines)
{
    putFile(IniPath(), handWritten, GetParam());
    TIniFile ini(u"Vantrel.ini"_qs);
    // Three separate writes. The first keeps " = " and changes the value only. The second finds no
    // "Check Every" in [Setup], so it adds one after Password, the section's last key, and does
    // not touch the one in [Other]. The third removes Password, which leaves the new line right
    // below "  odd line".
    ini.WriteString(u"Setup"_qs, u"POP3 Server"_qs, u"mail.example"_qs);
    ini.WriteInteger(u"Setup"_qs, u"Check Every"_qs, 15);
    ini.DeleteKey(u"Setup"_qs, u"Password"_qs);
    EXPECT_EQ(fileBytes(IniPath()), QByteArray("; written by hand\r\n"
                                               "[Setup]\r\n"
                                               "POP3 Server = mail.example\r\n"
                                               "  odd line\r\n"
                                               "Check Every=15\r\n"
                                               "\r\n"
                                               "[Other]\r\n"
                                               "Check Every=7\r\n"));
    // A file made anew under a common umask such as 022 would lose the group's write bit of 0664,
    // so the mode has to be carried over from the old file.
    EXPECT_EQ(modeOf(IniPath()), GetParam());
    EXPECT_EQ(entriesOf(Config()), QStringList{u"Vantrel.ini"_qs});
}

INSTANTIATE_TEST_SUITE_P(Modes, IniFileMode, ::testing::Values(0600, 0640, 0644, 0664));

// A reader that has the old file open keeps reading it whole: the write put
// a new file in its place instead of rewriting the old one where it lay.
TEST_F(IniFileTest, WriteReplacesTheFileInsteadOfRewritingIt)
{
    putFile(IniPath(), handWritten);
    // The descriptor stays with the file it opened, even after another file takes over the name.
    int fd = ::open(QFile::encodeName(IniPath()).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    TIniFile(u"Vantrel.ini"_qs).WriteString(u"Setup"_qs, u"User Name"_qs, u"ann"_qs);
    // The 16 spare bytes leave room for the 15 bytes of "User Name=ann\r\n", so an old file that
    // had grown by that line would be read in full and differ from handWritten.
    QByteArray old(handWritten.size() + 16, '\0');
    ssize_t n = ::pread(fd, old.data(), old.size(), 0);
    ::close(fd);
    ASSERT_GE(n, 0);
    old.resize(n);
    EXPECT_EQ(old, handWritten);
    EXPECT_TRUE(fileBytes(IniPath()).contains("User Name=ann\r\n"));
}

// ---- writes through a symbolic link -------------------------------------

struct LinkCase {
    const char* name;
    // Makes <config>/Vantrel.ini a link (and whatever it goes through);
    // returns the file the chain ends at.
    QString (*arrange)(const QString& root);
    // If false, the link dangles and the write has to make the file at its end, with the mode and
    // line ending of a new file.
    bool targetExists;
    friend void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }
};

class IniFileLink : public IniFileTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(IniFileLink, ReplacesTheTargetAndKeepsTheLink)
{
    const LinkCase& c = GetParam();
    // Both folders must exist before arrange runs: the links go into the first, and their target
    // lies in the second.
    ASSERT_TRUE(QDir().mkpath(Config()));
    ASSERT_TRUE(QDir().mkpath(FRoot + u"/real"_qs));
    QString target = c.arrange(FRoot);
    if (c.targetExists)
        putFile(target, "[Setup]\r\nUser Name=ann\r\n", 0640);
    std::map<QString, QString> links;
    // Remembers the text of each link on the way; the chain has two, Vantrel.ini and middle.ini. A
    // dangling link is in the list only because entriesOf asks for System entries.
    for (const QString& name : entriesOf(Config()))
        links[name] = linkText(Config() + QLatin1Char('/') + name);

    TIniFile(u"Vantrel.ini"_qs).WriteString(u"Setup"_qs, u"POP3 Server"_qs, u"mail.example"_qs);

    if (c.targetExists) {
        // The added line takes CR LF from the file that is there, while the new file in the other
        // branch gets a plain LF.
        EXPECT_EQ(fileBytes(target), QByteArray("[Setup]\r\nUser Name=ann\r\nPOP3 Server=mail.example\r\n"));
        EXPECT_EQ(modeOf(target), 0640u);
    } else {
        EXPECT_EQ(fileBytes(target), QByteArray("[Setup]\nPOP3 Server=mail.example\n"));
        EXPECT_EQ(modeOf(target), 0600u);
    }
    for (const auto& [name, text] : links) {
        // A rename onto the link's own name would have put a regular file in its place, so the
        // write has to follow the links first and replace the file at their end.
        EXPECT_TRUE(QFileInfo(Config() + QLatin1Char('/') + name).isSymLink()) << name.toStdString();
        EXPECT_EQ(linkText(Config() + QLatin1Char('/') + name), text);
    }
    EXPECT_EQ(entriesOf(FRoot + u"/real"_qs), QStringList{u"Vantrel.ini"_qs});
}

const LinkCase linkCases[] = {
    {"relative link",
     [](const QString& root) {
         // The text counts from the config folder, where the link lies, so ".." leads to the test
         // folder and from there into real.
         makeLink(u"../real/Vantrel.ini"_qs, root + u"/config/Vantrel.ini"_qs);
         return root + u"/real/Vantrel.ini"_qs;
     },
     true},
    {"absolute link",
     [](const QString& root) {
         makeLink(root + u"/real/Vantrel.ini"_qs, root + u"/config/Vantrel.ini"_qs);
         return root + u"/real/Vantrel.ini"_qs;
     },
     true},
    {"chain of links",
     [](const QString& root) {
         // The first link is relative and the second absolute, so following the chain has to
         // handle both kinds in one go.
         makeLink(u"middle.ini"_qs, root + u"/config/Vantrel.ini"_qs);
         makeLink(root + u"/real/Vantrel.ini"_qs, root + u"/config/middle.ini"_qs);
         return root + u"/real/Vantrel.ini"_qs;
     },
     true},
    {"link to a file not yet made",
     [](const QString& root) {
         makeLink(u"../real/Vantrel.ini"_qs, root + u"/config/Vantrel.ini"_qs);
         return root + u"/real/Vantrel.ini"_qs;
     },
     false},
};

INSTANTIATE_TEST_SUITE_P(Cases, IniFileLink, ::testing::ValuesIn(linkCases),
                         [](const auto& info) { return caseName(info.param.name); });

// ---- writes that cannot be made ------------------------------------------

// Each of these stops root as well: CI runs as root.
struct FailureCase {
    const char* name;
    // Prepares the test folder; returns the XDG_CONFIG_HOME to use.
    QString (*arrange)(const QString& root);
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

struct WriteOperation {
    const char* name;
    void (*write)(TIniFile& ini);
    friend void PrintTo(const WriteOperation& c, std::ostream* os) { *os << c.name; }
};

// The password and the section are there so that a delete and an erase have something to remove.
// Returns the folder for XDG_CONFIG_HOME.
QString oldSettings(const QString& root, mode_t mode)
{
    putFile(root + u"/config/Vantrel.ini"_qs, "[Setup]\r\nPOP3 Server=old.example\r\nPassword=secret\r\n", mode);
    return root + u"/config"_qs;
}

// Root may open a file for writing whatever its mode, so the two read-only cases hold for root
// only if the write itself looks at the mode. 0466 narrows this to the owner's bit: group and
// others may write, and the write must still be refused.
const FailureCase failureCases[] = {
    {"settings folder is a regular file",
     [](const QString& root) {
         putFile(root + u"/file"_qs, "not a folder\n");
         return root + u"/file"_qs;
     }},
    {"settings folder below a regular file",
     [](const QString& root) {
         // The folder "config" cannot be made, because its parent is a regular file.
         putFile(root + u"/file"_qs, "not a folder\n");
         return root + u"/file/config"_qs;
     }},
    {"owner may only read", [](const QString& root) { return oldSettings(root, 0444); }},
    {"owner may only read though others may write", [](const QString& root) { return oldSettings(root, 0466); }},
    {"folder in the file's place",
     [](const QString& root) {
         EXPECT_TRUE(QDir().mkpath(root + u"/config/Vantrel.ini"_qs));
         return root + u"/config"_qs;
     }},
    {"link to itself",
     [](const QString& root) {
         EXPECT_TRUE(QDir().mkpath(root + u"/config"_qs));
         // Following this link never reaches a file; the system gives up with an error.
         makeLink(u"Vantrel.ini"_qs, root + u"/config/Vantrel.ini"_qs);
         return root + u"/config"_qs;
     }},
};

const WriteOperation writeOperations[] = {
    {"WriteString", [](TIniFile& ini) { ini.WriteString(u"Setup"_qs, u"POP3 Server"_qs, u"mail.example"_qs); }},
    {"WriteInteger", [](TIniFile& ini) { ini.WriteInteger(u"Setup"_qs, u"Check Every"_qs, 5); }},
    {"WriteBool", [](TIniFile& ini) { ini.WriteBool(u"Setup"_qs, u"Play Sound"_qs, false); }},
    {"DeleteKey", [](TIniFile& ini) { ini.DeleteKey(u"Setup"_qs, u"Password"_qs); }},
    {"EraseSection", [](TIniFile& ini) { ini.EraseSection(u"Setup"_qs); }},
};

class IniFileFailure : public IniFileTest,
                       public ::testing::WithParamInterface<std::tuple<FailureCase, WriteOperation>> {};

TEST_P(IniFileFailure, RaisesAndLeavesEverythingAsItWas)
{
    const auto& [failure, operation] = GetParam();
    // The order matters: arrange builds the obstacle and names the folder, the snapshot is taken
    // with the obstacle in place, and TIniFile comes after the variable is set.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(failure.arrange(FRoot)));
    std::map<QString, QString> before = snapshot(FRoot);
    TIniFile ini(u"Vantrel.ini"_qs);
    // Six obstacles times five operations make 30 cases. The delete and the erase must raise as
    // well: a path blocked by a regular file does not count as a missing file, on which they do
    // nothing.
    expectUnableToWrite([&] { operation.write(ini); }, u"Unable to write to Vantrel.ini"_qs);
    EXPECT_EQ(snapshot(FRoot), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, IniFileFailure,
                         ::testing::Combine(::testing::ValuesIn(failureCases), ::testing::ValuesIn(writeOperations)),
                         [](const auto& info) {
                             // GoogleTest needs a unique name for each case, so the two parts are
                             // joined. The operation names are plain identifiers already and go in
                             // unchanged.
                             return caseName(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

TEST_F(IniFileTest, ReadOnlyFileStillReads)
{
    // The returned folder is not needed, since SetUp has already pointed XDG_CONFIG_HOME at it.
    oldSettings(FRoot, 0444);
    TIniFile ini(u"Vantrel.ini"_qs);
    EXPECT_EQ(ini.ReadString(u"Setup"_qs, u"POP3 Server"_qs, QString()), u"old.example"_qs);
}

// A line break in a value would add lines of its own to the file (here a
// second server key that a later read would take).
TEST_F(IniFileTest, ValueWithLineBreakIsRefused)
{
    putFile(IniPath(), "[Setup]\nUser Name=ann\n");
    std::map<QString, QString> before = snapshot(FRoot);
    TIniFile ini(u"Vantrel.ini"_qs);
    expectUnableToWrite([&] { ini.WriteString(u"Setup"_qs, u"File Name"_qs, u"a.wav\n[Setup]\nPOP3 Server=evil"_qs); },
                        u"Unable to write to Vantrel.ini"_qs);
    EXPECT_EQ(snapshot(FRoot), before);
}

// The message names the file as it was given, not the path it resolved to.
TEST_F(IniFileTest, MessageNamesTheFileAsGiven)
{
    putFile(FRoot + u"/file"_qs, "not a folder\n");
    QString name = FRoot + u"/file/Other.ini"_qs;
    TIniFile ini(name);
    // The name has a folder part, so the regular file "file" stands where that folder would have
    // to be and the write fails.
    expectUnableToWrite([&] { ini.WriteBool(u"Setup"_qs, u"Play Sound"_qs, true); }, u"Unable to write to "_qs + name);
}

// A multi-key write is one replacement of the file: every change, in order,
// or none of them when one cannot be stored (here the last one).
TEST_F(IniFileTest, AppliedWritesAreMadeAllAtOnceOrNotAtAll)
{
    putFile(IniPath(), "[Setup]\r\nPOP3 Server=old.example\r\nPassword=clear\r\n[Other]\r\nKeep=me\r\n");
    TIniFile ini(u"Vantrel.ini"_qs);
    TIniWrites refused;
    refused.WriteString(u"Setup"_qs, u"POP3 Server"_qs, u"new.example"_qs);
    refused.DeleteKey(u"Setup"_qs, u"Password"_qs);
    refused.WriteString(u"Setup"_qs, u"File Name"_qs, u"a.wav\nPOP3 Server=evil"_qs);
    const std::map<QString, QString> before = snapshot(FRoot);
    // The first two changes could be stored by themselves. The snapshot shows that they are held
    // back as well: the old server and the password are still there.
    expectUnableToWrite([&] { ini.Apply(refused); }, u"Unable to write to Vantrel.ini"_qs);
    EXPECT_EQ(snapshot(FRoot), before);

    // Opened before the second Apply, to see afterwards whether the old file was replaced or
    // changed where it lay.
    int fd = ::open(QFile::encodeName(IniPath()).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    TIniWrites writes;
    writes.WriteString(u"Setup"_qs, u"POP3 Server"_qs, u"new.example"_qs);
    writes.DeleteKey(u"Setup"_qs, u"Password"_qs);
    writes.WriteBool(u"Setup"_qs, u"Play Sound"_qs, false);
    writes.WriteInteger(u"Setup"_qs, u"Check Every"_qs, -5);
    writes.WriteString(u"Setup"_qs, u"Play Sound"_qs, u"1"_qs); // a later change of the same key wins
    ini.Apply(writes);
    // Password is gone, so the new keys follow the server line in the order they were added. "Play
    // Sound" was first written as 0 and then set to 1 in the same line, which is why it stands
    // above "Check Every".
    EXPECT_EQ(fileBytes(IniPath()), QByteArray("[Setup]\r\nPOP3 Server=new.example\r\nPlay Sound=1\r\n"
                                               "Check Every=-5\r\n[Other]\r\nKeep=me\r\n"));
    // The file the old descriptor holds is the old one, whole: one rename.
    QByteArray old(256, '\0');
    const ssize_t n = ::pread(fd, old.data(), old.size(), 0);
    ::close(fd);
    ASSERT_GE(n, 0);
    old.resize(n);
    EXPECT_EQ(old, QByteArray("[Setup]\r\nPOP3 Server=old.example\r\nPassword=clear\r\n[Other]\r\nKeep=me\r\n"));
}

// A section erased with other changes is one replacement too: the keys
// written before the erase into that section go with it, the ones after it
// make the section again, and a missing file is not made for nothing.
TEST_F(IniFileTest, SectionIsErasedInTheSameReplacement)
{
    TIniFile ini(u"Vantrel.ini"_qs);
    // An erase on a missing file does nothing, like a delete.
    ini.EraseSection(u"Account 2"_qs);
    EXPECT_FALSE(QFileInfo::exists(IniPath()));

    putFile(IniPath(), "[Setup]\r\nA=1\r\n[Account 2]\r\nPassword Store=File\r\n[Account 3]\r\nB=2\r\n", 0640);
    EXPECT_EQ(ini.ReadSections(), QStringList({u"Setup"_qs, u"Account 2"_qs, u"Account 3"_qs}));
    TIniWrites writes;
    // Changes apply in the order they were added. "Gone" enters [Account 2] and leaves with it, as
    // the erase matches names without regard to case. [Account 3] loses B, and the next write
    // makes the section again with "New" alone.
    writes.WriteString(u"Account 2"_qs, u"Gone"_qs, u"x"_qs);
    writes.EraseSection(u"account 2"_qs);
    writes.EraseSection(u"Account 3"_qs);
    writes.WriteString(u"Account 3"_qs, u"New"_qs, u"y"_qs);
    writes.WriteString(u"Setup"_qs, u"A"_qs, u"2"_qs);
    ini.Apply(writes);
    EXPECT_EQ(fileBytes(IniPath()), QByteArray("[Setup]\r\nA=2\r\n[Account 3]\r\nNew=y\r\n"));
    EXPECT_EQ(modeOf(IniPath()), mode_t(0640));
    EXPECT_EQ(ini.ReadSections(), QStringList({u"Setup"_qs, u"Account 3"_qs}));
}

} // namespace
