// The "Security" and "Port" settings read at start-up: missing and bad
// values mean the plain connection on the service's port, so a settings
// file from before these keys behaves exactly as it did.

#include "main_fixture.h"

#include "Winsock.h"

struct SecurityCase {
    const char* name;
    const char* security; // nullptr: no key
    const char* port;     // nullptr: no key
    TSecurity read;
    std::uint16_t serverPort;
};

void PrintTo(const SecurityCase& c, std::ostream* os)
{
    *os << c.name;
}

class MainSecurity : public MainFixture, public testing::WithParamInterface<SecurityCase> {};

TEST_P(MainSecurity, SecurityAndPortAreReadIntoTheClient)
{
    const SecurityCase& c = GetParam();
    WriteSettings(SecurityKeys(c.security, c.port));
    Start();
    EXPECT_EQ(Vantrel->Accounts[0]->Settings.Security, c.read);
    EXPECT_EQ(Vantrel->Accounts[0]->Settings.Port, c.serverPort);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MainSecurity,
    testing::Values(SecurityCase{"Missing", nullptr, nullptr, secNone, 0},
                    SecurityCase{"Empty", "", "", secNone, 0},
                    SecurityCase{"None", "None", "110", secNone, 110},
                    SecurityCase{"StartTls", "STARTTLS", "110", secStartTls, 110},
                    SecurityCase{"Tls", "TLS", "995", secTls, 995},
                    // Matched without regard to case, as the keys are.
                    SecurityCase{"TlsLowerCase", "tls", nullptr, secTls, 0},
                    SecurityCase{"StartTlsMixedCase", "StartTls", nullptr, secStartTls, 0},
                    // The dialog's caption and other words are no value of the key.
                    SecurityCase{"DialogCaption", "SSL/TLS", nullptr, secNone, 0},
                    SecurityCase{"Misspelt", "TSL", nullptr, secNone, 0},
                    SecurityCase{"Number", "2", nullptr, secNone, 0},
                    SecurityCase{"PortLeast", nullptr, "1", secNone, 1},
                    SecurityCase{"PortGreatest", nullptr, "65535", secNone, 65535},
                    SecurityCase{"PortLeadingZero", nullptr, "0995", secNone, 995},
                    SecurityCase{"PortZero", nullptr, "0", secNone, 0},
                    SecurityCase{"PortTooLarge", nullptr, "65536", secNone, 0},
                    // 65536 + 995 must not wrap round to 995.
                    SecurityCase{"PortWrapping", nullptr, "66531", secNone, 0},
                    SecurityCase{"PortHuge", nullptr, "99999999999999999999999", secNone, 0},
                    SecurityCase{"PortNegative", nullptr, "-110", secNone, 0},
                    SecurityCase{"PortSigned", nullptr, "+110", secNone, 0},
                    SecurityCase{"PortHexadecimal", nullptr, "0x6E", secNone, 0},
                    SecurityCase{"PortTrailingWord", nullptr, "110 pop", secNone, 0},
                    SecurityCase{"PortWord", nullptr, "pop3s", secNone, 0}),
    [](const testing::TestParamInfo<SecurityCase>& info) { return std::string(info.param.name); });

TEST_F(MainFixture, ASettingsFileFromBeforeSecurityChecksAsBefore)
{
    WriteValidSettings("Play Sound=0\r\nCheck Every=10\r\n");
    Start();
    EXPECT_EQ(Vantrel->Accounts[0]->Settings.Security, secNone);
    EXPECT_EQ(Vantrel->Accounts[0]->Settings.Port, 0);
    Server.Queue(Pop3Script::Check("alice", "secret", "+OK 2 10"));
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 2 message(s) waiting."));
    // The port of the "pop3" service, and the plain exchange: no STLS. The
    // file has no "Show Summaries" either, so the two new messages'
    // summaries are fetched, newest first.
    EXPECT_EQ(Vantrel->Accounts[0]->Pop3->Port(), Server.Port());
    ASSERT_TRUE(Server.WaitDone());
    EXPECT_EQ(Server.ClientLines(), (std::vector<std::string>{"USER alice", "PASS secret", "STAT", "UIDL", "CAPA",
                                                              "TOP 2 0", "TOP 1 0", "QUIT"}));
    EXPECT_TRUE(Server.Errors().empty());
}

TEST_F(MainFixture, ThePortSettingIsUsedInsteadOfTheService)
{
    ScriptedPop3Server other;
    WriteValidSettings(QByteArray("Port=") + QByteArray::number(other.Port()) + "\r\n");
    Start();
    other.Queue(Pop3Script::Check("alice", "secret", "+OK 4 1"));
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 4 message(s) waiting."));
    EXPECT_EQ(other.Accepted(), 1);
    EXPECT_EQ(Server.Accepted(), 0) << "the service's port was not asked";
}
