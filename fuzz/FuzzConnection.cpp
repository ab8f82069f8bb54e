#include "FuzzConnection.h"

#include "ResolverScripted.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::perror(what);
    std::abort();
}

} // namespace

void FuzzInitApplication(int* argc, char*** argv)
{
    // Lives as long as the process; libFuzzer never returns to main.
    static QCoreApplication app(*argc, *argv);
}

FuzzConnection& FuzzConnection::Instance()
{
    static FuzzConnection connection;
    return connection;
}

FuzzConnection::FuzzConnection()
{
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FListen, 4) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        fail("fuzz listener");
    FPort = ntohs(a.sin_port);

    auto resolver = std::make_unique<platform::ScriptedResolver>();
    resolver->SetService(QStringLiteral("pop3"), FPort);
    platform::InstallResolver(std::move(resolver));

    FClient.Server = QStringLiteral("127.0.0.1");
    // Every input ends with the peer's FIN, so no wait of a correct client
    // runs out; a wait that does shows as a slow input.
    FClient.TimeOut = 5;
    FWriter.setInterval(0);
    QObject::connect(&FWriter, &QTimer::timeout, [this] { WriteNext(); });
}

void FuzzConnection::Open()
{
    FClient.Disconnect();
    try {
        FClient.Connect();
        FClient.Reset();
        // What Login does before it reads the greeting; the targets read
        // the replies themselves.
        FClient.OpenConnection();
    } catch (const Exception& e) {
        std::fprintf(stderr, "fuzz: cannot connect: %s\n", e.what());
        std::abort();
    }
    FPeer = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (FPeer < 0)
        fail("accept");
}

void FuzzConnection::Feed(const std::string& bytes, std::size_t chunk)
{
    FPending = bytes;
    FChunk = chunk == 0 ? bytes.size() : chunk;
    WriteNext();
    if (!FPending.empty())
        FWriter.start();
}

void FuzzConnection::WriteNext()
{
    const std::size_t n = std::min(FChunk, FPending.size());
    // The client may have closed already (a reply it refused): no SIGPIPE,
    // and what is left is not needed.
    if (n > 0 && ::send(FPeer, FPending.data(), n, MSG_NOSIGNAL) < 0) {
        FPending.clear();
    } else {
        FPending.erase(0, n);
    }
    if (FPending.empty()) {
        FWriter.stop();
        ::shutdown(FPeer, SHUT_WR);
    }
}

void FuzzConnection::Close()
{
    FWriter.stop();
    FPending.clear();
    FClient.Disconnect();
    if (FPeer >= 0) {
        linger reset{1, 0};
        ::setsockopt(FPeer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(FPeer);
        FPeer = -1;
    }
}
