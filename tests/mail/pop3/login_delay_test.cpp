// Refusals that are not about the credentials, by their response code
// (RFC 2449 section 8.1, RFC 3206), and the server's login delay (RFC 2449
// section 6.8): learnt from CAPA once a login is refused with
// [LOGIN-DELAY], honoured by Connect, renewed after each login.

#include "CheckOutcome.h"
#include "pop3_fixture.h"

#include <algorithm>
#include <string>

namespace {

// Greeting, USER and PASS, with reply as the answer to the step named by
// refusedAt ("greeting", "USER" or "PASS"); then CAPA, when the client
// asks, is answered with capa (empty: the server closes instead).
Pop3Script RefusedAt(const std::string& refusedAt, const std::string& reply, const std::string& capa)
{
    Pop3Script s;
    s.Send(refusedAt == "greeting" ? reply : "+OK ready\r\n");
    if (refusedAt != "greeting") {
        s.Expect("USER alice").Send(refusedAt == "USER" ? reply : "+OK\r\n");
        if (refusedAt == "PASS")
            s.Expect("PASS secret").Send(reply);
    }
    if (capa.empty())
        return s.Close();
    return s.MayExpect("CAPA", capa);
}

// A whole check whose login succeeds, with CAPA after PASS answered with
// capa (empty: none is expected).
Pop3Script CheckAskingCapa(const std::string& capa)
{
    Pop3Script s;
    s.Send("+OK ready\r\n").Expect("USER alice").Send("+OK\r\n").Expect("PASS secret").Send("+OK\r\n");
    if (!capa.empty())
        s.Expect("CAPA").Send(capa);
    return s.Expect("STAT").Send("+OK 0 0\r\n").Expect("QUIT").Send("+OK\r\n").Close();
}

std::string Capa(const std::string& lines)
{
    return "+OK Capability list follows\r\nTOP\r\nUIDL\r\n" + lines + "SASL PLAIN\r\n.\r\n";
}

} // namespace

struct RefusalCase {
    const char* name;
    const char* refusedAt;
    const char* reply;  // without CR LF
    TFailKind kind;
    std::string capa;   // CAPA's answer; empty: the server closes after the refusal
    bool asksCapa;
    std::int32_t delay; // what the client knows of the login delay afterwards
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Pop3Refusal : public Pop3Fixture, public testing::WithParamInterface<RefusalCase> {};

TEST_P(Pop3Refusal, HasTheKindItsResponseCodeNames)
{
    const RefusalCase& c = GetParam();
    Pop.TimeOut = 1;
    Server.Queue(RefusedAt(c.refusedAt, std::string(c.reply) + "\r\n", c.capa));
    const OutcomeOf check([this] { RunCheck(); });
    EXPECT_EQ(check.Kind, Outcome::Mail);
    EXPECT_EQ(check.Message.toStdString(), c.reply);
    EXPECT_EQ(static_cast<int>(check.FailKind), static_cast<int>(c.kind));
    EXPECT_EQ(Pop.Socket(), platform::INVALID_SOCKET);
    ASSERT_TRUE(Server.WaitDone());
    // A script that ends with Close is done once the server's FIN is out;
    // what the client sent after that (its CAPA, when the server closed
    // right after the refusal) is read until the client's own close,
    // which came when the check ended.
    ASSERT_TRUE(Server.WaitClientClosed());
    const std::vector<std::string> lines = Server.ClientLines();
    EXPECT_EQ(!lines.empty() && lines.back() == "CAPA", c.asksCapa);
    EXPECT_EQ(Pop.LoginDelay(), c.delay);
    // The password never goes out twice.
    EXPECT_LE(std::count(lines.begin(), lines.end(), "PASS secret"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Pop3Refusal,
    testing::Values(
        // RFC 3206: [AUTH] is the one code about the credentials.
        RefusalCase{"AuthCode", "PASS", "-ERR [AUTH] Authentication failed.", TFailKind::LoginRefused, "", false, 0},
        RefusalCase{"NoCode", "PASS", "-ERR invalid password", TFailKind::LoginRefused, "", false, 0},
        RefusalCase{"UnknownCode", "PASS", "-ERR [XYZZY] no", TFailKind::LoginRefused, "", false, 0},
        RefusalCase{"NoCodeOnUser", "USER", "-ERR no such user", TFailKind::UserRefused, "", false, 0},
        // Cyrus and Mailutils refuse the password this way.
        RefusalCase{"LoginDelay", "PASS", "-ERR [LOGIN-DELAY] Minimum time between mail checks violated",
                    TFailKind::LoginDelay, Capa("LOGIN-DELAY 60\r\n"), true, 60},
        RefusalCase{"LoginDelayPerUser", "PASS", "-ERR [LOGIN-DELAY] wait", TFailKind::LoginDelay,
                    Capa("LOGIN-DELAY 900 USER\r\n"), true, 900},
        RefusalCase{"LoginDelayInLowerCase", "PASS", "-ERR [login-delay] wait", TFailKind::LoginDelay,
                    Capa("login-delay 30\r\n"), true, 30},
        // RFC 2449 section 8.1.2 allows it on USER.
        RefusalCase{"LoginDelayOnUser", "USER", "-ERR [LOGIN-DELAY] wait", TFailKind::LoginDelay,
                    Capa("LOGIN-DELAY 120\r\n"), true, 120},
        // CAPA without the delay, refused, or never answered: the refusal
        // stands, and there is no delay to honour.
        RefusalCase{"LoginDelayNotListed", "PASS", "-ERR [LOGIN-DELAY] wait", TFailKind::LoginDelay, Capa(""), true,
                    0},
        RefusalCase{"LoginDelayCapaRefused", "PASS", "-ERR [LOGIN-DELAY] wait", TFailKind::LoginDelay,
                    "-ERR no capabilities\r\n", true, 0},
        RefusalCase{"LoginDelayThenClosed", "PASS", "-ERR [LOGIN-DELAY] wait", TFailKind::LoginDelay, "", true, 0},
        RefusalCase{"LoginDelayCapaSilent", "PASS", "-ERR [LOGIN-DELAY] wait", TFailKind::LoginDelay,
                    "+OK\r\nTOP\r\n", true, 0},
        RefusalCase{"InUse", "PASS", "-ERR [IN-USE] Mailbox is locked by another POP3 session", TFailKind::InUse, "",
                    false, 0},
        RefusalCase{"SysTemp", "PASS", "-ERR [SYS/TEMP] Temporary server failure", TFailKind::ServerTemporary, "",
                    false, 0},
        // A client acts on the levels it knows of a longer code.
        RefusalCase{"SysPermWithALowerLevel", "PASS", "-ERR [SYS/PERM/QUOTA] account disabled",
                    TFailKind::ServerPermanent, "", false, 0},
        RefusalCase{"SysTempGreeting", "greeting", "-ERR [SYS/TEMP] too busy, try later", TFailKind::ServerTemporary,
                    "", false, 0}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// The delay learnt from a refusal holds Connect back, for that server and
// user only, and no longer than the delay from the refusal on.
TEST_F(Pop3Fixture, ARefusedLoginTeachesTheDelayThatConnectThenHonours)
{
    Pop.FakeClock = 1000000;
    // A server never seen to delay logins is asked nothing more than a
    // check needs.
    Server.Queue(CheckAskingCapa(""));
    RunCheck();
    ASSERT_TRUE(Server.WaitDone());
    EXPECT_EQ(Server.ClientLines(), (std::vector<std::string>{"USER alice", "PASS secret", "STAT", "QUIT"}));

    Server.Queue(RefusedAt("PASS", "-ERR [LOGIN-DELAY] wait\r\n", Capa("LOGIN-DELAY 60\r\n")));
    EXPECT_THROW(RunCheck(), EMailError);
    ASSERT_EQ(Pop.LoginDelay(), 60);
    ASSERT_TRUE(Server.WaitDone());
    const int accepted = Server.Accepted();

    Statuses.clear();
    Pop.FakeClock += 59001;
    try {
        Pop.Connect();
        FAIL() << "Connect went on inside the delay";
    } catch (const ELoginTooSoon& e) {
        EXPECT_EQ(e.Delay(), 60);
        EXPECT_EQ(e.Left(), 1);
        EXPECT_EQ(static_cast<int>(e.Kind()), static_cast<int>(TFailKind::LoginTooSoon));
    }
    EXPECT_EQ(Server.Accepted(), accepted);
    EXPECT_TRUE(Statuses.empty());
    EXPECT_EQ(Pop.Socket(), platform::INVALID_SOCKET);

    // Another user, or another server, is not held back.
    Pop.UserName = QStringLiteral("bob");
    Pop.Connect();
    Pop.Disconnect();
    Pop.UserName = QStringLiteral("alice");
    Pop.Server = QStringLiteral("127.0.0.1");
    Pop.Connect();
    Pop.Disconnect();
    Pop.Server = QStringLiteral("MAIL.example.test");
    EXPECT_THROW(Pop.Connect(), ELoginTooSoon);

    // Once the delay has passed, the check logs in; after login CAPA gives
    // the delay of this user, which counts from this login on.
    Pop.FakeClock += 999;
    Server.Queue(CheckAskingCapa(Capa("LOGIN-DELAY 120\r\n")));
    RunCheck();
    ASSERT_TRUE(Server.WaitDone());
    EXPECT_EQ(Pop.LoginDelay(), 120);
    Pop.FakeClock += 119999;
    EXPECT_THROW(Pop.Connect(), ELoginTooSoon);
    Pop.FakeClock += 1;

    // A server that no longer announces a delay is no longer asked.
    Server.Queue(CheckAskingCapa(Capa("")));
    RunCheck();
    EXPECT_EQ(Pop.LoginDelay(), 0);
    Server.Queue(CheckAskingCapa(""));
    RunCheck();
    ASSERT_TRUE(Server.WaitDone());
    EXPECT_TRUE(Server.Errors().empty());
}

// CAPA's LOGIN-DELAY line, as RFC 2449 section 6.8 writes it.
TEST(Pop3LoginDelayCapability, TakesTheSeconds)
{
    struct Case {
        const char* line;
        bool taken;
        std::int32_t seconds;
    };
    for (const Case& c : {Case{"LOGIN-DELAY 900", true, 900}, Case{"login-delay 60 USER", true, 60},
                          Case{"LOGIN-DELAY  0", true, 0}, Case{"LOGIN-DELAY 2147483647", true, 2147483647},
                          Case{"LOGIN-DELAY 2147483648", false, 0}, Case{"LOGIN-DELAY", false, 0},
                          Case{"LOGIN-DELAY 5m", false, 0}, Case{"LOGIN-DELAYS 5", false, 0},
                          Case{"EXPIRE 60", false, 0}}) {
        std::int32_t seconds = -1;
        EXPECT_EQ(Pop3LoginDelayCapability(c.line, seconds), c.taken) << c.line;
        if (c.taken) {
            EXPECT_EQ(seconds, c.seconds) << c.line;
        }
    }
}
