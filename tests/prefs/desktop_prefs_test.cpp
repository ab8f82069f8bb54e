// The Setup dialog's desktop settings: "Start at login" writes and removes
// the user's XDG autostart entry (a real folder under a temporary
// XDG_CONFIG_HOME), and "Mail program" offers the desktop's mail program by
// its entry's name or a command of the user's, saved as "Mail Program".

#include "Autostart.h"
#include "DesktopEntries.h"
#include "OpenMailRecorder.h"
#include "main_fixture.h"

#include <QComboBox>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSpinBox>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

const QString EntryId = QStringLiteral("org.example.vantrel.desktop");

// desktop-file-validate's verdict on a file: empty when it finds nothing
// wrong; nullopt where the tool is missing (a failure under CI=true).
std::optional<QString> Validate(const QString& path)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (tool.isEmpty()) {
        if (qEnvironmentVariable("CI") == QStringLiteral("true"))
            ADD_FAILURE() << "desktop-file-validate is not installed";
        return std::nullopt;
    }
    QProcess run;
    run.start(tool, {path});
    if (!run.waitForFinished(20000))
        return QStringLiteral("desktop-file-validate did not finish");
    const QString said = QString::fromUtf8(run.readAllStandardOutput() + run.readAllStandardError()).trimmed();
    if (run.exitCode() != 0)
        return said.isEmpty() ? QStringLiteral("exit %1").arg(run.exitCode()) : said;
    return said;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

class DesktopPrefs : public MainFixture {
protected:
    void SetUp() override
    {
        MainFixture::SetUp();
        // The desktop's folders are the test's own and no desktop or
        // language is named, so that only the files written here count.
        for (const char* variable : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "LC_ALL", "LC_MESSAGES", "LANG"})
            qunsetenv(variable);
        Data = FConfig.filePath(QStringLiteral("data"));
        SystemConfig = FConfig.filePath(QStringLiteral("system-config"));
        SystemData = FConfig.filePath(QStringLiteral("system-data"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(Data));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(SystemData));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(SystemConfig));
        Autostart = FConfig.filePath(QStringLiteral("autostart/") + EntryId);
    }

    // Opens Configure, lets act do what a user does in the dialog, and
    // confirms it (OK) or not.
    void InDialog(const std::function<void(TSetupFrm&)>& act, bool confirm = true)
    {
        WhenReady user([] { return ShownSetup() != nullptr; },
                       [&] {
                           TSetupFrm& dialog = *ShownSetup();
                           act(dialog);
                           (confirm ? dialog.BitBtn1 : dialog.BitBtn2)->click();
                       });
        Vantrel->Configure1Click(nullptr);
    }

    bool BoxShownChecked()
    {
        bool checked = false;
        InDialog([&](TSetupFrm& dialog) { checked = dialog.CheckStartAtLogin->isChecked(); }, false);
        return checked;
    }

    QString DefaultShown()
    {
        QString text;
        InDialog([&](TSetupFrm& dialog) { text = dialog.ComboMailProgram->itemText(0); }, false);
        return text;
    }

    QString Data;
    QString SystemConfig;
    QString SystemData;
    QString Autostart;
};

// ---- Start at login ----

TEST_F(DesktopPrefs, StartAtLoginWritesAValidEntryOnOkAndRemovesOnlyItsOwn)
{
    WriteValidSettings();
    Start();
    RunQueued();
    // Another program's entry beside ours stays whatever is done to ours.
    const QString other = FConfig.filePath(QStringLiteral("autostart/other.desktop"));
    WriteFile(other, "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n");

    EXPECT_FALSE(BoxShownChecked());
    // Cancel changes nothing.
    InDialog([](TSetupFrm& dialog) { dialog.CheckStartAtLogin->setChecked(true); }, false);
    EXPECT_FALSE(QFileInfo::exists(Autostart));

    InDialog([](TSetupFrm& dialog) { dialog.CheckStartAtLogin->setChecked(true); });
    ASSERT_TRUE(QFileInfo::exists(Autostart));
    if (const std::optional<QString> verdict = Validate(Autostart)) {
        EXPECT_EQ(*verdict, QString()) << ReadAll(Autostart).toStdString();
    }
    const std::optional<platform::TDesktopEntry> entry = platform::DesktopEntryFromText(ReadAll(Autostart), Autostart);
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->Hidden);
    EXPECT_EQ(entry->Name, QStringLiteral("Vantrel"));
    EXPECT_EQ(entry->Icon, QStringLiteral("vantrel"));
    // The running program by its absolute path, alone.
    EXPECT_EQ(platform::ExecWordsOf(*entry), QStringList{QCoreApplication::applicationFilePath()});
    EXPECT_TRUE(QFileInfo(entry->Exec.section(QLatin1Char(' '), 0, 0).remove(QLatin1Char('"'))).isAbsolute());
    // No temporary left beside it.
    EXPECT_EQ(QDir(QFileInfo(Autostart).path()).entryList(QDir::Files | QDir::Hidden).size(), 2);

    EXPECT_TRUE(BoxShownChecked());
    // OK with the box as it was leaves the entry alone, byte for byte.
    WriteFile(Autostart, ReadAll(Autostart) + "# the user's own line\n");
    const QByteArray edited = ReadAll(Autostart);
    InDialog([](TSetupFrm&) {});
    EXPECT_EQ(ReadAll(Autostart), edited);

    InDialog([](TSetupFrm& dialog) { dialog.CheckStartAtLogin->setChecked(false); });
    EXPECT_FALSE(QFileInfo::exists(Autostart));
    EXPECT_TRUE(QFileInfo::exists(other));
    EXPECT_FALSE(BoxShownChecked());
}

TEST_F(DesktopPrefs, TheBoxShowsAnEntryThatIsThereUnlessItIsHidden)
{
    WriteValidSettings();
    Start();
    RunQueued();
    struct Case {
        const char* content;
        bool shown;
    };
    for (const Case& c : {Case{"[Desktop Entry]\nType=Application\nName=Vantrel\nExec=vantrel\n", true},
                          Case{"[Desktop Entry]\nType=Application\nName=Vantrel\nExec=vantrel\nHidden=true\n", false},
                          Case{"[Desktop Entry]\nType=Application\nName=Vantrel\nExec=vantrel\nHidden=false\n", true},
                          Case{"not a desktop entry\n", false}}) {
        WriteFile(Autostart, c.content);
        EXPECT_EQ(BoxShownChecked(), c.shown) << c.content;
    }
    // Switched on again over a hidden one: ours is rewritten, not hidden.
    WriteFile(Autostart, "[Desktop Entry]\nType=Application\nName=Vantrel\nExec=vantrel\nHidden=true\n");
    InDialog([](TSetupFrm& dialog) { dialog.CheckStartAtLogin->setChecked(true); });
    EXPECT_TRUE(platform::AutostartEnabled(EntryId));
    EXPECT_TRUE(BoxShownChecked());
}

TEST_F(DesktopPrefs, AnEntryThatCannotBeWrittenIsToldAndTheOtherSettingsAreSaved)
{
    WriteValidSettings();
    Start();
    RunQueued();
    // A regular file where the folder should be: root cannot write
    // through it either.
    WriteFile(FConfig.filePath(QStringLiteral("autostart")), "a file, not a folder\n");
    MessageBoxAnswer box;
    InDialog([](TSetupFrm& dialog) {
        dialog.CheckStartAtLogin->setChecked(true);
        dialog.CheckBox4->setChecked(false);
        dialog.SpinEdit1->setValue(17);
    });
    EXPECT_EQ(box.Shown, 1);
    EXPECT_EQ(box.Icon, QMessageBox::Critical);
    EXPECT_TRUE(box.Text.contains(QStringLiteral("start at login"))) << box.Text.toStdString();
    EXPECT_TRUE(box.Text.contains(QString::fromLocal8Bit(std::strerror(ENOTDIR)))) << box.Text.toStdString();
    EXPECT_TRUE(box.Text.contains(Autostart)) << box.Text.toStdString();
    TIniFile ini(SettingsPath());
    EXPECT_FALSE(ini.ReadBool(QStringLiteral("Setup"), QStringLiteral("Show Summaries"), true));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Setup"), QStringLiteral("Check Every"), 0), 17);
    EXPECT_FALSE(Vantrel->ShowSummaries);
    EXPECT_EQ(ReadAll(FConfig.filePath(QStringLiteral("autostart"))), "a file, not a folder\n");
    EXPECT_FALSE(BoxShownChecked());
}

// Program paths that need the Exec quoting: every word comes back as it
// was, and the entry passes desktop-file-validate.
TEST_F(DesktopPrefs, ExecQuotingKeepsEveryPathAsItIs)
{
    const QStringList paths{QStringLiteral("/usr/bin/vantrel"),
                            QStringLiteral("/opt/My Mail/bin/vantrel"),
                            QStringLiteral("/home/o'neil/\"quoted\" dir/vantrel"),
                            QStringLiteral("/tmp/$HOME `cmd` back\\slash/100%/vantrel"),
                            QStringLiteral("/tmp/tab\there;&|<>~*?#()/vantrel")};
    for (const QString& path : paths) {
        const QString failure = platform::WriteAutostart(EntryId, platform::AutostartEntry(
                                                                      QStringLiteral("Vantrel"), {path, QStringLiteral("--x y")},
                                                                      QStringLiteral("vantrel")));
        ASSERT_EQ(failure, QString());
        const QByteArray content = ReadAll(Autostart);
        const std::optional<platform::TDesktopEntry> entry = platform::DesktopEntryFromText(content, Autostart);
        ASSERT_TRUE(entry) << content.toStdString();
        EXPECT_EQ(platform::ExecWordsOf(*entry), (QStringList{path, QStringLiteral("--x y")})) << content.toStdString();
        if (const std::optional<QString> verdict = Validate(Autostart)) {
            EXPECT_EQ(*verdict, QString()) << content.toStdString();
        }
    }
    EXPECT_EQ(platform::ExecWord(QStringLiteral("/usr/bin/vantrel")), QStringLiteral("/usr/bin/vantrel"));
    EXPECT_EQ(platform::ExecWord(QStringLiteral("/opt/a b")), QStringLiteral("\"/opt/a b\""));
    // A backslash: doubled by the quoting, and again by the value's escape.
    EXPECT_EQ(platform::ExecWord(QStringLiteral("a\\b")), QStringLiteral("\"a\\\\\\\\b\""));
    EXPECT_EQ(platform::RemoveAutostart(EntryId), QString());
    EXPECT_EQ(platform::RemoveAutostart(EntryId), QString()) << "an entry already gone is no failure";
}

// ---- Mail program ----

TEST_F(DesktopPrefs, TheDefaultIsShownByItsEntrysNameInTheListsOrder)
{
    // The lists: the user's configuration first, then the system's, then
    // the applications folders.
    WriteFile(Data + QStringLiteral("/applications/home-mail.desktop"),
              "[Desktop Entry]\nType=Application\nName=Home Mail\nName[de]=Heimpost\nName[de_AT]=Hoampost\n"
              "Exec=/bin/true %u\n");
    WriteFile(SystemData + QStringLiteral("/applications/system-mail.desktop"),
              "[Desktop Entry]\nType=Application\nName=System Mail\nExec=/bin/true %u\n");
    WriteFile(SystemData + QStringLiteral("/applications/mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/mailto=system-mail.desktop\n");
    WriteValidSettings();
    Start();
    RunQueued();
    EXPECT_EQ(DefaultShown(), QStringLiteral("Desktop default (System Mail)"));
    WriteFile(SystemConfig + QStringLiteral("/mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/mailto=home-mail.desktop\n");
    EXPECT_EQ(DefaultShown(), QStringLiteral("Desktop default (Home Mail)"));
    WriteFile(FConfig.filePath(QStringLiteral("mimeapps.list")),
              "[Default Applications]\nx-scheme-handler/mailto=system-mail.desktop\n");
    EXPECT_EQ(DefaultShown(), QStringLiteral("Desktop default (System Mail)"));
    // Localised where the entry has the language.
    WriteFile(FConfig.filePath(QStringLiteral("mimeapps.list")),
              "[Default Applications]\nx-scheme-handler/mailto=home-mail.desktop\n");
    struct Case {
        const char* lang;
        const char* shown;
    };
    for (const Case& c : {Case{"de_DE.UTF-8", "Desktop default (Heimpost)"},
                          Case{"de_AT.UTF-8@euro", "Desktop default (Hoampost)"},
                          Case{"fr_FR.UTF-8", "Desktop default (Home Mail)"}, Case{"C", "Desktop default (Home Mail)"}}) {
        qputenv("LANG", c.lang);
        EXPECT_EQ(DefaultShown(), QString::fromUtf8(c.shown)) << c.lang;
    }
    qunsetenv("LANG");
    QFile::remove(FConfig.filePath(QStringLiteral("mimeapps.list")));
    QFile::remove(SystemConfig + QStringLiteral("/mimeapps.list"));
    QFile::remove(SystemData + QStringLiteral("/applications/mimeapps.list"));
    EXPECT_EQ(DefaultShown(), QStringLiteral("Desktop default (none found)"));
}

TEST_F(DesktopPrefs, OkWithNothingChangedLeavesTheFileByteForByte)
{
    bool started = false;
    for (const QByteArray& key : {QByteArray(), QByteArray("Mail Program=\"/opt/My Mail/mail\" --inbox\r\n"),
                                  QByteArray("Mail Program=\r\n"),
                                  QByteArray("Mail Program = https://mail.example.test/ \r\n")}) {
        WriteSettings("POP3 Server=127.0.0.1\r\nUser Name=alice\r\nPlay Sound=1\r\nFile Name=\r\n"
                      "Check Every=5\r\n" + key + "Notify=1\r\n");
        started ? Restart() : Start();
        started = true;
        RunQueued();
        // The first OK writes the dialog's other keys as the program does;
        // the "Mail Program" line stays as the user wrote it, or absent.
        QString shown;
        InDialog([&](TSetupFrm& dialog) { shown = dialog.ComboMailProgram->currentText(); });
        const QByteArray saved = ReadAll(SettingsPath());
        if (key.isEmpty())
            EXPECT_FALSE(saved.contains("Mail Program")) << saved.toStdString();
        else
            EXPECT_TRUE(saved.contains(key)) << saved.toStdString();
        InDialog([](TSetupFrm&) {});
        EXPECT_EQ(ReadAll(SettingsPath()), saved) << key.toStdString();
        if (key.contains("--inbox"))
            EXPECT_EQ(shown, QStringLiteral("\"/opt/My Mail/mail\" --inbox"));
        else if (key.contains("https"))
            EXPECT_EQ(shown, QStringLiteral("https://mail.example.test/"));
        else
            EXPECT_TRUE(shown.startsWith(QStringLiteral("Desktop default"))) << shown.toStdString();
    }
}

TEST_F(DesktopPrefs, ATypedCommandIsSavedAndOpenedAndTheDefaultSavesTheKeyEmpty)
{
    OpenMailRecorder recorder{FConfig.path()};
    WriteValidSettings();
    Start();
    RunQueued();
    const QString typed = QLatin1Char('"') + recorder.Program() + QStringLiteral("\" --typed \"two words\"");
    InDialog([&](TSetupFrm& dialog) { dialog.ComboMailProgram->setEditText(QStringLiteral("  ") + typed); });
    EXPECT_EQ(TIniFile(SettingsPath()).ReadString(QStringLiteral("Setup"), QStringLiteral("Mail Program"), QString()),
              typed);
    // Used at once, and after a restart.
    Vantrel->OpenMailProgram();
    std::optional<OpenMailRecorder::Run> run = recorder.NextRun();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->Arguments, (QStringList{QStringLiteral("--typed"), QStringLiteral("two words")}));
    Restart();
    RunQueued();
    Vantrel->OpenMailProgram();
    run = recorder.NextRun();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->Arguments, (QStringList{QStringLiteral("--typed"), QStringLiteral("two words")}));

    // A value wholly in quotes keeps them through the file.
    const QString quoted = QLatin1Char('"') + recorder.Program() + QLatin1Char('"');
    InDialog([&](TSetupFrm& dialog) { dialog.ComboMailProgram->setEditText(quoted); });
    Restart();
    RunQueued();
    EXPECT_EQ(Vantrel->MailProgram, quoted);
    Vantrel->OpenMailProgram();
    run = recorder.NextRun();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->Arguments, QStringList());

    // The default again: the key is saved empty, as a missing one reads,
    // and the running program goes back to the desktop's mail program.
    InDialog([](TSetupFrm& dialog) {
        EXPECT_EQ(dialog.ComboMailProgram->count(), 2);
        dialog.ComboMailProgram->setCurrentIndex(0);
    });
    TIniFile ini(SettingsPath());
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("Setup"), QStringLiteral("Mail Program")));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Setup"), QStringLiteral("Mail Program"), QStringLiteral("unset")), QString());
    EXPECT_EQ(Vantrel->MailProgram, QString());
    // Cancel keeps what was typed out of the file and the program.
    InDialog([&](TSetupFrm& dialog) { dialog.ComboMailProgram->setEditText(typed); }, false);
    EXPECT_EQ(TIniFile(SettingsPath()).ReadString(QStringLiteral("Setup"), QStringLiteral("Mail Program"), QString()),
              QString());
    EXPECT_EQ(Vantrel->MailProgram, QString());
}

} // namespace
