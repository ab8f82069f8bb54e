// Asked to end while a check waits on a server that never answers ("Shut
// down", SIGTERM, SIGINT, the desktop session's end): the check stops
// waiting at once, as if cancelled, and releases its connection, whatever
// the server does. The POP3 client's own time-out (60 seconds) would end the
// wait otherwise.

#include "main_fixture.h"

#include "Winsock.h"

#include <chrono>
#include <csignal>
#include <functional>

namespace {

using Clock = std::chrono::steady_clock;

struct EndCase {
    const char* name;
    std::function<void()> request;
    bool ends; // the session's end asks the close query alone
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ShutdownDuringACheck : public MainFixture, public testing::WithParamInterface<EndCase> {};

} // namespace

TEST_P(ShutdownDuringACheck, EndsTheWaitAtOnceAndClosesTheConnection)
{
    const EndCase& c = GetParam();
    WriteValidSettings();
    Start();
    RunQueued();
    // The server takes the connection and never sends its greeting.
    Server.Queue(Pop3Script().Silence());
    Clock::time_point asked{};
    WhenReady request([&] { return Server.Accepted() == 1 && Vantrel->Accounts[0]->Pop3->Status() == psLoggingIn; },
                      [&] {
                          asked = Clock::now();
                          c.request();
                      });
    Vantrel->Checkmailnow1Click(nullptr);
    const auto took = Clock::now() - asked;
    ASSERT_NE(asked, Clock::time_point{}) << "the request was never made";
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_FALSE(Vantrel->Checking());
    EXPECT_EQ(platform::OpenSocketCount(), 0);
    EXPECT_TRUE(Server.WaitClientClosed());
    EXPECT_EQ(Vantrel->TrayIcon->Active(), false) << "the tray entry goes first";
    // The loop's end, when the program ends, is the quit message's.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(Application->Terminated(), c.ends);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ShutdownDuringACheck,
    testing::Values(EndCase{"ShutDown", [] { Vantrel->Close1Click(nullptr); }, true},
                    EndCase{"SigTerm", [] { ::raise(SIGTERM); }, true},
                    EndCase{"SigInt", [] { ::raise(SIGINT); }, true},
                    EndCase{"SessionEnd", [] { EXPECT_TRUE(Application->QueryEndSession()); }, false}),
    [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// No check starts once the window is closing: a trigger that comes after
// "Shut down" (a timer tick still queued) connects nothing.
TEST_F(MainFixture, NoCheckStartsAfterShutDown)
{
    WriteValidSettings();
    Start();
    RunQueued();
    Vantrel->Close1Click(nullptr);
    Vantrel->Timer1Timer(nullptr);
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_EQ(Server.Accepted(), 0);
}

// With several accounts, every one's wait ends at the shutdown, each
// releasing its connection; none waits for its server's time-out (60
// seconds, past the test's watchdog).
TEST_F(MainFixture, ShutDownEndsTheWaitsOfEveryAccount)
{
    WriteValidSettings();
    {
        QFile ini(SettingsPath());
        ASSERT_TRUE(ini.open(QIODevice::Append));
        ini.write("[Account 2]\r\nPOP3 Server=127.0.0.1\r\nUser Name=bob\r\nPassword=other\r\n"
                  "[Account 3]\r\nPOP3 Server=127.0.0.1\r\nUser Name=carol\r\nPassword=third\r\n");
    }
    Start();
    RunQueued();
    ASSERT_EQ(Vantrel->Accounts.size(), 3u);
    for (int i = 0; i < 3; ++i)
        Server.Queue(Pop3Script().Silence());
    bool asked = false;
    WhenReady request(
        [&] {
            return Server.Accepted() == 3 && std::all_of(Vantrel->Accounts.begin(), Vantrel->Accounts.end(),
                                                         [](TAccount* a) { return a->Pop3->Status() == psLoggingIn; });
        },
        [&] {
            asked = true;
            Vantrel->Close1Click(nullptr);
        });
    Vantrel->Checkmailnow1Click(nullptr);
    ASSERT_TRUE(asked) << "the three checks were never under way together";
    EXPECT_FALSE(Vantrel->Checking());
    for (TAccount* account : Vantrel->Accounts)
        EXPECT_FALSE(account->Checking());
    EXPECT_EQ(platform::OpenSocketCount(), 0);
    EXPECT_TRUE(Server.WaitDone());
}
