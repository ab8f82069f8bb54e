// The connection under the protocol: host and service lookups, the TCP
// connect and its wait, Cancel and the countdown there, the start-up and
// clean-up counts, and notifications that do not belong to the wait.

#include "pop3_fixture.h"

#include "LoopbackListener.h"

#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// A loopback listener whose accept queue is full, so that a further
// connection attempt stays pending: its SYN is dropped, never answered. On
// 127.0.0.1 or ::1, on a port of its own or on the port given.
class FullListener {
public:
    explicit FullListener(int family = AF_INET, std::uint16_t port = 0)
    {
        sockaddr_storage address{};
        socklen_t length = 0;
        FListen = ListenOnLoopbackOf(family, port, 0, address, length, FPort);
        EXPECT_GE(FListen, 0) << std::strerror(errno);
        FFiller = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::connect(FFiller, reinterpret_cast<sockaddr*>(&address), length), 0);
    }
    ~FullListener()
    {
        ::close(FFiller);
        ::close(FListen);
    }
    std::uint16_t Port() const { return FPort; }

private:
    int FListen = -1;
    int FFiller = -1;
    std::uint16_t FPort = 0;
};

} // namespace

TEST_F(Pop3Fixture, ADottedAddressMakesNoLookup)
{
    Pop.Server = QStringLiteral("127.0.0.1");
    Pop.Connect();
    EXPECT_EQ(Resolver->HostLookups(), 0);
    EXPECT_EQ(Pop.Address(), htonl(INADDR_LOOPBACK));
    EXPECT_TRUE(Pop.AddressText().isEmpty());
    EXPECT_EQ(Pop.Port(), Server.Port());
    Pop.Disconnect();
}

TEST_F(Pop3Fixture, AHostNameIsReachedOnItsFirstAddress)
{
    Resolver->SetHost(QStringLiteral("multi.example.test"),
                      {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")});
    Pop.Server = QStringLiteral("multi.example.test");
    Server.Queue(Pop3Script::Check("alice", "secret", "+OK 1 1\r\n"));
    RunCheck();
    EXPECT_EQ(Resolver->HostLookups(), 1);
    EXPECT_EQ(Pop.AddressText(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Pop.MessageCount(), 1);
}

struct LookupFailure {
    const char* name;
    std::function<void(platform::ScriptedResolver&)> script;
    const char* server;
    const char* message;
};

void PrintTo(const LookupFailure& c, std::ostream* os) { *os << c.name; }

class MailBaseLookup : public Pop3Fixture, public testing::WithParamInterface<LookupFailure> {};

TEST_P(MailBaseLookup, HostLookupFailsWithItsError)
{
    GetParam().script(*Resolver);
    Pop.Server = QString::fromUtf8(GetParam().server);
    try {
        Pop.Connect();
        FAIL() << "Connect succeeded";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message().toStdString(), GetParam().message);
    }
    EXPECT_EQ(Pop.Status(), psConnecting);
    EXPECT_EQ(Resolver->ServiceLookups(), 0);
    EXPECT_FALSE(Pop.CountdownArmed());
}

INSTANTIATE_TEST_SUITE_P(
    Table, MailBaseLookup,
    testing::Values(
        LookupFailure{"UnknownName", [](platform::ScriptedResolver&) {}, "nowhere.example.test",
                      "Winsock Error No. 11001"},
        LookupFailure{"TryAgain", [](auto& r) { r.SetHostError(QStringLiteral("flaky.test"), platform::WSATRY_AGAIN); },
                      "flaky.test", "Winsock Error No. 11002"},
        // A name whose answer holds no IPv4 address cannot be reached.
        LookupFailure{"NoIPv4Address", [](auto& r) { r.SetHost(QStringLiteral("v6only.test"), {}); }, "v6only.test",
                      "Winsock Error No. 11004"},
        // 255.255.255.255 is no dotted address to the parser, so it is
        // looked up; an answer of it does not parse either.
        LookupFailure{"BroadcastAnswer",
                      [](auto& r) { r.SetHost(QStringLiteral("255.255.255.255"), {QStringLiteral("255.255.255.255")}); },
                      "255.255.255.255", "Error resolving remote host"},
        LookupFailure{"EmptyServer", [](platform::ScriptedResolver&) {}, "", "Winsock Error No. 11001"}),
    [](const testing::TestParamInfo<LookupFailure>& info) { return std::string(info.param.name); });

TEST_F(Pop3Fixture, AnEmptyServiceNameFailsAfterTheHostIsResolved)
{
    Pop.FServiceName.clear();
    try {
        Pop.Connect();
        FAIL() << "Connect succeeded";
    } catch (const EMailError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Service name is not specified"));
    }
    EXPECT_EQ(Resolver->HostLookups(), 1);
    EXPECT_EQ(Pop.AddressText(), QStringLiteral("127.0.0.1"));
}

struct ServiceCase {
    const char* name;
    std::function<void(platform::ScriptedResolver&)> script;
    std::int32_t timeOut;
    bool timedOut;
};

void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.name; }

class MailBaseService : public Pop3Fixture, public testing::WithParamInterface<ServiceCase> {};

TEST_P(MailBaseService, FallsBackToTheDefaultPortQuietly)
{
    GetParam().script(*Resolver);
    Pop.TimeOut = GetParam().timeOut;
    Pop.Server = QStringLiteral("127.0.0.1");
    Pop.Connect();
    EXPECT_EQ(Pop.Port(), 110);
    EXPECT_EQ(Pop.FTimedOut, GetParam().timedOut);
    EXPECT_NE(Pop.Socket(), platform::INVALID_SOCKET);
    Pop.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(
    Table, MailBaseService,
    testing::Values(
        ServiceCase{"UnknownService", [](auto& r) { r.SetServiceError(QStringLiteral("pop3"), platform::WSANO_DATA); },
                    60, false},
        ServiceCase{"SilentLookup", [](auto& r) { r.SetServiceSilent(QStringLiteral("pop3")); }, 1, true}),
    [](const testing::TestParamInfo<ServiceCase>& info) { return std::string(info.param.name); });

TEST_F(Pop3Fixture, CancelDuringTheHostLookupRaises)
{
    Resolver->SetHostSilent(QStringLiteral("mail.example.test"));
    WhenReady cancel([&] { return Pop.FAsyncHandle != 0; }, [&] { Pop.Cancel(); });
    EXPECT_THROW(Pop.Connect(), ECanceledError);
    EXPECT_EQ(Resolver->Aborts(), 1);
    EXPECT_EQ(Pop.FAsyncHandle, 0u);
    EXPECT_EQ(Pop.Status(), psCanceled);
}

TEST_F(Pop3Fixture, CancelDuringTheServiceLookupRaises)
{
    Resolver->SetServiceSilent(QStringLiteral("pop3"));
    WhenReady cancel([&] { return Resolver->ServiceLookups() == 1; }, [&] { Pop.Cancel(); });
    EXPECT_THROW(Pop.Connect(), ECanceledError);
    EXPECT_EQ(Pop.Socket(), platform::INVALID_SOCKET);
}

TEST_F(Pop3Fixture, CancelAfterAFailedServiceAnswerGivesTheDefaultPort)
{
    Resolver->SetServiceError(QStringLiteral("pop3"), platform::WSANO_DATA);
    Pop.Server = QStringLiteral("127.0.0.1");
    // Cancel right after the error answer is handled, before the wait looks
    // at its flags: the hook hands the answer to the window itself and
    // cancels at once.
    platform::SetMessageHook([&](platform::TMsg& m, bool& handled) {
        if (m.hwnd == Pop.WindowHandle() && m.message == WM_ASYNC_SERVICE) {
            platform::SendMessage(m.hwnd, m.message, m.wParam, m.lParam);
            Pop.Cancel();
            handled = true;
        }
    });
    struct Unhook {
        ~Unhook() { platform::SetMessageHook(nullptr); }
    } unhook;
    Pop.Connect();
    EXPECT_TRUE(Pop.FCanceled);
    EXPECT_EQ(Pop.Port(), 110);
    Pop.Disconnect();
}

// With one address, or with several that all refuse (the last refusal is
// the error); the first attempt's socket stays, as a failed connection
// leaves it, and no other.
TEST_F(Pop3Fixture, ARefusedConnectionEndsTheWaitAtOnce)
{
    Resolver->SetService(QStringLiteral("pop3"), RefusingPort());
    Resolver->SetHost(QStringLiteral("dual.test"), {QStringLiteral("::1"), QStringLiteral("127.0.0.1")});
    for (const char* server : {"mail.example.test", "dual.test"}) {
        Pop.Server = QString::fromLatin1(server);
        Pop.Connect();
        try {
            Pop.Login();
            ADD_FAILURE() << "Login succeeded";
        } catch (const ESocketError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Winsock Error No. 10061")) << server;
        }
        EXPECT_EQ(Pop.Ticks, 0);
        EXPECT_EQ(Pop.AttemptDelays, 0);
        EXPECT_EQ(Pop.Status(), psConnecting);
        EXPECT_FALSE(Pop.CountdownArmed());
        EXPECT_EQ(platform::OpenSocketCount(), 1);
        Pop.Disconnect();
        EXPECT_EQ(platform::OpenSocketCount(), 0);
    }
}

TEST_F(Pop3Fixture, ConnectionWaitEndsByTheCountdownOrByCancel)
{
    FullListener full;
    Resolver->SetService(QStringLiteral("pop3"), full.Port());

    Pop.TimeOut = 1;
    Pop.Connect();
    EXPECT_THROW(Pop.Login(), ETimedOutError);
    EXPECT_EQ(Pop.Ticks, 1);
    EXPECT_EQ(Pop.Status(), psConnecting);

    Pop.TimeOut = 60;
    Pop.Connect();
    // An event of another socket must not end the wait.
    WhenReady stray([&] { return Pop.Socket() != platform::INVALID_SOCKET; },
                    [&] {
                        platform::PostMessage(Pop.WindowHandle(), WM_ASYNC_SELECT, Pop.Socket() + 1000,
                                              platform::MakeLParam(platform::FD_CONNECT, 0));
                        QTimer::singleShot(0, [&] { Pop.Cancel(); });
                    });
    EXPECT_THROW(Pop.Login(), ECanceledError);
    EXPECT_EQ(Pop.Status(), psCanceled);
    EXPECT_FALSE(Pop.CountdownArmed());
    Pop.Disconnect();
}

TEST_F(Pop3Fixture, ALateAnswerOfACancelledLookupIsIgnored)
{
    Resolver->SetHost(QStringLiteral("slow.example.test"), {QStringLiteral("127.0.0.9")});
    Resolver->Hold(true);
    Pop.TimeOut = 1;
    Pop.Server = QStringLiteral("slow.example.test");
    platform::HANDLE first = 0;
    WhenReady seen([&] { return Pop.FAsyncHandle != 0; }, [&] { first = Pop.FAsyncHandle; });
    EXPECT_THROW(Pop.Connect(), ETimedOutError);
    ASSERT_NE(first, 0u);

    // The second lookup waits; the first one's answer comes now, both as
    // the resolver sends it and as a message carrying the old handle.
    Pop.TimeOut = 60;
    Pop.Server = QStringLiteral("mail.example.test");
    WhenReady late([&] { return Pop.FAsyncHandle != 0; },
                   [&] {
                       platform::PostMessage(Pop.WindowHandle(), WM_ASYNC_HOST, first, 0);
                       Resolver->Hold(false);
                       Resolver->ReleaseHeld();
                   });
    Pop.Connect();
    EXPECT_EQ(Pop.AddressText(), QStringLiteral("127.0.0.1"));
    Pop.Disconnect();
}

TEST_F(Pop3Fixture, StartupsAreUndoneWhenTheComponentGoes)
{
    const int base = platform::WinsockStartupCount();
    const int descriptors = OpenDescriptors();
    {
        TestPOP3 pop;
        pop.Server = QStringLiteral("127.0.0.1");
        for (int i = 1; i <= 3; ++i) {
            pop.Connect();
            EXPECT_EQ(platform::WinsockStartupCount(), base + i);
        }
        // A failed Connect that got past the start-up counts too.
        pop.Server = QStringLiteral("nowhere.example.test");
        EXPECT_THROW(pop.Connect(), ESocketError);
        EXPECT_EQ(platform::WinsockStartupCount(), base + 4);
        // The socket of the third Connect is still open...
        EXPECT_NE(pop.Socket(), platform::INVALID_SOCKET);
    }
    // ...and the last clean-up released it.
    EXPECT_EQ(platform::WinsockStartupCount(), base);
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(Pop3Fixture, DisconnectWithoutASocketReturnsSocketError)
{
    EXPECT_EQ(Pop.Disconnect(), platform::SOCKET_ERROR);
    Pop.Server = QStringLiteral("127.0.0.1");
    Pop.Connect();
    EXPECT_EQ(Pop.Disconnect(), 0);
    EXPECT_EQ(Pop.Disconnect(), platform::SOCKET_ERROR);
}

TEST_F(Pop3Fixture, OtherMessagesGetTheDefaultHandling)
{
    EXPECT_EQ(platform::SendMessage(Pop.WindowHandle(), platform::WM_USER + 40, 1, 2), 0);
}

// ---- Every address of the server ----

// The numeric texts of the addresses, in the order they are tried.
std::vector<std::string> TriedOrder(const TPOP3& pop)
{
    std::vector<std::string> texts;
    for (const platform::SOCKADDR_INET& a : pop.Addresses())
        texts.push_back((a.si_family == AF_INET ? platform::InetNtop(AF_INET, &a.Ipv4.sin_addr)
                                                : platform::InetNtop(AF_INET6, a.Ipv6.sin6_addr))
                            .toStdString());
    return texts;
}

TEST_F(Pop3Fixture, TheFamiliesTakeTurnsInTheResolversOrder)
{
    Resolver->SetHost(QStringLiteral("many.test"),
                      {QStringLiteral("2001:db8::1"), QStringLiteral("2001:db8::2"), QStringLiteral("2001:db8::3"),
                       QStringLiteral("192.0.2.1"), QStringLiteral("192.0.2.2")});
    Pop.Server = QStringLiteral("many.test");
    Pop.Connect();
    EXPECT_EQ(TriedOrder(Pop), (std::vector<std::string>{"2001:db8::1", "192.0.2.1", "2001:db8::2", "192.0.2.2",
                                                          "2001:db8::3"}));
    EXPECT_EQ(Pop.AddressText(), QStringLiteral("2001:db8::1"));
    EXPECT_EQ(Pop.Address(), 0u);
    Pop.Disconnect();

    Resolver->SetHost(QStringLiteral("many.test"), {QStringLiteral("192.0.2.7"), QStringLiteral("2001:db8::7")});
    Pop.Connect();
    EXPECT_EQ(TriedOrder(Pop), (std::vector<std::string>{"192.0.2.7", "2001:db8::7"}));
    EXPECT_EQ(Pop.AddressText(), QStringLiteral("192.0.2.7"));
    Pop.Disconnect();
}

TEST_F(Pop3Fixture, AnIpv6LiteralMakesNoLookup)
{
    for (const char* literal : {"::1", "0:0:0:0:0:0:0:1"}) {
        Pop.Server = QString::fromLatin1(literal);
        Pop.Connect();
        EXPECT_EQ(TriedOrder(Pop), std::vector<std::string>{"::1"}) << literal;
        Pop.Disconnect();
    }
    EXPECT_EQ(Resolver->HostLookups(), 0);
    // With brackets it is no address but a name, and no resolver knows it.
    Pop.Server = QStringLiteral("[::1]");
    EXPECT_THROW(Pop.Connect(), ESocketError);
    EXPECT_EQ(Resolver->HostLookups(), 1);
}

// A name with several addresses where the first ones fail, by silence or
// by refusal: the check goes through on the address that answers, at once
// after a refusal and after the attempt delay after silence, long before the
// countdown's first tick. Nothing is left open afterwards.
struct AttemptCase {
    const char* name;
    std::vector<const char*> addresses;
    bool silentIpv6;    // a full listener on [::1] at the server's port
    int attemptDelays;  // how often the next address waited for the delay
};

void PrintTo(const AttemptCase& c, std::ostream* os) { *os << c.name; }

class MailBaseAttempts : public Pop3Fixture, public testing::WithParamInterface<AttemptCase> {};

TEST_P(MailBaseAttempts, TheCheckGoesThroughOnTheAddressThatAnswers)
{
    const AttemptCase& c = GetParam();
    std::optional<FullListener> silent;
    if (c.silentIpv6)
        silent.emplace(AF_INET6, Server.Port());
    const int descriptors = OpenDescriptors();
    std::vector<QString> addresses;
    for (const char* a : c.addresses)
        addresses.push_back(QString::fromLatin1(a));
    Resolver->SetHost(QStringLiteral("dual.test"), addresses);
    Pop.Server = QStringLiteral("dual.test");
    Server.Queue(Pop3Script::Check("alice", "secret", "+OK 2 20\r\n"));
    const auto start = std::chrono::steady_clock::now();
    RunCheck();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(Pop.MessageCount(), 2);
    EXPECT_EQ(Pop.AttemptDelays, c.attemptDelays);
    // A deadline, not a measurement: the connection never waits for the
    // countdown (benchmarks time it).
    EXPECT_EQ(Pop.Ticks, 0);
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_EQ(platform::OpenSocketCount(), 0);
    EXPECT_TRUE(Server.WaitDone());
    EXPECT_EQ(Server.Accepted(), 1);
    ASSERT_TRUE(Server.WaitSocketsClosed());
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MailBaseAttempts,
    testing::Values(AttemptCase{"SilentIpv6ThenIpv4", {"::1", "127.0.0.1"}, true, 1},
                    AttemptCase{"RefusingIpv6ThenIpv4", {"::1", "127.0.0.1"}, false, 0},
                    AttemptCase{"RefusingIpv4ThenIpv4", {"127.0.0.2", "127.0.0.1"}, false, 0},
                    // Refused, then silent, then the one that answers.
                    AttemptCase{"RefusingThenSilentThenAnswering", {"127.0.0.2", "::1", "127.0.0.1"}, true, 1},
                    AttemptCase{"OneAddressThatAnswers", {"127.0.0.1"}, false, 0}),
    [](const testing::TestParamInfo<AttemptCase>& info) { return std::string(info.param.name); });

// Addresses that never answer: the countdown ends the whole wait, and so
// does Cancel; every attempt is closed with it.
TEST_F(Pop3Fixture, TheCountdownAndCancelEndEveryAttempt)
{
    FullListener silent4;
    FullListener silent6(AF_INET6, silent4.Port());
    const int descriptors = OpenDescriptors();
    Resolver->SetService(QStringLiteral("pop3"), silent4.Port());
    Resolver->SetHost(QStringLiteral("dual.test"), {QStringLiteral("::1"), QStringLiteral("127.0.0.1")});
    Pop.Server = QStringLiteral("dual.test");

    Pop.TimeOut = 1;
    Pop.Connect();
    EXPECT_THROW(Pop.Login(), ETimedOutError);
    EXPECT_EQ(Pop.Ticks, 1);
    EXPECT_EQ(Pop.AttemptDelays, 1);
    EXPECT_FALSE(Pop.CountdownArmed());
    EXPECT_EQ(platform::OpenSocketCount(), 1);
    Pop.Disconnect();
    EXPECT_EQ(OpenDescriptors(), descriptors);

    Pop.TimeOut = 60;
    Pop.Connect();
    // Cancel once both attempts are under way.
    WhenReady cancel([&] { return Pop.AttemptDelays == 2; }, [&] { Pop.Cancel(); });
    EXPECT_THROW(Pop.Login(), ECanceledError);
    EXPECT_EQ(Pop.Status(), psCanceled);
    EXPECT_FALSE(Pop.CountdownArmed());
    EXPECT_EQ(platform::OpenSocketCount(), 1);
    Pop.Disconnect();
    EXPECT_EQ(OpenDescriptors(), descriptors);
}
