// Getting to the mail: a left click on the tray icon starts what "Mail
// Program" names, detached and with no descriptor of ours.

#include "DesktopEntries.h"
#include "OpenMailRecorder.h"
#include "main_fixture.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A tool a case needs: under CI=true a missing one fails the case.
bool Have(const char* tool)
{
    // Only tools on PATH are found. The answer is false with or without CI, so the caller needs a
    // way out of its own, as the GTEST_SKIP after the xdg-open check is.
    if (!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
        return true;
    // ADD_FAILURE is not fatal: it marks the case failed and goes on to the return below.
    if (qEnvironmentVariable("CI") == QStringLiteral("true"))
        ADD_FAILURE() << tool << " is not installed";
    return false;
}

// A case writes its files, starts the program with StartWith, clicks the icon, and then reads from
// Recorder how the started program was run: its arguments, working folder and open descriptors.
class OpenMail : public MainFixture {
protected:
    void SetUp() override
    {
        MainFixture::SetUp();
        // The desktop's folders are the test's own, and no desktop is named,
        // so that the lists consulted are only those written here.
        for (const char* variable : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                     "GNOME_DESKTOP_SESSION_ID", "BROWSER"})
            qunsetenv(variable);
        Data = FConfig.filePath(QStringLiteral("data"));
        QDir().mkpath(Data + QStringLiteral("/applications"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(Data));
        // Neither of these two folders is made. Unset variables would not do, because the XDG
        // rules then fall back to the system's own folders, and whatever is installed there would
        // decide the result.
        qputenv("XDG_DATA_DIRS", QFile::encodeName(FConfig.filePath(QStringLiteral("no-system-data"))));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(FConfig.filePath(QStringLiteral("no-system-config"))));
    }

    // The value goes into the settings file as it stands, so quoting is up to the caller. The file
    // has to be written before Start for the program to find the setting.
    void StartWith(const QByteArray& mailProgram)
    {
        WriteValidSettings("Mail Program=" + mailProgram + "\r\n");
        Start();
        RunQueued();
    }

    // A left click on the icon, as the tray shell reports it.
    void Click(std::initializer_list<platform::LPARAM> messages = {platform::WM_LBUTTONUP})
    {
        // The window to post to is taken from the latest recorded shell call, so there must be
        // one. A failed ASSERT here leaves only Click, not the case that called it.
        ASSERT_FALSE(Shell->Calls.empty());
        // All the messages are posted before any is handled, so a double click reaches the program
        // as one unbroken sequence.
        for (platform::LPARAM m : messages)
            ASSERT_TRUE(platform::PostMessage(Shell->Calls.back().data.hWnd, WM_TRAYICON, 0, m));
        RunQueued();
    }

    // The folder must exist already, since opening a QFile creates none. The file is closed, and
    // so written out, when the function returns.
    void WriteFile(const QString& path, const QByteArray& content)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Nothing inside the path is escaped, so it must hold no double quote, backslash, dollar sign
    // or backquote.
    QByteArray Quoted(const QString& path) { return "\"" + path.toUtf8() + "\""; }

    QString Data;
    OpenMailRecorder Recorder{FConfig.path()};
};

TEST_F(OpenMail, ACommandLineIsSplitAsAnExecValueAndNoShellSeesIt)
{
    // Single quotes are ordinary characters here, and $HOME;echo stays one word, neither expanded
    // nor cut at the semicolon. Of the field codes, %% becomes a single % and %u vanishes because
    // there is no URL to pass, which leaves five arguments.
    StartWith(Quoted(Recorder.Program()) + " \"two words\" 'single' \"a \\\"quote\\\" and \\\\\" $HOME;echo %% %u");
    Click();
    const std::optional<OpenMailRecorder::Run> run = Recorder.NextRun();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->Arguments, (QStringList{QStringLiteral("two words"), QStringLiteral("'single'"),
                                           QStringLiteral("a \"quote\" and \\"), QStringLiteral("$HOME;echo"),
                                           QStringLiteral("%")}));
    EXPECT_EQ(Vantrel->MailProgramStarts(), 1);
}

TEST_F(OpenMail, TheProgramInheritsNoDescriptorOfOurs)
{
    // A descriptor the program could inherit, were it passed on.
    const QString marker = FConfig.filePath(QStringLiteral("inheritable-marker"));
    WriteFile(marker, "x");
    // Opened without O_CLOEXEC, so it would survive an exec. It stays open until the run has been
    // recorded; closed sooner, it would prove nothing.
    const int fd = ::open(QFile::encodeName(marker).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // (A value wholly in quotes would lose them, as every value of the
    // settings file does: an argument follows.)
    StartWith(Quoted(Recorder.Program()) + " --descriptors");
    Click();
    const std::optional<OpenMailRecorder::Run> run = Recorder.NextRun();
    ::close(fd);
    // Checked only after the close, so that a failure here does not leave the descriptor open for
    // later cases.
    ASSERT_TRUE(run);
    for (const char* standard : {"0 -> /dev/null", "1 -> /dev/null", "2 -> /dev/null"})
        EXPECT_TRUE(run->Descriptors.contains(QString::fromLatin1(standard))) << standard;
    for (const QString& d : run->Descriptors) {
        EXPECT_FALSE(d.contains(marker)) << d.toStdString();
        // Linux shows an open socket's target as "socket:" and a number, so this catches
        // connections inherited from the program or the test.
        EXPECT_FALSE(d.contains(QStringLiteral("socket:"))) << d.toStdString();
    }
}

TEST_F(OpenMail, EmptyStartsTheDesktopsMailtoHandlerWithoutAMessage)
{
    const QString folder = FConfig.filePath(QStringLiteral("work folder"));
    QDir().mkpath(folder);
    // The first default is not installed; the second is, in a sub-folder
    // of applications that its id's "-" stands for.
    QDir().mkpath(Data + QStringLiteral("/applications/vantrel"));
    // %u is dropped, as there is no message to compose, while %i turns into two arguments, --icon
    // and the Icon value. Path is unquoted although it holds a blank, because it runs to the end
    // of the line.
    WriteFile(Data + QStringLiteral("/applications/vantrel/test-mail.desktop"),
              "[Desktop Entry]\nType=Application\nName=Test Mail\nIcon=test-mail\nExec=" + Quoted(Recorder.Program())
                  + " --compose %u --icon-next %i\nPath=" + folder.toUtf8() + "\n");
    WriteFile(FConfig.filePath(QStringLiteral("mimeapps.list")),
              "[Default Applications]\nx-scheme-handler/mailto=not-installed.desktop;vantrel-test-mail.desktop;\n");
    StartWith("");
    Click();
    const std::optional<OpenMailRecorder::Run> run = Recorder.NextRun();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->Arguments, (QStringList{QStringLiteral("--compose"), QStringLiteral("--icon-next"),
                                           QStringLiteral("--icon"), QStringLiteral("test-mail")}));
    EXPECT_EQ(run->Folder, folder);
}

TEST_F(OpenMail, AUrlGoesToTheDesktopsUrlOpener)
{
    if (!Have("xdg-open"))
        GTEST_SKIP() << "xdg-open is not installed";
    // xdg-open takes the entry's Exec apart at blanks itself.
    const QString browser = FConfig.filePath(QStringLiteral("browser"));
    Recorder.InstallAt(browser);
    // xdg-open, outside a known desktop, asks the same lists for the
    // scheme's handler when a display is named.
    qputenv("DISPLAY", ":424242");
    WriteFile(Data + QStringLiteral("/applications/test-browser.desktop"),
              "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" + browser.toUtf8() + " --url %u\n");
    WriteFile(FConfig.filePath(QStringLiteral("mimeapps.list")),
              "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n");
    // The colon and slashes make no difference to the settings file; the whole address has to
    // arrive as the one argument that replaces %u.
    StartWith("https://mail.example.test/inbox");
    Click();
    // Unset before the assertions, so that one that fails cannot leave the variable set for the
    // cases that follow.
    qunsetenv("DISPLAY");
    const std::optional<OpenMailRecorder::Run> run = Recorder.NextRun();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->Arguments,
              (QStringList{QStringLiteral("--url"), QStringLiteral("https://mail.example.test/inbox")}));
}

TEST_F(OpenMail, AProgramThatCannotStartFailsQuietlyAndTheNextClickTriesAgain)
{
    // Neither the folder nor the program exists yet, and both names hold a blank, so the quotes
    // must keep the path in one piece.
    const QString later = FConfig.filePath(QStringLiteral("open mail/later program"));
    StartWith(Quoted(later) + " --later");
    Click();
    EXPECT_EQ(Vantrel->MailProgramStarts(), 0);
    EXPECT_FALSE(Recorder.HasMoreRuns());
    Recorder.InstallAt(later);
    // The program is not restarted in between, so the earlier failure must leave nothing behind
    // that blocks this start. The count then reaches 1, as only a start that worked is counted.
    Click();
    const std::optional<OpenMailRecorder::Run> run = Recorder.NextRun();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->Arguments, QStringList{QStringLiteral("--later")});
    EXPECT_EQ(Vantrel->MailProgramStarts(), 1);
}

TEST_F(OpenMail, NothingToOpenIsNoFault)
{
    struct Case {
        const char* name;
        QByteArray value;
    };
    // Each value fails at a different step: the empty one finds no mailto handler, the unclosed
    // quote cannot be split, the field codes leave no word to run, and a folder cannot be
    // executed.
    for (const Case& c : {Case{"no mimeapps.list", ""}, Case{"an unclosed quote", "\"mail"},
                          Case{"only field codes", "%u %f"}, Case{"a folder", "/"}}) {
        // The old application goes first, because make_unique would otherwise build the new one
        // while the old still lives. Vantrel is cleared so that it does not point into the
        // destroyed one.
        App.reset();
        Vantrel = nullptr;
        App = std::make_unique<TApplication>();
        Application->Initialize();
        StartWith(c.value);
        Click();
        EXPECT_EQ(Vantrel->MailProgramStarts(), 0) << c.name;
    }
}

TEST_F(OpenMail, ADoubleClickOpensOnce)
{
    StartWith(Quoted(Recorder.Program()) + " --double");
    // Two button releases arrive, and each alone would count as a click, yet only one start may
    // follow.
    Click({platform::WM_LBUTTONUP, platform::WM_LBUTTONDBLCLK, platform::WM_LBUTTONUP});
    EXPECT_EQ(Vantrel->MailProgramStarts(), 1);
    ASSERT_TRUE(Recorder.NextRun());
    // The popup menu keeps its four items in their order.
    QStringList captions;
    for (TMenuItem* item : {Vantrel->About1, Vantrel->Configure1, Vantrel->Checkmailnow1, Vantrel->N1, Vantrel->Close1})
        captions << item->Caption();
    EXPECT_EQ(captions, (QStringList{QStringLiteral("About"), QStringLiteral("Configure"),
                                     QStringLiteral("Check mail now"), QStringLiteral("-"), QStringLiteral("Shut down")}));
}

TEST(ExecLine, SplitsAsADesktopEntrysExecIsSplit)
{
    struct Case {
        const char* exec;
        std::optional<QStringList> words;
    };
    // Quotes may begin inside a word and join its parts, so a"b c"d is the one word ab cd. A
    // quoted nothing is still a word, an empty one, whereas a line without words or with an open
    // quote gives no list at all.
    const Case cases[] = {
        {"mail", QStringList{QStringLiteral("mail")}},
        {"  mail   -a  ", QStringList{QStringLiteral("mail"), QStringLiteral("-a")}},
        {"\"/opt/my mail/bin\" \"\"", QStringList{QStringLiteral("/opt/my mail/bin"), QString()}},
        {"a\"b c\"d", QStringList{QStringLiteral("ab cd")}},
        {"\"\\$x \\`y\\` \\\\\"", QStringList{QStringLiteral("$x `y` \\")}},
        {"mail \"open", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::SplitExecLine(QString::fromUtf8(c.exec)), c.words) << c.exec;
}

} // namespace
