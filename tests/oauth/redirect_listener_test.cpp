// The loopback redirect listener on real sockets: the one matching request
// ends it with the code and gets the page; everything else gets 400 and the
// listener keeps waiting; it is bound to 127.0.0.1 alone and ends at its
// time limit.

#include "oauth/RedirectListener.h"

#include "RunUntil.h"
#include "Watchdog.h"

#include <gtest/gtest.h>

#include <QNetworkInterface>
#include <QTcpSocket>

#include <optional>

namespace {

// What a client saw of one connection: whether it connected, and all the
// listener sent until it closed.
struct TClientSeen {
    bool Connected = false;
    QByteArray Answer;
};

TClientSeen Send(const QHostAddress& address, quint16 port, const QByteArray& request)
{
    TClientSeen seen;
    QTcpSocket socket;
    bool ended = false;
    QObject::connect(&socket, &QTcpSocket::connected, [&] {
        seen.Connected = true;
        socket.write(request);
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { seen.Answer += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { ended = true; });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&] { ended = true; });
    socket.connectToHost(address, port);
    EXPECT_TRUE(RunUntil([&] { return ended; }));
    seen.Answer += socket.readAll();
    return seen;
}

TClientSeen Send(quint16 port, const QByteArray& request)
{
    return Send(QHostAddress(QHostAddress::LocalHost), port, request);
}

QByteArray Get(const QByteArray& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

class RedirectListenerTest : public testing::Test {
protected:
    void SetUp() override
    {
        Listener.OnDone = [this](const TRedirectResult& r) { Result = r; };
    }
    void Listen()
    {
        ASSERT_TRUE(Listener.Listen()) << Listener.ErrorText().toStdString();
        Port = Listener.Port();
    }

    Watchdog Dog{std::chrono::seconds(30)};
    TRedirectListener Listener{"St4te-x_y"};
    std::optional<TRedirectResult> Result;
    quint16 Port = 0;
};

TEST_F(RedirectListenerTest, TheMatchingRequestEndsItWithTheCodeAndThePageAndNothingMoreIsTaken)
{
    Listen();
    EXPECT_EQ(Listener.RedirectUri(), QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(Port)));
    const TClientSeen seen = Send(Port, Get("/?state=St4te-x_y&code=c0de%2Fwith%2Bsigns&scope=mail"));
    EXPECT_TRUE(seen.Answer.startsWith("HTTP/1.1 200 OK\r\n")) << seen.Answer.constData();
    EXPECT_TRUE(seen.Answer.contains("Vantrel is signed in. You can close this tab.")) << seen.Answer.constData();
    ASSERT_TRUE(Result);
    EXPECT_EQ(Result->Outcome, TRedirectOutcome::Code);
    EXPECT_EQ(Result->Code, QStringLiteral("c0de/with+signs"));

    // A second request after the one: refused, or at most answered 400.
    Result.reset();
    EXPECT_FALSE(Listener.IsListening());
    const TClientSeen second = Send(Port, Get("/?state=St4te-x_y&code=other"));
    EXPECT_TRUE(!second.Connected || second.Answer.startsWith("HTTP/1.1 400")) << second.Answer.constData();
    EXPECT_FALSE(Result);
}

TEST_F(RedirectListenerTest, AnyOtherRequestGets400AndTheListenerKeepsWaiting)
{
    Listen();
    struct Case {
        const char* name;
        QByteArray request;
    };
    const Case cases[] = {
        {"wrong state", Get("/?state=St4te-x_z&code=c0de")},
        {"state of another case", Get("/?state=st4te-x_y&code=c0de")},
        {"no state", Get("/?code=c0de")},
        {"empty state", Get("/?state=&code=c0de")},
        {"state twice", Get("/?state=St4te-x_y&state=other&code=c0de")},
        {"code twice", Get("/?state=St4te-x_y&code=a&code=b")},
        {"no code", Get("/?state=St4te-x_y")},
        {"empty code", Get("/?state=St4te-x_y&code=")},
        {"wrong path", Get("/callback?state=St4te-x_y&code=c0de")},
        {"no query", Get("/")},
        {"favicon", Get("/favicon.ico")},
        {"POST", "POST /?state=St4te-x_y&code=c0de HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"},
        {"HEAD", "HEAD /?state=St4te-x_y&code=c0de HTTP/1.1\r\n\r\n"},
        {"absolute form", Get("http://127.0.0.1/?state=St4te-x_y&code=c0de")},
        {"not HTTP", "GET /?state=St4te-x_y&code=c0de SMTP/1.0\r\n\r\n"},
        {"garbage", QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 16)},
        {"oversized line", Get("/?state=St4te-x_y&code=" + QByteArray(TRedirectListener::RequestLineLimit, 'c'))},
        {"oversized line without an end", "GET /?" + QByteArray(TRedirectListener::RequestLineLimit + 10, 'a')},
        // Far more than the bound: answered at the bound, and the answer
        // not lost to a reset for the input left unread.
        {"endless line", "GET /?" + QByteArray(4 * 1024 * 1024, 'a')},
        {"oversized head", "GET /?state=St4te-x_y&code=c0de HTTP/1.1\r\nX: "
                               + QByteArray(TRedirectListener::RequestHeadLimit, 'h')
                               + "\r\n\r\n"},
    };
    for (const Case& c : cases) {
        const TClientSeen seen = Send(Port, c.request);
        EXPECT_TRUE(seen.Connected) << c.name;
        EXPECT_TRUE(seen.Answer.startsWith("HTTP/1.1 400 Bad Request\r\n")) << c.name << ": " << seen.Answer.constData();
        EXPECT_FALSE(seen.Answer.contains("signed in")) << c.name;
        EXPECT_FALSE(Result) << c.name;
        EXPECT_TRUE(Listener.IsListening()) << c.name;
    }
    const TClientSeen seen = Send(Port, Get("/?code=c0de&state=St4te-x_y"));
    EXPECT_TRUE(seen.Answer.startsWith("HTTP/1.1 200 OK\r\n"));
    ASSERT_TRUE(Result);
    EXPECT_EQ(Result->Code, QStringLiteral("c0de"));
}

TEST_F(RedirectListenerTest, AnErrorWithOurStateEndsItWithThatError)
{
    Listen();
    // An error with another state is not ours to act on.
    EXPECT_TRUE(Send(Port, Get("/?error=access_denied&state=forged")).Answer.startsWith("HTTP/1.1 400"));
    EXPECT_FALSE(Result);
    const TClientSeen seen = Send(Port, Get("/?error=access_denied&error_description=The%20user%20said%20no&state=St4te-x_y"));
    EXPECT_TRUE(seen.Answer.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_FALSE(seen.Answer.contains("Vantrel is signed in"));
    ASSERT_TRUE(Result);
    EXPECT_EQ(Result->Outcome, TRedirectOutcome::Error);
    EXPECT_EQ(Result->Error, QStringLiteral("access_denied"));
    EXPECT_EQ(Result->ErrorDescription, QStringLiteral("The user said no"));
    EXPECT_FALSE(Listener.IsListening());
}

TEST_F(RedirectListenerTest, AClientThatSendsNothingHoldsNothing)
{
    Listener.SetConnectionTimeLimit(std::chrono::milliseconds(200));
    Listen();
    QTcpSocket silent;
    bool silentEnded = false;
    QObject::connect(&silent, &QTcpSocket::disconnected, [&] { silentEnded = true; });
    silent.connectToHost(QHostAddress(QHostAddress::LocalHost), Port);
    silent.write("GET /?state=St4te-x_y&code=half"); // a head that never ends
    // It is dropped at its own time limit while the listener waits on.
    ASSERT_TRUE(RunUntil([&] { return silentEnded; }));
    EXPECT_TRUE(Listener.IsListening());
    EXPECT_FALSE(Result);
    EXPECT_TRUE(Send(Port, Get("/?code=c0de&state=St4te-x_y")).Answer.startsWith("HTTP/1.1 200 OK\r\n"));
    ASSERT_TRUE(Result);
}

TEST_F(RedirectListenerTest, ItIsBoundTo127_0_0_1Alone)
{
    Listen();
    EXPECT_EQ(Listener.Address(), QHostAddress(QStringLiteral("127.0.0.1")));
    // Another loopback address of 127.0.0.0/8 does not reach it.
    EXPECT_FALSE(Send(QHostAddress(QStringLiteral("127.0.0.2")), Port, Get("/")).Connected);
    EXPECT_FALSE(Send(QHostAddress(QHostAddress::LocalHostIPv6), Port, Get("/")).Connected);
    // Nor does an address of the machine's other interfaces (the kernel
    // delivers these locally; nothing leaves the machine).
    int others = 0;
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.isLoopback() || address.isLinkLocal())
            continue;
        ++others;
        EXPECT_FALSE(Send(address, Port, Get("/?state=St4te-x_y&code=c0de")).Connected) << address.toString().toStdString();
    }
    EXPECT_FALSE(Result);
    if (others == 0)
        GTEST_SKIP() << "the machine has no address but loopback";
}

TEST_F(RedirectListenerTest, TheTimeLimitEndsIt)
{
    Listener.SetTimeLimit(std::chrono::milliseconds(300));
    Listen();
    ASSERT_TRUE(RunUntil([&] { return Result.has_value(); }));
    EXPECT_EQ(Result->Outcome, TRedirectOutcome::TimedOut);
    EXPECT_FALSE(Listener.IsListening());
    EXPECT_FALSE(Send(Port, Get("/?code=c0de&state=St4te-x_y")).Answer.startsWith("HTTP/1.1 200"));
}

} // namespace
