// The Setup dialog of the "Configure" command: what it shows, what a
// confirmed dialog applies and saves (and in which order), what a cancelled
// one leaves, the play and browse buttons, the minute and password fields,
// a settings file that cannot be written, and commands that come while the
// dialog is up.

#include "setup_fixture.h"

#include "PasswordStore.h"
#include "RunUntil.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QStyle>
#include <QWindow>

namespace {

// The fields of a Setup dialog as they are on the screen.
struct Fields {
    QString server, userName, password, fileName, minutes;
    bool sound = false;
    // "Show sender and subject", "Show the count on the icon".
    bool summaries = false, count = false;
};

Fields Read(TSetupFrm* d)
{
    return {d->Edit1->text(),          d->Edit2->text(),         d->Edit3->text(),
            d->Edit4->text(),          d->SpinEdit1->text(),     d->CheckBox1->isChecked(),
            d->CheckBox4->isChecked(), d->CheckBox5->isChecked()};
}

} // namespace

using SetupTest = SetupFixture;

TEST_F(SetupTest, FirstUseShowsTheDefaultsAndOkSavesAllSettings)
{
    StartPastFirstRun();
    ASSERT_FALSE(QFile::exists(SettingsPath()));
    ASSERT_EQ(Vantrel->Timer1->Interval(), 60 * 60000);
    Fields shown;
    QString caption;
    WhenReady user([] { return Shown<TSetupFrm>() != nullptr; },
                   [&] {
                       TSetupFrm* d = Shown<TSetupFrm>();
                       shown = Read(d);
                       caption = d->Caption();
                       PressInForm(d, Qt::Key_Return);
                   });
    Choose(Vantrel->Configure1);

    EXPECT_EQ(caption, QStringLiteral("Vantrel Setup"));
    EXPECT_EQ(shown.server, QString());
    EXPECT_EQ(shown.userName, QString());
    EXPECT_EQ(shown.password, QString());
    EXPECT_TRUE(shown.sound);
    EXPECT_EQ(shown.fileName, QString());
    EXPECT_EQ(shown.minutes, QStringLiteral("1"));
    EXPECT_TRUE(shown.summaries);
    EXPECT_TRUE(shown.count);

    // An empty password is kept in no store at all.
    EXPECT_EQ(SettingsLines(), (QStringList{QStringLiteral("[Setup]"), QStringLiteral("POP3 Server="),
                                            QStringLiteral("User Name="), QStringLiteral("Play Sound=1"),
                                            QStringLiteral("File Name="), QStringLiteral("Check Every=1"),
                                            QStringLiteral("Security=TLS"), QStringLiteral("Port="),
                                            QStringLiteral("Notify=1"), QStringLiteral("Alert=Waiting"),
                                            QStringLiteral("Protocol=POP3"), QStringLiteral("Show Summaries=1"),
                                            QStringLiteral("Icon Count=1")}));
    EXPECT_EQ(Vantrel->Timer1->Interval(), 60000);
    EXPECT_TRUE(FormsOf<TSetupFrm>().empty()) << "the dialog is freed";
}

TEST_F(SetupTest, OkAppliesAndSavesWhatWasTypedInTheOrderOfTheFile)
{
    WriteSettings("Check Every=7\r\n");
    Start();
    RunQueued();
    const QString wave = FConfig.filePath(QStringLiteral("bell.wav"));
    WhenReady user([] { return Shown<TSetupFrm>() != nullptr; },
                   [&] {
                       TSetupFrm* d = Shown<TSetupFrm>();
                       Retype(Control<QLineEdit>(d, "Edit1"), QStringLiteral("mail.example.test"));
                       Retype(Control<QLineEdit>(d, "Edit2"), QStringLiteral("alice"));
                       Retype(Control<QLineEdit>(d, "Edit3"), QStringLiteral("s3cret pass"));
                       Retype(Control<QLineEdit>(d, "Edit4"), wave);
                       Retype(Control<QSpinBox>(d, "SpinEdit1"), QStringLiteral("15"));
                       Control<QCheckBox>(d, "CheckBox1")->click();
                       Control<QPushButton>(d, "BitBtn1")->click();
                   });
    Choose(Vantrel->Configure1);

    EXPECT_EQ(Vantrel->Accounts[0]->Settings.Server, QStringLiteral("mail.example.test"));
    EXPECT_EQ(Vantrel->Accounts[0]->Settings.UserName, QStringLiteral("alice"));
    EXPECT_EQ(Vantrel->Accounts[0]->Password, QStringLiteral("s3cret pass"));
    EXPECT_FALSE(Vantrel->Sound->Enabled);
    EXPECT_EQ(Vantrel->Sound->FileName, wave);
    EXPECT_EQ(Vantrel->Timer1->Interval(), 15 * 60000);

    // The file gets the keys in the order they are saved (an existing
    // file keeps its own first), and the password only protected.
    EXPECT_EQ(SettingsKeys(), (QStringList{QStringLiteral("[Setup]"), QStringLiteral("Check Every"),
                                           QStringLiteral("POP3 Server"), QStringLiteral("User Name"),
                                           QStringLiteral("Protected Password"), QStringLiteral("Password Store"),
                                           QStringLiteral("Play Sound"),
                                           QStringLiteral("File Name"), QStringLiteral("Security"),
                                           QStringLiteral("Port"), QStringLiteral("Notify"),
                                           QStringLiteral("Alert"), QStringLiteral("Protocol"),
                                           QStringLiteral("Show Summaries"), QStringLiteral("Icon Count")}));
    const QStringList lines = SettingsLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("POP3 Server=mail.example.test")));
    EXPECT_TRUE(lines.contains(QStringLiteral("User Name=alice")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Play Sound=0")));
    EXPECT_TRUE(lines.contains(QStringLiteral("File Name=") + wave));
    EXPECT_TRUE(lines.contains(QStringLiteral("Check Every=15")));
    EXPECT_FALSE(SettingsBytes().contains("s3cret"));
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    TPasswordBinding binding;
    binding.Server = QStringLiteral("mail.example.test");
    binding.Security = secNone;
    binding.UserName = QStringLiteral("alice");
    const TStoredPassword stored = ReadPassword(ini, binding);
    EXPECT_EQ(stored.State, TStoredPassword::Stored);
    EXPECT_EQ(stored.Password, QStringLiteral("s3cret pass"));
}

TEST_F(SetupTest, ANewFileGetsTheKeysInTheirSaveOrder)
{
    StartPastFirstRun();
    WhenReady user([] { return Shown<TSetupFrm>() != nullptr; },
                   [&] {
                       TSetupFrm* d = Shown<TSetupFrm>();
                       Retype(d->Edit1, QStringLiteral("127.0.0.1"));
                       Retype(d->Edit2, QStringLiteral("bob"));
                       Retype(d->Edit3, QStringLiteral("pw"));
                       PressInForm(d, Qt::Key_Enter);
                   });
    Choose(Vantrel->Configure1);
    EXPECT_EQ(SettingsKeys(), (QStringList{QStringLiteral("[Setup]"), QStringLiteral("POP3 Server"),
                                           QStringLiteral("User Name"), QStringLiteral("Protected Password"),
                                           QStringLiteral("Password Store"), QStringLiteral("Play Sound"), QStringLiteral("File Name"),
                                           QStringLiteral("Check Every"), QStringLiteral("Security"),
                                           QStringLiteral("Port"), QStringLiteral("Notify"),
                                           QStringLiteral("Alert"), QStringLiteral("Protocol"),
                                           QStringLiteral("Show Summaries"), QStringLiteral("Icon Count")}));
}

struct SummaryBoxesCase {
    const char* name;
    const char* lines; // the keys in the file before
    bool shownSummaries, shownCount; // the boxes as the dialog opens
    bool clickSummaries, clickCount;
    bool ok; // OK, or Cancel
    const char* savedSummaries; // the file's values after; nullptr: as before
    const char* savedCount;
};

void PrintTo(const SummaryBoxesCase& c, std::ostream* os)
{
    *os << c.name;
}

class SetupSummaryBoxes : public SetupFixture, public testing::WithParamInterface<SummaryBoxesCase> {};

// "Show sender and subject" and "Show the count on the icon" show what the
// file holds (read as the program reads it), and OK applies and saves what
// they hold; Cancel changes neither the file nor the running program.
TEST_P(SetupSummaryBoxes, ShowTheFileAndOkAppliesAndSavesThem)
{
    const SummaryBoxesCase& c = GetParam();
    WriteValidSettings(c.lines);
    Start();
    RunQueued();
    const QByteArray before = SettingsBytes();
    const bool runningSummaries = Vantrel->ShowSummaries;
    const bool runningCount = Vantrel->IconCount;
    QString summariesText, countText;
    bool shownSummaries = false, shownCount = false;
    WhenReady user([] { return Shown<TSetupFrm>() != nullptr; },
                   [&] {
                       TSetupFrm* d = Shown<TSetupFrm>();
                       auto* summaries = Control<QCheckBox>(d, "CheckBox4");
                       auto* count = Control<QCheckBox>(d, "CheckBox5");
                       summariesText = summaries->text();
                       countText = count->text();
                       shownSummaries = summaries->isChecked();
                       shownCount = count->isChecked();
                       if (c.clickSummaries)
                           summaries->click();
                       if (c.clickCount)
                           count->click();
                       Control<QPushButton>(d, c.ok ? "BitBtn1" : "BitBtn2")->click();
                   });
    Choose(Vantrel->Configure1);
    EXPECT_EQ(summariesText, QStringLiteral("Show sender and subject"));
    EXPECT_EQ(countText, QStringLiteral("Show the count on the icon"));
    EXPECT_EQ(shownSummaries, c.shownSummaries);
    EXPECT_EQ(shownCount, c.shownCount);
    if (!c.ok) {
        EXPECT_EQ(SettingsBytes(), before);
        EXPECT_EQ(Vantrel->ShowSummaries, runningSummaries);
        EXPECT_EQ(Vantrel->IconCount, runningCount);
        return;
    }
    const QStringList lines = SettingsLines();
    const std::string file = lines.join(u'|').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Show Summaries=") + QLatin1String(c.savedSummaries))) << file;
    EXPECT_TRUE(lines.contains(QStringLiteral("Icon Count=") + QLatin1String(c.savedCount))) << file;
    EXPECT_EQ(Vantrel->ShowSummaries, c.savedSummaries[0] == '1');
    EXPECT_EQ(Vantrel->IconCount, c.savedCount[0] == '1');
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetupSummaryBoxes,
    testing::Values(
        SummaryBoxesCase{"MissingKeysAreOn", "", true, true, false, false, true, "1", "1"},
        SummaryBoxesCase{"TurnedOff", "", true, true, true, true, true, "0", "0"},
        SummaryBoxesCase{"TurnedOn", "Show Summaries=0\r\nIcon Count=0\r\n", false, false, true, true, true, "1",
                         "1"},
        SummaryBoxesCase{"OneOfThem", "Show Summaries=0\r\n", false, true, false, true, true, "0", "0"},
        // As every boolean key: a number, and a text that is none, which
        // the save writes plainly.
        SummaryBoxesCase{"ReadAsTheProgramReads", "Show Summaries=$0\r\nIcon Count=no\r\n", false, true, false,
                         false, true, "0", "1"},
        SummaryBoxesCase{"CancelChangesNothing", "Show Summaries=0\r\n", false, true, true, true, false, nullptr,
                         nullptr}),
    [](const testing::TestParamInfo<SummaryBoxesCase>& info) { return std::string(info.param.name); });

// Turned off in the dialog, the summaries of the last check are dropped,
// and the next check fetches none; turned on again, the one after fetches
// them.
TEST_F(SetupTest, TheSummaryBoxReachesTheNextCheck)
{
    WriteValidSettings();
    Start();
    RunQueued();
    Vantrel->Timer2->SetEnabled(false);
    auto setBox = [this](bool on) {
        WhenReady user([] { return Shown<TSetupFrm>() != nullptr; },
                       [on] {
                           TSetupFrm* d = Shown<TSetupFrm>();
                           Control<QCheckBox>(d, "CheckBox4")->setChecked(on);
                           Control<QPushButton>(d, "BitBtn1")->click();
                       });
        Choose(Vantrel->Configure1);
    };
    auto check = [this](const char* stat) {
        Server.Queue(Pop3Script::Check("alice", "secret", stat));
        const std::size_t before = Server.ClientLines().size();
        Vantrel->Checkmailnow1Click(nullptr);
        EXPECT_TRUE(Server.WaitDone()) << testing::PrintToString(Server.Errors());
        const std::vector<std::string> all = Server.ClientLines();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    };
    EXPECT_EQ(check("+OK 2 20"),
              (std::vector<std::string>{"USER alice", "PASS secret", "STAT", "UIDL", "CAPA", "TOP 2 0", "TOP 1 0",
                                        "QUIT"}));
    EXPECT_EQ(Vantrel->Accounts[0]->NewSummaries.size(), 2u);

    setBox(false);
    EXPECT_FALSE(Vantrel->ShowSummaries);
    EXPECT_TRUE(Vantrel->Accounts[0]->NewSummaries.empty());
    EXPECT_EQ(check("+OK 3 30"), (std::vector<std::string>{"USER alice", "PASS secret", "STAT", "UIDL", "QUIT"}));
    EXPECT_EQ(Vantrel->Accounts[0]->NewMessages, 1);
    EXPECT_TRUE(Vantrel->Accounts[0]->NewSummaries.empty());

    setBox(true);
    EXPECT_EQ(check("+OK 4 40"),
              (std::vector<std::string>{"USER alice", "PASS secret", "STAT", "UIDL", "TOP 4 0", "QUIT"}));
    ASSERT_EQ(Vantrel->Accounts[0]->NewSummaries.size(), 1u);
    EXPECT_EQ(Vantrel->Accounts[0]->NewSummaries[0].Subject, QStringLiteral("Message 4"));
}

// Switched off while a check waits for the server (the dialog confirmed
// during its login), the check fetches no summary and keeps none; its
// count and new messages stand.
TEST_F(SetupTest, TheSummaryBoxSwitchedOffDuringACheckFetchesNone)
{
    WriteValidSettings();
    Start();
    RunQueued();
    Vantrel->Timer2->SetEnabled(false);
    Server.Queue(Pop3Script::Check("alice", "secret", "+OK 2 20"));
    bool confirmed = false;
    WhenReady dialog([] { return Shown<TSetupFrm>() != nullptr; },
                     [&] {
                         TSetupFrm* d = Shown<TSetupFrm>();
                         Control<QCheckBox>(d, "CheckBox4")->setChecked(false);
                         Control<QPushButton>(d, "BitBtn1")->click();
                         confirmed = true;
                     });
    WhenReady during([] { return Vantrel->Accounts[0]->Pop3->Status() == psLoggingIn; },
                     [] { Vantrel->Configure1Click(nullptr); });
    Vantrel->Checkmailnow1Click(nullptr);
    ASSERT_TRUE(confirmed);
    ASSERT_TRUE(Server.WaitDone()) << testing::PrintToString(Server.Errors());
    EXPECT_EQ(Server.ClientLines(), (std::vector<std::string>{"USER alice", "PASS secret", "STAT", "UIDL", "QUIT"}));
    EXPECT_EQ(Vantrel->Accounts[0]->NewMessages, 2);
    EXPECT_TRUE(Vantrel->Accounts[0]->NewSummaries.empty());
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 2 message(s) waiting."));
}

TEST_F(SetupTest, TheServerUserAndPasswordComeFromMemoryNotFromTheFile)
{
    WriteValidSettings("Play Sound=0\r\nCheck Every=9\r\n");
    Start();
    RunQueued();
    Vantrel->Accounts[0]->Settings.Server = QStringLiteral("in-memory.test");
    Vantrel->Accounts[0]->Settings.UserName = QStringLiteral("carol");
    Vantrel->Accounts[0]->Password = QStringLiteral("mem");
    Fields shown;
    WhenReady user([] { return Shown<TSetupFrm>() != nullptr; },
                   [&] {
                       shown = Read(Shown<TSetupFrm>());
                       PressInForm(Shown<TSetupFrm>(), Qt::Key_Escape);
                   });
    Choose(Vantrel->Configure1);
    EXPECT_EQ(shown.server, QStringLiteral("in-memory.test"));
    EXPECT_EQ(shown.userName, QStringLiteral("carol"));
    EXPECT_EQ(shown.password, QStringLiteral("mem"));
    EXPECT_FALSE(shown.sound);
    EXPECT_EQ(shown.fileName, SoundFile);
    EXPECT_EQ(shown.minutes, QStringLiteral("9"));
}

struct MinutesCase {
    const char* name;
    const char* inFile; // nullptr: no key
    const char* shown;
};

void PrintTo(const MinutesCase& c, std::ostream* os)
{
    *os << c.name;
}

class SetupMinutesFromFile : public SetupFixture, public testing::WithParamInterface<MinutesCase> {};

// The field holds 1 to 60 whatever the file says; OK writes what it shows.
TEST_P(SetupMinutesFromFile, AreShownWithinTheFieldsRangeAndSavedAsShown)
{
    const MinutesCase& c = GetParam();
    WriteSettings(c.inFile ? QByteArray("Check Every=") + c.inFile + "\r\n" : QByteArray());
    Start();
    RunQueued();
    QString shown;
    WhenReady user([] { return Shown<TSetupFrm>() != nullptr; },
                   [&] {
                       shown = Shown<TSetupFrm>()->SpinEdit1->text();
                       Shown<TSetupFrm>()->BitBtn1->click();
                   });
    Choose(Vantrel->Configure1);
    EXPECT_EQ(shown, QString::fromLatin1(c.shown));
    EXPECT_TRUE(SettingsLines().contains(QStringLiteral("Check Every=") + QString::fromLatin1(c.shown)));
    EXPECT_EQ(Vantrel->Timer1->Interval(), QString::fromLatin1(c.shown).toLongLong() * 60000);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetupMinutesFromFile,
    testing::Values(MinutesCase{"Missing", nullptr, "1"}, MinutesCase{"Zero", "0", "1"},
                    MinutesCase{"Negative", "-4", "1"}, MinutesCase{"HundredTwenty", "120", "60"},
                    MinutesCase{"Sixty", "60", "60"}, MinutesCase{"Hexadecimal", "0x1E", "30"},
                    MinutesCase{"NotANumber", "often", "1"}),
    [](const testing::TestParamInfo<MinutesCase>& info) { return std::string(info.param.name); });

struct TypedMinutesCase {
    const char* name;
    const char* typed;
    const char* afterFocusLeaves; // the field's text once the focus has gone
    int saved;
};

void PrintTo(const TypedMinutesCase& c, std::ostream* os)
{
    *os << c.name;
}

class SetupTypedMinutes : public SetupFixture, public testing::WithParamInterface<TypedMinutesCase> {};

// Any digits can be typed; leaving the field clamps its text, and what is
// applied and saved is the clamped value, 1 for a text that is no number.
TEST_P(SetupTypedMinutes, AreClampedWhenTheFocusLeavesAndSavedClamped)
{
    const TypedMinutesCase& c = GetParam();
    WriteSettings("Check Every=20\r\n");
    Start();
    RunQueued();
    QString typedText, afterFocus;
    bool focusLeft = false;
    WhenReady user([] { return Shown<TSetupFrm>() != nullptr && Shown<TSetupFrm>()->Widget()->isActiveWindow(); },
                   [&] {
                       TSetupFrm* d = Shown<TSetupFrm>();
                       QSpinBox* minutes = Control<QSpinBox>(d, "SpinEdit1");
                       Retype(minutes, QString::fromLatin1(c.typed));
                       typedText = minutes->text();
                       // Tab from the minutes goes on to the notification's
                       // check box.
                       PressInForm(d, Qt::Key_Tab);
                       focusLeft = d->CheckBox2->hasFocus();
                       afterFocus = minutes->text();
                       PressInForm(d, Qt::Key_Return);
                   });
    Choose(Vantrel->Configure1);
    EXPECT_EQ(typedText, QString::fromLatin1(c.typed)) << "the field took every key";
    EXPECT_TRUE(focusLeft);
    EXPECT_EQ(afterFocus, QString::fromLatin1(c.afterFocusLeaves));
    EXPECT_TRUE(SettingsLines().contains(QStringLiteral("Check Every=%1").arg(c.saved)));
    EXPECT_EQ(Vantrel->Timer1->Interval(), c.saved * 60000LL);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetupTypedMinutes,
    testing::Values(TypedMinutesCase{"Empty", "", "1", 1}, TypedMinutesCase{"LoneMinus", "-", "1", 1},
                    TypedMinutesCase{"Zero", "0", "1", 1}, TypedMinutesCase{"Negative", "-7", "1", 1},
                    TypedMinutesCase{"InRange", "45", "45", 45}, TypedMinutesCase{"LeadingZeros", "007", "7", 7},
                    TypedMinutesCase{"AboveRange", "75", "60", 60},
                    TypedMinutesCase{"Huge", "99999999999999999999999", "60", 60}),
    [](const testing::TestParamInfo<TypedMinutesCase>& info) { return std::string(info.param.name); });

TEST_F(SetupTest, TheMinuteFieldRefusesKeysThatAreNoDigits)
{
    StartPastFirstRun();
    QString text;
    WhenReady user([] { return Shown<TSetupFrm>() != nullptr; },
                   [&] {
                       TSetupFrm* d = Shown<TSetupFrm>();
                       Retype(d->SpinEdit1, QStringLiteral("1x2 -3"));
                       text = d->SpinEdit1->text();
                       PressInForm(d, Qt::Key_Escape);
                   });
    Choose(Vantrel->Configure1);
    EXPECT_EQ(text, QStringLiteral("123"));
}

TEST_F(SetupTest, ThePasswordFieldShowsAStarForEveryCharacter)
{
    StartPastFirstRun();
    QString shown;
    QChar styleMask;
    WhenReady user([] { return Shown<TSetupFrm>() != nullptr; },
                   [&] {
                       TSetupFrm* d = Shown<TSetupFrm>();
                       Retype(d->Edit3, QStringLiteral("pässwörd 1"));
                       shown = d->Edit3->displayText();
                       styleMask = QChar(d->Widget()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter));
                       PressInForm(d, Qt::Key_Escape);
                   });
    Choose(Vantrel->Configure1);
    EXPECT_EQ(shown, QString(10, QLatin1Char('*')));
    // Otherwise the check above would hold by chance.
    EXPECT_NE(styleMask, QLatin1Char('*')) << "the style's own mask is a star already";
}

struct CancelCase {
    const char* name;
    bool byEsc;
    // The title bar's close button: a close request to the window.
    bool byClose = false;
};

void PrintTo(const CancelCase& c, std::ostream* os)
{
    *os << c.name;
}

class SetupCancel : public SetupFixture, public testing::WithParamInterface<CancelCase> {};

TEST_P(SetupCancel, AfterChangingEveryFieldAppliesAndSavesNothing)
{
    WriteValidSettings("Play Sound=1\r\nCheck Every=7\r\n");
    Start();
    RunQueued();
    // After the start, which binds the file's clear password and stores it
    // protected.
    const QByteArray before = SettingsBytes();
    WhenReady user([] { return Shown<TSetupFrm>() != nullptr; },
                   [&] {
                       TSetupFrm* d = Shown<TSetupFrm>();
                       Retype(d->Edit1, QStringLiteral("other.test"));
                       Retype(d->Edit2, QStringLiteral("mallory"));
                       Retype(d->Edit3, QStringLiteral("changed"));
                       Retype(d->Edit4, QStringLiteral("/tmp/other.wav"));
                       Retype(d->SpinEdit1, QStringLiteral("33"));
                       d->CheckBox1->click();
                       if (GetParam().byEsc)
                           PressInForm(d, Qt::Key_Escape);
                       else if (GetParam().byClose)
                           d->Widget()->close();
                       else
                           Control<QPushButton>(d, "BitBtn2")->click();
                   });
    Choose(Vantrel->Configure1);
    EXPECT_EQ(Vantrel->Accounts[0]->Settings.Server, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Vantrel->Accounts[0]->Settings.UserName, QStringLiteral("alice"));
    EXPECT_EQ(Vantrel->Accounts[0]->Password, QStringLiteral("secret"));
    EXPECT_TRUE(Vantrel->Sound->Enabled);
    EXPECT_EQ(Vantrel->Sound->FileName, SoundFile);
    EXPECT_EQ(Vantrel->Timer1->Interval(), 7 * 60000);
    EXPECT_EQ(SettingsBytes(), before);
    EXPECT_TRUE(FormsOf<TSetupFrm>().empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, SetupCancel,
                         testing::Values(CancelCase{"Esc", true}, CancelCase{"CancelButton", false},
                                         CancelCase{"TitleBarClose", false, true}),
                         [](const testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

struct PlayCase {
    const char* name;
    enum { Wave, Missing, Empty } file;
    int plays;
};

void PrintTo(const PlayCase& c, std::ostream* os)
{
    *os << c.name;
}

class SetupPlay : public SetupFixture, public testing::WithParamInterface<PlayCase> {};

// Play switches the running program's sound on with the tried file at once;
// Cancel keeps that until the next start, and the file is not touched.
TEST_P(SetupPlay, ThenCancelKeepsTheTriedSoundUntilTheNextStart)
{
    const PlayCase& c = GetParam();
    WriteSettings("Play Sound=0\r\nFile Name=/nowhere/old.wav\r\n");
    const QByteArray before = SettingsBytes();
    Start();
    RunQueued();
    const QString tried = c.file == PlayCase::Wave      ? SoundFile
                          : c.file == PlayCase::Missing ? FConfig.filePath(QStringLiteral("missing.wav"))
                                                        : QString();
    MessageBoxAnswer noBox;
    bool enabledAfterPlay = false;
    WhenReady user([] { return Shown<TSetupFrm>() != nullptr; },
                   [&] {
                       TSetupFrm* d = Shown<TSetupFrm>();
                       Retype(d->Edit4, tried);
                       Control<QToolButton>(d, "SpeedButton2")->click();
                       enabledAfterPlay = Vantrel->Sound->Enabled;
                       PressInForm(d, Qt::Key_Escape);
                   });
    Choose(Vantrel->Configure1);
    EXPECT_TRUE(enabledAfterPlay);
    EXPECT_EQ(Vantrel->Sound->PlayCount(), c.plays);
    EXPECT_TRUE(Vantrel->Sound->Enabled);
    EXPECT_EQ(Vantrel->Sound->FileName, tried);
    EXPECT_EQ(noBox.Shown, 0) << "a sound that cannot be played is dropped without a word";
    EXPECT_EQ(SettingsBytes(), before);

    // After a restart the file's values are back.
    App.reset();
    Vantrel = nullptr;
    App = std::make_unique<TApplication>();
    Start();
    EXPECT_FALSE(Vantrel->Sound->Enabled);
    EXPECT_EQ(Vantrel->Sound->FileName, QStringLiteral("/nowhere/old.wav"));
}

INSTANTIATE_TEST_SUITE_P(Table, SetupPlay,
                         testing::Values(PlayCase{"WaveFile", PlayCase::Wave, 1},
                                         PlayCase{"MissingFile", PlayCase::Missing, 0},
                                         PlayCase{"EmptyName", PlayCase::Empty, 0}),
                         [](const testing::TestParamInfo<PlayCase>& info) { return std::string(info.param.name); });

TEST_F(SetupTest, PlayThenOkSavesTheDialogsValues)
{
    WriteSettings("Play Sound=0\r\n");
    Start();
    RunQueued();
    WhenReady user([] { return Shown<TSetupFrm>() != nullptr; },
                   [&] {
                       TSetupFrm* d = Shown<TSetupFrm>();
                       Retype(d->Edit4, SoundFile);
                       d->SpeedButton2->click();
                       d->BitBtn1->click();
                   });
    Choose(Vantrel->Configure1);
    // The check mark was off: OK sets the flag again from the dialog.
    EXPECT_FALSE(Vantrel->Sound->Enabled);
    EXPECT_EQ(Vantrel->Sound->FileName, SoundFile);
    EXPECT_TRUE(SettingsLines().contains(QStringLiteral("Play Sound=0")));
    EXPECT_TRUE(SettingsLines().contains(QStringLiteral("File Name=") + SoundFile));
}

// Runs action(dialog) from the event loop once a file dialog is up.
class WhenFileDialog {
public:
    explicit WhenFileDialog(std::function<void(QFileDialog*)> action)
        : FWait([] { return VisibleFileDialog() != nullptr; }, [action] { action(VisibleFileDialog()); })
    {
    }

    static QFileDialog* VisibleFileDialog()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
                return d;
        return nullptr;
    }

private:
    WhenReady FWait;
};

// The file dialog's name field and its Open button, as a person uses them.
void TypeFileNameAndOpen(QFileDialog* dialog, const QString& name)
{
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    // Pasted rather than typed key by key: the dialog's completer would
    // complete each part of the path as it is typed.
    field->setFocus(Qt::MouseFocusReason);
    field->setText(name);
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    buttons->button(QDialogButtonBox::Open)->click();
}

void PressCancel(QFileDialog* dialog)
{
    dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Cancel)->click();
}

struct BrowseCase {
    const char* name;
    const char* typed; // relative to the test's folder; nullptr: Cancel
    const char* result; // Edit4 afterwards, relative to the test's folder; nullptr: unchanged
};

void PrintTo(const BrowseCase& c, std::ostream* os)
{
    *os << c.name;
}

class SetupBrowse : public SetupFixture, public testing::WithParamInterface<BrowseCase> {};

TEST_P(SetupBrowse, PutsTheChosenFullPathIntoTheField)
{
    const BrowseCase& c = GetParam();
    StartPastFirstRun();
    const QString folder = QDir(FConfig.path()).canonicalPath();
    QString before, after, title;
    QStringList filters;
    Qt::WindowModality modality = Qt::ApplicationModal;
    WhenFileDialog choose([&](QFileDialog* dialog) {
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        modality = dialog->windowModality();
        if (c.typed)
            TypeFileNameAndOpen(dialog, folder + QLatin1Char('/') + QString::fromLatin1(c.typed));
        else
            PressCancel(dialog);
    });
    WhenReady user([] { return Shown<TSetupFrm>() != nullptr; },
                   [&] {
                       TSetupFrm* d = Shown<TSetupFrm>();
                       Retype(d->Edit4, QStringLiteral("typed-before.wav"));
                       before = d->Edit4->text();
                       Control<QToolButton>(d, "SpeedButton1")->click();
                       after = d->Edit4->text();
                       PressInForm(d, Qt::Key_Escape);
                   });
    Choose(Vantrel->Configure1);
    EXPECT_EQ(title, QStringLiteral("Choose a sound file"));
    EXPECT_EQ(filters, QStringList{QStringLiteral("Wave Files (*.wav)")});
    // Modal to the Setup dialog and so to the main window, not to the whole
    // program: the tray menu stays usable.
    EXPECT_EQ(modality, Qt::WindowModal);
    EXPECT_EQ(after, c.result ? folder + QLatin1Char('/') + QString::fromLatin1(c.result) : before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetupBrowse,
    testing::Values(BrowseCase{"Existing", "chime.wav", "chime.wav"},
                    // A file that does not exist yet is accepted, and the
                    // default suffix completes a name typed without one.
                    BrowseCase{"MissingWithoutSuffix", "new-bell", "new-bell.wav"},
                    BrowseCase{"Cancelled", nullptr, nullptr}),
    [](const testing::TestParamInfo<BrowseCase>& info) { return std::string(info.param.name); });

TEST_F(SetupTest, BrowseOffersItsLastChoiceAgainWhileTheDialogLives)
{
    StartPastFirstRun();
    const QString folder = QDir(FConfig.path()).canonicalPath();
    int opened = 0;
    QString offered;
    QString fieldAfterCancel;
    WhenReady fileDialog([&] { return WhenFileDialog::VisibleFileDialog() != nullptr && opened == 0; },
                         [&] {
                             ++opened;
                             TypeFileNameAndOpen(WhenFileDialog::VisibleFileDialog(), SoundFile);
                         });
    WhenReady fileDialogAgain(
        [&] { return WhenFileDialog::VisibleFileDialog() != nullptr && opened == 1; },
        [&] {
            ++opened;
            QFileDialog* dialog = WhenFileDialog::VisibleFileDialog();
            offered = dialog->directory().canonicalPath() + QLatin1Char('/') +
                      dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
            PressCancel(dialog);
        });
    WhenReady user([] { return Shown<TSetupFrm>() != nullptr; },
                   [&] {
                       TSetupFrm* d = Shown<TSetupFrm>();
                       d->SpeedButton1->click();
                       d->SpeedButton1->click();
                       fieldAfterCancel = d->Edit4->text();
                       PressInForm(d, Qt::Key_Escape);
                   });
    Choose(Vantrel->Configure1);
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(offered, folder + QStringLiteral("/chime.wav"));
    EXPECT_EQ(fieldAfterCancel, SoundFile);
}

TEST_F(SetupTest, TheTabOrderRunsThroughTheFieldsAsDesigned)
{
    StartPastFirstRun();
    QStringList order;
    WhenReady user([] { return Shown<TSetupFrm>() != nullptr && Shown<TSetupFrm>()->Widget()->isActiveWindow(); },
                   [&] {
                       TSetupFrm* d = Shown<TSetupFrm>();
                       order << QApplication::focusWidget()->objectName();
                       for (int i = 0; i < 23; ++i) {
                           PressInForm(d, Qt::Key_Tab);
                           order << QApplication::focusWidget()->objectName();
                       }
                       PressInForm(d, Qt::Key_Escape);
                   });
    Choose(Vantrel->Configure1);
    // The sign-in's choice below the password; with a password account
    // its OAuth fields and "Sign in..." are hidden and passed over.
    EXPECT_EQ(order, (QStringList{QStringLiteral("Edit1"), QStringLiteral("Edit2"), QStringLiteral("Edit3"),
                                  QStringLiteral("ComboBox5"), QStringLiteral("ComboBox1"), QStringLiteral("Edit5"), QStringLiteral("ComboBox3"),
                                  QStringLiteral("BitBtn5"), QStringLiteral("BitBtn1"), QStringLiteral("BitBtn2"),
                                  QStringLiteral("Edit4"),
                                  QStringLiteral("CheckBox1"), QStringLiteral("SpinEdit1"),
                                  QStringLiteral("CheckBox2"), QStringLiteral("CheckBox4"),
                                  QStringLiteral("CheckBox5"), QStringLiteral("ComboBox2"),
                                  // The desktop's mail program and "Start at login".
                                  QStringLiteral("ComboMailProgram"), QStringLiteral("CheckStartAtLogin"),
                                  // The account row, and round to the server
                                  // again. Remove is disabled with one
                                  // account and skipped.
                                  QStringLiteral("ComboBox4"), QStringLiteral("BitBtn3"), QStringLiteral("Edit6"),
                                  QStringLiteral("CheckBox3"), QStringLiteral("Edit1")}));
}

// Enter on the OK or Cancel button itself presses that button, the way
// Enter works on a focused button of a dialog; elsewhere it presses OK.
TEST_F(SetupTest, EnterOnTheFocusedCancelButtonCancels)
{
    WriteSettings("Check Every=7\r\n");
    const QByteArray before = SettingsBytes();
    Start();
    RunQueued();
    WhenReady user([] { return Shown<TSetupFrm>() != nullptr && Shown<TSetupFrm>()->Widget()->isActiveWindow(); },
                   [&] {
                       TSetupFrm* d = Shown<TSetupFrm>();
                       Retype(d->SpinEdit1, QStringLiteral("9"));
                       d->BitBtn2->setFocus(Qt::TabFocusReason);
                       PressInForm(d, Qt::Key_Return);
                   });
    Choose(Vantrel->Configure1);
    EXPECT_EQ(SettingsBytes(), before);
    EXPECT_EQ(Vantrel->Timer1->Interval(), 7 * 60000);
}

TEST_F(SetupTest, ASettingsFileThatCannotBeWrittenIsReportedAfterTheValuesAreAppliedAndTheDialogFreed)
{
    // A settings folder below a regular file: no one, root included, can
    // create the file there.
    QFile blocker(FConfig.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("XDG_CONFIG_HOME", blocker.fileName().toUtf8() + "/config");
    StartPastFirstRun();

    struct Report {
        int shown = 0;
        QString caption, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList buttons;
        size_t dialogsThen = 99;
        QString serverThen;
        std::int64_t intervalThen = 0;
    } report;
    WhenReady box([] { return ActiveMessageBox() != nullptr; },
                  [&] {
                      QMessageBox* b = ActiveMessageBox();
                      ++report.shown;
                      report.caption = b->windowTitle();
                      report.text = b->text();
                      report.icon = b->icon();
                      for (QAbstractButton* button : b->buttons())
                          report.buttons << button->text();
                      report.dialogsThen = FormsOf<TSetupFrm>().size();
                      report.serverThen = Vantrel->Accounts[0]->Settings.Server;
                      report.intervalThen = Vantrel->Timer1->Interval();
                      b->defaultButton()->click();
                  });
    WhenReady user([] { return Shown<TSetupFrm>() != nullptr; },
                   [&] {
                       TSetupFrm* d = Shown<TSetupFrm>();
                       Retype(d->Edit1, QStringLiteral("127.0.0.1"));
                       Retype(d->Edit2, QStringLiteral("dave"));
                       Retype(d->Edit3, QStringLiteral("pw"));
                       Retype(d->SpinEdit1, QStringLiteral("12"));
                       d->BitBtn1->click();
                   });
    Choose(Vantrel->Configure1);

    EXPECT_EQ(report.shown, 1);
    EXPECT_EQ(report.caption, QStringLiteral("Vantrel V.1.0 By Kestrovin"));
    EXPECT_EQ(report.text, QStringLiteral("Unable to write to Vantrel.ini."));
    EXPECT_EQ(report.icon, QMessageBox::Critical);
    EXPECT_EQ(report.buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(report.dialogsThen, 0u) << "the dialog is freed before the report shows";
    EXPECT_EQ(report.serverThen, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(report.intervalThen, 12 * 60000);
    // The values stay in use for the rest of the run.
    EXPECT_EQ(Vantrel->Accounts[0]->Settings.UserName, QStringLiteral("dave"));
    EXPECT_EQ(Vantrel->Accounts[0]->Password, QStringLiteral("pw"));
    EXPECT_EQ(Vantrel->Timer1->Interval(), 12 * 60000);
}

TEST_F(SetupTest, ConfigureWhileTheDialogIsUpRaisesItInsteadOfOpeningASecond)
{
    // A settings file without keys: no first-start dialog.
    WriteSettings("");
    Start();
    // The program's hidden start-up instance is there and does not count.
    Application->CreateForm(SetupFrm);
    RunQueued();
    ASSERT_FALSE(SetupFrm->Showing());
    TSetupFrm* first = nullptr;
    size_t dialogsAfterSecond = 0;
    TSetupFrm* shownAfterSecond = nullptr;
    QString keptText;
    bool secondOpened = false;
    // A second dialog, should one open, is cancelled at once.
    WhenReady second([&] { return first && Shown<TSetupFrm>() && Shown<TSetupFrm>() != first; },
                     [&] {
                         secondOpened = true;
                         PressInForm(Shown<TSetupFrm>(), Qt::Key_Escape);
                     });
    WhenReady user([] { return Shown<TSetupFrm>() != nullptr; },
                   [&] {
                       first = Shown<TSetupFrm>();
                       Retype(first->Edit1, QStringLiteral("typed.test"));
                       Choose(Vantrel->Configure1);
                       dialogsAfterSecond = FormsOf<TSetupFrm>().size();
                       shownAfterSecond = Shown<TSetupFrm>();
                       keptText = first->Edit1->text();
                       first->BitBtn1->click();
                   });
    Choose(Vantrel->Configure1);
    EXPECT_NE(first, SetupFrm);
    EXPECT_FALSE(secondOpened);
    EXPECT_EQ(dialogsAfterSecond, 2u) << "the start-up instance and the one dialog";
    EXPECT_EQ(shownAfterSecond, first);
    EXPECT_EQ(keptText, QStringLiteral("typed.test"));
    EXPECT_EQ(Vantrel->Accounts[0]->Settings.Server, QStringLiteral("typed.test"));
    EXPECT_FALSE(SetupFrm->Showing());

    // Once that dialog has gone, "Configure" opens a new one, filled anew.
    QString shownServer;
    WhenReady again([] { return Shown<TSetupFrm>() != nullptr; },
                    [&] {
                        shownServer = Shown<TSetupFrm>()->Edit1->text();
                        PressInForm(Shown<TSetupFrm>(), Qt::Key_Escape);
                    });
    Choose(Vantrel->Configure1);
    EXPECT_EQ(shownServer, QStringLiteral("typed.test"));
    EXPECT_EQ(FormsOf<TSetupFrm>().size(), 1u);
}

TEST_F(SetupTest, AboutFromTheTrayMenuWhileTheDialogIsUp)
{
    StartPastFirstRun();
    bool aboutAsked = false;
    bool aboutSeen = false;
    bool setupShownWithAbout = false;
    bool bothModalToTheMainWindowOnly = false;
    bool setupOkPressed = false;
    WhenReady user([&] { return Shown<TSetupFrm>() != nullptr && !aboutAsked; },
                   [&] {
                       Retype(Shown<TSetupFrm>()->Edit2, QStringLiteral("erin"));
                       aboutAsked = true;
                       // Posted, and run by the dialog's own modal loop.
                       Vantrel->About1->Action()->trigger();
                   });
    WhenReady about([] { return Shown<TAboutFrm>() != nullptr; },
                    [&] {
                        aboutSeen = true;
                        TAboutFrm* box = Shown<TAboutFrm>();
                        TSetupFrm* setup = Shown<TSetupFrm>();
                        setupShownWithAbout = setup != nullptr;
                        QWindow* main = Vantrel->Widget()->windowHandle();
                        bothModalToTheMainWindowOnly =
                            setup && box->Widget()->windowModality() == Qt::WindowModal &&
                            setup->Widget()->windowModality() == Qt::WindowModal &&
                            setup->Widget()->windowHandle()->transientParent() == main &&
                            box->Widget()->windowHandle()->transientParent() == main;
                        PressInForm(box, Qt::Key_Return);
                    });
    WhenReady back([&] { return aboutSeen && FormsOf<TAboutFrm>().empty() && Shown<TSetupFrm>() != nullptr; },
                   [&] {
                       setupOkPressed = true;
                       Shown<TSetupFrm>()->BitBtn1->click();
                   });
    Choose(Vantrel->Configure1);
    EXPECT_TRUE(setupShownWithAbout);
    EXPECT_TRUE(bothModalToTheMainWindowOnly);
    EXPECT_TRUE(setupOkPressed);
    EXPECT_EQ(Vantrel->Accounts[0]->Settings.UserName, QStringLiteral("erin"));
    EXPECT_TRUE(FormsOf<TSetupFrm>().empty());
    EXPECT_TRUE(FormsOf<TAboutFrm>().empty());
}

// The browse and play buttons show a picture alone: their tooltips and
// accessible names say what they do.
TEST_F(SetupTest, ThePictureButtonsSayWhatTheyDo)
{
    TSetupFrm form(Application);
    EXPECT_EQ(form.SpeedButton1->toolTip(), QStringLiteral("Browse for a sound file"));
    EXPECT_EQ(form.SpeedButton1->accessibleName(), QStringLiteral("Browse for a sound file"));
    EXPECT_EQ(form.SpeedButton2->toolTip(), QStringLiteral("Play the sound"));
    EXPECT_EQ(form.SpeedButton2->accessibleName(), QStringLiteral("Play the sound"));
}

// Test in the real dialog checks the values on the screen against the
// server, without saving them or touching the running account; a test of a
// server that never answers ends with Esc, which closes its connection.
TEST_F(SetupTest, TestChecksTheShownValuesWithoutSavingAndEscEndsIt)
{
    WriteValidSettings("Play Sound=0\r\n");
    Start();
    RunQueued();
    const QByteArray before = SettingsBytes();
    Server.Queue(Pop3Script::Check("carol", "typed", "+OK 7 700"));
    Server.Queue(Pop3Script().Silence());
    QString result;
    bool testingDuringSilence = false;
    WhenReady user([] { return ShownSetup() != nullptr; },
                   [&] {
                       TSetupFrm* d = ShownSetup();
                       Retype(d->Edit2, QStringLiteral("carol"));
                       Retype(d->Edit3, QStringLiteral("typed"));
                       d->BitBtn5->click();
                       ASSERT_TRUE(RunUntil([d] { return !d->Testing(); }));
                       result = d->Label12->text();
                       // The second test meets a server that says nothing.
                       d->BitBtn5->click();
                       ASSERT_TRUE(RunUntil([this] { return Server.Accepted() == 2; }));
                       testingDuringSilence = d->Testing();
                       PressInForm(d, Qt::Key_Escape);
                   });
    Vantrel->Configure1Click(nullptr);
    EXPECT_EQ(result, QStringLiteral("You have 7 message(s) waiting."));
    EXPECT_TRUE(testingDuringSilence);
    // The cancelled check lets go of its connection from the event loop.
    EXPECT_TRUE(RunUntil([this] { return Server.WaitClientClosed(std::chrono::milliseconds(0)); }))
        << "the silent test's connection stayed open";
    EXPECT_TRUE(Server.WaitDone());
    EXPECT_EQ(SettingsBytes(), before) << "a test saved something";
    EXPECT_EQ(Vantrel->Accounts[0]->Settings.UserName, QStringLiteral("alice"));
    EXPECT_EQ(Vantrel->Accounts[0]->Password, QStringLiteral("secret"));
    EXPECT_FALSE(Vantrel->Accounts[0]->HasCount) << "the test's count went to the account";
}
