// The main window against a real GNOME Keyring on a private session bus, as
// with-keyring.sh sets it up (outside it these cases skip): a keyring that
// does not answer during the start-up read (its daemon stopped, SIGSTOP)
// leaves a password that could not be read, not an empty one. "Configure"
// and OK with the password field untouched, while it still does not answer
// or once it answers again, keep the keyring's entry, and the next check
// reads it and logs in.

#include "main_fixture.h"
#include "TestKeyring.h"

#include "IniFile.h"
#include "SecretStore.h"
#include "Setup.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QComboBox>
#include <QDBusReply>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <QTimer>

#include <chrono>

#include <signal.h>

namespace {

using namespace std::chrono_literals;

const QString Section = QStringLiteral("Setup");

// Resumes a stopped daemon on every way out.
struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
};

class KeyringMain : public MainFixture {
protected:
    void SetUp() override
    {
        MainFixture::SetUp();
        if (!InsideTestKeyring())
            GTEST_SKIP() << "runs inside with-keyring.sh, against a keyring of its own";
        ASSERT_TRUE(IsTheTestsKeyring(FDaemon));
        // A read that waits for a stopped keyring gives up soon.
        TVantrel::KeyringTimeout = 1s;
    }

    void TearDown() override
    {
        TVantrel::KeyringTimeout = platform::SecretTimeout;
        MainFixture::TearDown();
    }

    // OK in the Setup dialog with the password field as it was shown; what
    // the field showed.
    QString ConfirmUntouched()
    {
        QString shown = QStringLiteral("unread");
        WhenReady user([] { return ShownSetup() != nullptr; },
                       [&] {
                           shown = ShownSetup()->Edit3->text();
                           ShownSetup()->SpinEdit1->setValue(25);
                           ShownSetup()->BitBtn1->click();
                       });
        Vantrel->Configure1Click(nullptr);
        return shown;
    }

    static bool KeyringHoldsAnEntry()
    {
        QString value;
        return platform::ReadSecret(QStringLiteral("Vantrel"), QStringLiteral("Password"), value)
            == platform::SecretStatus::Ok
            && value.endsWith(QStringLiteral("\nsecret"));
    }

    pid_t FDaemon = 0;
};

} // namespace

struct StoppedCase {
    const char* name;
    bool stoppedAtConfigure; // still stopped when "Configure" opens and OK is pressed
};

void PrintTo(const StoppedCase& c, std::ostream* os) { *os << c.name; }

class KeyringMainStopped : public KeyringMain, public testing::WithParamInterface<StoppedCase> {};

TEST_P(KeyringMainStopped, APasswordTheKeyringDidNotGiveSurvivesOkAndTheNextCheckLogsIn)
{
    // The first start moves the file's clear password into the keyring.
    WriteValidSettings();
    Start();
    RunQueued();
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    ASSERT_EQ(ini.ReadString(Section, QStringLiteral("Password Store"), QString()), QStringLiteral("Keyring"));
    ASSERT_TRUE(KeyringHoldsAnEntry());

    {
        ASSERT_EQ(::kill(FDaemon, SIGSTOP), 0);
        Resume resume{FDaemon};
        Restart();
        RunQueued();
        EXPECT_EQ(Vantrel->Accounts[0]->Password, QString());
        if (GetParam().stoppedAtConfigure) {
            EXPECT_EQ(ConfirmUntouched(), QString());
            // No check while it does not answer: it fails without a word.
            MessageBoxAnswer box;
            Vantrel->Checkmailnow1Click(nullptr);
            EXPECT_EQ(box.Shown, 0);
            EXPECT_EQ(Server.Accepted(), 0);
        }
    }
    if (!GetParam().stoppedAtConfigure) {
        EXPECT_EQ(ConfirmUntouched(), QStringLiteral("secret")) << "read again when the dialog opens";
    }

    EXPECT_EQ(ini.ReadInteger(Section, QStringLiteral("Check Every"), 0), 25) << "the other settings are saved";
    EXPECT_EQ(ini.ReadString(Section, QStringLiteral("Password Store"), QString()), QStringLiteral("Keyring"));
    EXPECT_FALSE(ini.ValueExists(Section, QStringLiteral("Protected Password")));
    EXPECT_TRUE(KeyringHoldsAnEntry()) << "the keyring's entry is gone";

    Server.Queue(Pop3Script::Check("alice", "secret", "+OK 4 1"));
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 4 message(s) waiting."));
    EXPECT_TRUE(Server.WaitDone());
    EXPECT_TRUE(Server.Errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Moments, KeyringMainStopped,
                         testing::Values(StoppedCase{"ResumedBeforeConfigure", false},
                                         StoppedCase{"StillStoppedAtConfigure", true}),
                         [](const testing::TestParamInfo<StoppedCase>& info) { return std::string(info.param.name); });

// SIGTERM while the start-up read waits for a keyring that does not answer:
// the wait ends at once, as one that timed out, and the program ends.
TEST_F(KeyringMain, ASignalEndsAWaitForTheKeyring)
{
    WriteValidSettings();
    Start();
    RunQueued();
    TVantrel::KeyringTimeout = platform::SecretTimeout;
    ASSERT_EQ(::kill(FDaemon, SIGSTOP), 0);
    Resume resume{FDaemon};
    App.reset();
    Vantrel = nullptr;
    App = std::make_unique<TApplication>();
    QTimer::singleShot(0, [] { ::raise(SIGTERM); });
    const auto start = std::chrono::steady_clock::now();
    Application->CreateForm(Vantrel);
    Application->Run();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
        << "the read waited for its time-out";
    EXPECT_TRUE(Application->Terminated());
    EXPECT_EQ(Vantrel->Accounts[0]->Password, QString());
}

// OK in the Setup dialog while a check waits on a keyring that does not
// answer: the password typed there is the one in use afterwards; what the
// wait brings back late (nothing could be read) does not overwrite it.
TEST_F(KeyringMain, OkDuringAKeyringWaitKeepsTheTypedPassword)
{
    WriteValidSettings();
    Start();
    RunQueued();
    ASSERT_EQ(::kill(FDaemon, SIGSTOP), 0);
    Resume resume{FDaemon};
    Restart();
    RunQueued();
    ASSERT_EQ(Vantrel->Accounts[0]->Password, QString());
    WhenReady user([] { return ShownSetup() != nullptr; },
                   [] {
                       ShownSetup()->Edit3->setText(QStringLiteral("fresh"));
                       ShownSetup()->Edit3->setModified(true);
                       ShownSetup()->BitBtn1->click();
                   });
    bool confirmed = false;
    WhenReady during([] { return Vantrel->Checking(); },
                     [&] {
                         Vantrel->Configure1Click(nullptr);
                         confirmed = true;
                     });
    // The check that waited goes on with the typed password.
    Server.Queue(Pop3Script::Check("alice", "fresh", "+OK 2 1"));
    Vantrel->Checkmailnow1Click(nullptr);
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(Vantrel->Accounts[0]->Password, QStringLiteral("fresh"));
    EXPECT_TRUE(Server.WaitDone());
    EXPECT_TRUE(Server.Errors().empty());
}

namespace {

// The keyring's entry of key holds a password record that ends in password
// (one with no character that the record encodes).
bool KeyringHolds(const QString& key, const QString& password)
{
    QString value;
    return platform::ReadSecret(QStringLiteral("Vantrel"), key, value) == platform::SecretStatus::Ok
           && value.endsWith(QLatin1Char('\n') + password);
}

// The settings file as it stands, bytes and all.
QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Two accounts whose clear passwords the first start moves into their own
// keyring entries; the second is removed in the Setup dialog, first with
// Cancel, then with OK.
TEST_F(KeyringMain, ARemovedAccountsPasswordGoesWithOkAndStaysWithCancel)
{
    WriteValidSettings();
    {
        QFile ini(SettingsPath());
        ASSERT_TRUE(ini.open(QIODevice::Append));
        ini.write("[Account 2]\r\nPOP3 Server=127.0.0.1\r\nUser Name=bob\r\nPassword=othersecret\r\n");
    }
    Start();
    RunQueued();
    ASSERT_EQ(Vantrel->Accounts.size(), 2u);
    ASSERT_TRUE(KeyringHolds(QStringLiteral("Password"), QStringLiteral("secret")));
    ASSERT_TRUE(KeyringHolds(QStringLiteral("Password 2"), QStringLiteral("othersecret")))
        << FileBytes(SettingsPath()).toStdString();
    const QByteArray before = FileBytes(SettingsPath());

    for (const bool ok : {false, true}) {
        WhenReady user([] { return ShownSetup() != nullptr; },
                       [ok] {
                           TSetupFrm* d = ShownSetup();
                           d->ComboBox4->setCurrentIndex(1);
                           d->BitBtn4->click();
                           (ok ? d->BitBtn1 : d->BitBtn2)->click();
                       });
        Vantrel->Configure1Click(nullptr);
        if (!ok) {
            EXPECT_EQ(FileBytes(SettingsPath()), before) << "Cancel changed the file";
            EXPECT_TRUE(KeyringHolds(QStringLiteral("Password 2"), QStringLiteral("othersecret")));
            EXPECT_EQ(Vantrel->Accounts.size(), 2u);
        }
    }
    EXPECT_EQ(Vantrel->Accounts.size(), 1u);
    QString value;
    EXPECT_EQ(platform::ReadSecret(QStringLiteral("Vantrel"), QStringLiteral("Password 2"), value),
              platform::SecretStatus::NotFound);
    EXPECT_TRUE(KeyringHolds(QStringLiteral("Password"), QStringLiteral("secret"))) << "the first account's went too";
    EXPECT_FALSE(FileBytes(SettingsPath()).contains("[Account 2]"));
}

// A file of one account as the program has always written it: OK with
// nothing changed writes it again byte for byte.
TEST_F(KeyringMain, OkWithNothingChangedWritesTheSameFile)
{
    WriteValidSettings();
    Start();
    RunQueued();
    // The first start has moved the clear password into the keyring; a
    // first save writes the file in the program's own way.
    WhenReady first([] { return ShownSetup() != nullptr; }, [] { ShownSetup()->BitBtn1->click(); });
    Vantrel->Configure1Click(nullptr);
    const QByteArray saved = FileBytes(SettingsPath());
    ASSERT_FALSE(saved.isEmpty());
    EXPECT_FALSE(saved.contains("\nName=")) << "a key of accounts appeared";
    EXPECT_FALSE(saved.contains("\nEnabled=")) << "a key of accounts appeared";
    EXPECT_FALSE(saved.contains("[Account"));

    WhenReady again([] { return ShownSetup() != nullptr; }, [] { ShownSetup()->BitBtn1->click(); });
    Vantrel->Configure1Click(nullptr);
    EXPECT_EQ(FileBytes(SettingsPath()), saved);
}
