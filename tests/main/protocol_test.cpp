// The "Protocol" setting: how it is read, and the check run over IMAP,
// which shows the unseen count as the POP3 check shows the message count.

#include "main_fixture.h"

#include "ScriptedImapServer.h"

struct ProtocolCase {
    const char* name;
    const char* protocol; // nullptr: no key
    TMailProtocol read;
};

void PrintTo(const ProtocolCase& c, std::ostream* os)
{
    *os << c.name;
}

class MainProtocol : public MainFixture, public testing::WithParamInterface<ProtocolCase> {};

TEST_P(MainProtocol, IsReadWithoutRegardToCase)
{
    const ProtocolCase& c = GetParam();
    WriteSettings(c.protocol ? QByteArray("Protocol=") + c.protocol + "\r\n" : QByteArray());
    Start();
    EXPECT_EQ(Vantrel->Accounts[0]->Settings.Protocol, c.read);
}

INSTANTIATE_TEST_SUITE_P(Table, MainProtocol,
                         testing::Values(ProtocolCase{"Missing", nullptr, mpPOP3}, ProtocolCase{"Empty", "", mpPOP3},
                                         ProtocolCase{"Pop3", "POP3", mpPOP3}, ProtocolCase{"Imap", "IMAP", mpIMAP},
                                         ProtocolCase{"ImapLowerCase", "imap", mpIMAP},
                                         ProtocolCase{"ImapMixedCase", "Imap", mpIMAP},
                                         ProtocolCase{"OtherWord", "IMAP4", mpPOP3},
                                         ProtocolCase{"Number", "1", mpPOP3}),
                         [](const testing::TestParamInfo<ProtocolCase>& info) { return std::string(info.param.name); });

TEST_F(MainFixture, AnImapCheckShowsTheUnseenCount)
{
    WriteValidSettings("Play Sound=0\r\nProtocol=IMAP\r\nSecurity=None\r\n");
    Start();
    // No IDLE: the connection it opens after a check would take the next
    // script of the server, which answers whichever connection comes.
    const std::string noIdle = "IMAP4rev1 LITERAL+ AUTH=PLAIN";
    // The three unseen are new: with "Show Summaries" at its default the
    // check fetches their summaries too, newest first.
    Server.Queue(imap::CheckWithSummaries("alice", "secret", 9, {4, 5, 6}, {6, 5, 4}, noIdle));
    Vantrel->Checkmailnow1Click(nullptr);
    // The IMAP client checked, with the account of the settings.
    EXPECT_EQ(Vantrel->Accounts[0]->Imap->Server, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Vantrel->Accounts[0]->Imap->UserName, QStringLiteral("alice"));
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 3 message(s) waiting."));
    EXPECT_TRUE(ShowsPicture(Vantrel->HaveMail));
    EXPECT_EQ(Vantrel->StatusBar->PanelText(0), QString());
    EXPECT_EQ(Vantrel->Accounts[0]->Imap->Socket(), platform::INVALID_SOCKET);
    ASSERT_TRUE(Server.WaitDone());
    EXPECT_EQ(Server.ClientLines(), imap::CheckLines("alice", "secret", true, {6, 5, 4}));

    // Nothing unseen: no mail, whatever the mailbox holds.
    Server.Queue(imap::Check("alice", "secret", 9, {}, noIdle));
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 0 message(s) waiting."));
    EXPECT_TRUE(ShowsPicture(Vantrel->NoMail));
    EXPECT_EQ(Vantrel->StatusBar->PanelText(0), QStringLiteral("No New Messages"));
}

TEST_F(MainFixture, AFailedImapCheckKeepsTheResultAndReleasesTheConnection)
{
    WriteValidSettings("Protocol=imap\r\n");
    Start();
    const QString before = Vantrel->TrayIcon->ToolTip();
    Server.Queue(ImapScript()
                     .Send(imap::Greeting())
                     .Expect("A1 LOGIN \"alice\" \"secret\"")
                     .Send("A1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")
                     .Silence());
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), before);
    EXPECT_EQ(Vantrel->StatusBar->PanelText(0), QStringLiteral("Logging In"));
    // The tooltip's second part tells why, in the terms of a refused login.
    EXPECT_TRUE(Vantrel->TrayIcon->ToolTipDetail().contains(
        QStringLiteral("the password was refused ([AUTHENTICATIONFAILED] Authentication failed.)")))
        << Vantrel->TrayIcon->ToolTipDetail().toStdString();
    EXPECT_EQ(Vantrel->Accounts[0]->Imap->Socket(), platform::INVALID_SOCKET);
    EXPECT_EQ(Vantrel->Accounts[0]->Pop3->Socket(), platform::INVALID_SOCKET);
}
