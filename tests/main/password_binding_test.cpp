// The stored password as the main window uses it, with no keyring (no
// session bus): it goes only to the server, port and user name it was saved
// for, over a security at least as strong; a file edited by hand gets no
// password until the Setup dialog is confirmed again; and a password that
// cannot be read (a key file others may read) is kept apart from none: the
// check fails quietly, OK in the dialog keeps it, and once it can be read
// again the next check logs in.

#include "main_fixture.h"

#include "IniFile.h"
#include "PrivateProfile.h"
#include "Setup.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <sys/stat.h>

namespace {

const QString Section = QStringLiteral("Setup");

std::vector<std::string> PassLines(const ScriptedPop3Server& server)
{
    std::vector<std::string> passes;
    for (const std::string& line : server.ClientLines())
        if (line.rfind("PASS", 0) == 0)
            passes.push_back(line);
    return passes;
}

struct EditCase {
    const char* name;
    const char* security; // "Security" before the edit; nullptr: none
    const char* key;      // the key edited by hand
    const char* value;
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class PasswordBinding : public MainFixture, public testing::WithParamInterface<EditCase> {
protected:
    void SetUp() override
    {
        MainFixture::SetUp();
        // Another name for the same scripted server: the password must not
        // go there, even though the server would take it.
        Resolver->SetHost(QStringLiteral("other.example.test"), {QStringLiteral("127.0.0.1")});
    }

    QString KeyPath() const { return FConfig.filePath(QStringLiteral("Vantrel.key")); }
};

} // namespace

// The first start binds the file's clear password to the settings it finds
// and stores it sealed; after a hand edit of one of them the next start
// sends no password anywhere.
TEST_P(PasswordBinding, AHandEditMeansNoPasswordUntilTheDialogIsConfirmed)
{
    const EditCase& c = GetParam();
    WriteValidSettings(c.security ? QByteArray("Security=") + c.security + "\r\n" : QByteArray());
    Start();
    RunQueued();
    EXPECT_EQ(Vantrel->Accounts[0]->Password, QStringLiteral("secret"));
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    EXPECT_FALSE(ini.ValueExists(Section, QStringLiteral("Password"))) << "the clear password stays";
    EXPECT_TRUE(ini.ValueExists(Section, QStringLiteral("Protected Password")));

    ini.WriteString(Section, QString::fromLatin1(c.key), QString::fromLatin1(c.value));
    Restart();
    RunQueued();
    EXPECT_EQ(Vantrel->Accounts[0]->Password, QString());
    {
        MessageBoxAnswer box;
        Vantrel->Checkmailnow1Click(nullptr);
        EXPECT_EQ(box.Shown, 1) << "as with no password: the missing-settings message";
    }
    EXPECT_EQ(Server.Accepted(), 0);
    EXPECT_TRUE(PassLines(Server).empty());

    // The dialog shows no password for these settings; OK without one
    // keeps the stored one as it was (it is not sent anywhere) ...
    const QString sealed = ini.ReadString(Section, QStringLiteral("Protected Password"), QString());
    QString shown = QStringLiteral("unread");
    {
        WhenReady user([] { return ShownSetup() != nullptr; },
                       [&] {
                           shown = ShownSetup()->Edit3->text();
                           ShownSetup()->BitBtn1->click();
                       });
        Vantrel->Configure1Click(nullptr);
    }
    EXPECT_EQ(shown, QString());
    EXPECT_EQ(ini.ReadString(Section, QStringLiteral("Protected Password"), QString()), sealed);
    EXPECT_EQ(Vantrel->Accounts[0]->Password, QString());

    // ... and a password typed there is bound to them.
    {
        WhenReady user([] { return ShownSetup() != nullptr; },
                       [&] {
                           ShownSetup()->Edit3->setText(QStringLiteral("typed"));
                           ShownSetup()->Edit3->setModified(true);
                           ShownSetup()->BitBtn1->click();
                       });
        Vantrel->Configure1Click(nullptr);
    }
    Restart();
    RunQueued();
    EXPECT_EQ(Vantrel->Accounts[0]->Password, QStringLiteral("typed"));
}

INSTANTIATE_TEST_SUITE_P(
    Edits, PasswordBinding,
    testing::Values(EditCase{"Server", nullptr, "POP3 Server", "other.example.test"},
                    EditCase{"UserName", nullptr, "User Name", "mallory"},
                    EditCase{"Port", nullptr, "Port", "2110"},
                    EditCase{"WeakerSecurity", "STARTTLS", "Security", "None"},
                    // An empty Port is the protocol's own: another service
                    // of the same host.
                    EditCase{"Protocol", nullptr, "Protocol", "IMAP"}),
    [](const testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

// What the check sends: the bound password to its own server; nothing but
// the missing-settings message where the file was edited by hand.
TEST_F(PasswordBinding, TheScriptedServerSeesThePasswordOnlyWhereItWasSavedFor)
{
    WriteValidSettings();
    Start();
    Server.Queue(Pop3Script::Check("alice", "secret", "+OK 1 1"));
    Vantrel->Checkmailnow1Click(nullptr);
    ASSERT_TRUE(Server.WaitDone());
    EXPECT_EQ(PassLines(Server), (std::vector<std::string>{"PASS secret"}));

    TIniFile(QStringLiteral("Vantrel.ini")).WriteString(Section, QStringLiteral("POP3 Server"),
                                                        QStringLiteral("other.example.test"));
    Restart();
    RunQueued();
    MessageBoxAnswer box;
    Vantrel->Timer1Timer(nullptr);
    EXPECT_EQ(box.Shown, 1);
    EXPECT_EQ(Server.Accepted(), 1) << "only the first check connected";
    EXPECT_EQ(PassLines(Server), (std::vector<std::string>{"PASS secret"}));
}

// A stronger security than the password was saved with is no reason to
// hold it back.
TEST_F(PasswordBinding, AStrongerSecurityKeepsThePassword)
{
    WriteValidSettings();
    Start();
    RunQueued();
    TIniFile(QStringLiteral("Vantrel.ini")).WriteString(Section, QStringLiteral("Security"), QStringLiteral("TLS"));
    Restart();
    EXPECT_EQ(Vantrel->Accounts[0]->Password, QStringLiteral("secret"));
}

// A key file that others may read is not used: the sealed password cannot
// be read, which is not the same as none.
TEST_F(PasswordBinding, APasswordThatCannotBeReadIsKeptAndUsedOnceItCanBe)
{
    WriteValidSettings();
    Start();
    RunQueued();
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    const QString sealed = ini.ReadString(Section, QStringLiteral("Protected Password"), QString());
    ASSERT_FALSE(sealed.isEmpty());
    ASSERT_EQ(::chmod(QFile::encodeName(KeyPath()).constData(), 0640), 0);
    Restart();
    RunQueued();
    EXPECT_EQ(Vantrel->Accounts[0]->Password, QString());

    // The check fails as one that cannot connect: no message, no
    // connection, and the tooltip says why.
    {
        MessageBoxAnswer box;
        Vantrel->Checkmailnow1Click(nullptr);
        Vantrel->Timer1Timer(nullptr);
        EXPECT_EQ(box.Shown, 0);
    }
    EXPECT_EQ(Server.Accepted(), 0);
    EXPECT_TRUE(Vantrel->TrayIcon->ToolTipDetail().endsWith(QStringLiteral(": the stored password could not be read")))
        << Vantrel->TrayIcon->ToolTipDetail().toStdString();

    // OK with the password field as it was: the other settings are saved,
    // the password stays.
    {
        WhenReady user([] { return ShownSetup() != nullptr; },
                       [&] {
                           TSetupFrm* d = ShownSetup();
                           d->SpinEdit1->setValue(20);
                           d->BitBtn1->click();
                       });
        Vantrel->Configure1Click(nullptr);
    }
    EXPECT_EQ(ini.ReadInteger(Section, QStringLiteral("Check Every"), 0), 20);
    EXPECT_EQ(ini.ReadString(Section, QStringLiteral("Protected Password"), QString()), sealed);
    EXPECT_EQ(ini.ReadString(Section, QStringLiteral("Password Store"), QString()), QStringLiteral("File"));

    // Readable again: the next check reads it and logs in.
    ASSERT_EQ(::chmod(QFile::encodeName(KeyPath()).constData(), 0600), 0);
    Server.Queue(Pop3Script::Check("alice", "secret", "+OK 6 1"));
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 6 message(s) waiting."));
    ASSERT_TRUE(Server.WaitDone());
    EXPECT_EQ(PassLines(Server), (std::vector<std::string>{"PASS secret"}));
}
