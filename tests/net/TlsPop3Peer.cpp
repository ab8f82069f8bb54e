#include "TlsPop3Peer.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <limits>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Between two bytes that must reach the client apart.
constexpr auto BytePause = 1ms;

std::string openSslError()
{
    const unsigned long e = ERR_peek_last_error();
    char text[256] = "no OpenSSL error";
    if (e != 0)
        ERR_error_string_n(e, text, sizeof text);
    ERR_clear_error();
    return text;
}

} // namespace

// ---- TlsPop3Script ----

TlsPop3Script& TlsPop3Script::Send(std::string bytes)
{
    FSteps.push_back({Kind::Send, std::move(bytes)});
    return *this;
}

TlsPop3Script& TlsPop3Script::SendPerByte(std::string bytes)
{
    FSteps.push_back({Kind::Send, std::move(bytes), true});
    return *this;
}

TlsPop3Script& TlsPop3Script::Expect(std::string line)
{
    FSteps.push_back({Kind::Expect, std::move(line)});
    return *this;
}

TlsPop3Script& TlsPop3Script::AcceptTls()
{
    FSteps.push_back({Kind::AcceptTls, {}});
    return *this;
}

TlsPop3Script& TlsPop3Script::ForgetSessions()
{
    FSteps.push_back({Kind::ForgetSessions, {}});
    return *this;
}

TlsPop3Script& TlsPop3Script::CloseNotify()
{
    FSteps.push_back({Kind::CloseNotify, {}});
    return *this;
}

TlsPop3Script& TlsPop3Script::Close()
{
    FSteps.push_back({Kind::Close, {}});
    return *this;
}

TlsPop3Script& TlsPop3Script::Silence()
{
    FSteps.push_back({Kind::Silence, {}});
    return *this;
}

TlsPop3Script TlsPop3Script::Check(bool implicitTls, const std::string& user, const std::string& pass,
                                   const std::string& statReply)
{
    TlsPop3Script s;
    if (implicitTls)
        s.AcceptTls().Send("+OK POP3 server ready\r\n");
    else
        s.Send("+OK POP3 server ready\r\n").Expect("STLS").Send("+OK Begin TLS negotiation\r\n").AcceptTls();
    s.Expect("USER " + user).Send("+OK\r\n")
        .Expect("PASS " + pass).Send("+OK\r\n")
        .Expect("STAT").Send(statReply + "\r\n")
        .Expect("QUIT").Send("+OK bye\r\n")
        .CloseNotify();
    return s;
}

// ---- TlsPop3Peer ----

struct TlsPop3Peer::Connection {
    TlsPop3Peer* peer = nullptr;
    int fd = -1;
    bool trickle = false;
    SSL* ssl = nullptr;
    bool tlsBegun = false;
    std::string input;  // decrypted bytes after the last line taken

    // Reads from the socket; once TLS has begun, what comes is kept raw.
    ssize_t ReceiveRaw(char* out, std::size_t size) const
    {
        ssize_t n = 0;
        do
            n = ::recv(fd, out, size, 0);
        while (n < 0 && errno == EINTR);
        if (n > 0 && tlsBegun) {
            std::lock_guard lock(peer->FMutex);
            peer->FSinceTls.append(out, static_cast<std::size_t>(n));
        }
        return n;
    }

    // Plain bytes onto the wire, all of them; false when the client is gone.
    bool SendRaw(const char* data, std::size_t size) const
    {
        while (size > 0) {
            const std::size_t chunk = trickle ? 1 : size;
            const ssize_t n = ::send(fd, data, chunk, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<std::size_t>(n);
            if (trickle && size > 0)
                std::this_thread::sleep_for(BytePause);
        }
        return true;
    }
};

namespace {

// A blocking BIO over the connection's socket that never raises SIGPIPE and
// trickles when the connection asks for it.
struct PeerBio {
    static TlsPop3Peer::Connection* Of(BIO* b) { return static_cast<TlsPop3Peer::Connection*>(BIO_get_data(b)); }
    static int Write(BIO* b, const char* data, int len)
    {
        BIO_clear_retry_flags(b);
        return Of(b)->SendRaw(data, static_cast<std::size_t>(len)) ? len : -1;
    }
    static int Read(BIO* b, char* out, int len)
    {
        BIO_clear_retry_flags(b);
        const ssize_t n = Of(b)->ReceiveRaw(out, static_cast<std::size_t>(len));
        return n < 0 ? -1 : static_cast<int>(n);
    }
    static long Ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }
    static int Create(BIO* b)
    {
        BIO_set_init(b, 1);
        return 1;
    }
    static BIO_METHOD* Method()
    {
        static BIO_METHOD* method = [] {
            BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "test peer socket");
            BIO_meth_set_write(m, Write);
            BIO_meth_set_read(m, Read);
            BIO_meth_set_ctrl(m, Ctrl);
            BIO_meth_set_create(m, Create);
            return m;
        }();
        return method;
    }
};

} // namespace

TlsPop3Peer::TlsPop3Peer(Options options) : FOptions(std::move(options))
{
    FContext = SSL_CTX_new(TLS_server_method());
    if (!FContext || SSL_CTX_use_certificate(FContext, FOptions.Certificate.Cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(FContext, FOptions.Certificate.Key.get()) != 1)
        throw std::runtime_error("TLS peer: " + openSslError());
    if (FOptions.MinVersion != 0 && FOptions.MinVersion < TLS1_2_VERSION) {
        // Protocol versions below TLS 1.2 need the lowest security level.
        SSL_CTX_set_security_level(FContext, 0);
        SSL_CTX_set_cipher_list(FContext, "DEFAULT:@SECLEVEL=0");
    }
    if (FOptions.MinVersion != 0)
        SSL_CTX_set_min_proto_version(FContext, FOptions.MinVersion);
    if (FOptions.MaxVersion != 0)
        SSL_CTX_set_max_proto_version(FContext, FOptions.MaxVersion);
    // What the ClientHello offers for resumption, seen before OpenSSL
    // decides on it.
    SSL_CTX_set_client_hello_cb(FContext, +[](SSL* ssl, int*, void* arg) {
        auto* self = static_cast<TlsPop3Peer*>(arg);
        const unsigned char* data = nullptr;
        std::size_t length = 0;
        bool offered = SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_psk, &data, &length) == 1;
        if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_session_ticket, &data, &length) == 1 && length > 0)
            offered = true;
        // A TLS 1.3 client sends a session id of its own for compatibility
        // (RFC 8446 section 4.1.2); only without supported_versions does
        // one stand for a TLS 1.2 session.
        if (SSL_client_hello_get0_session_id(ssl, &data) > 0 &&
            SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_versions, &data, &length) != 1)
            offered = true;
        std::lock_guard lock(self->FMutex);
        self->FOffered.push_back(offered);
        return SSL_CLIENT_HELLO_SUCCESS;
    }, this);
    SSL_CTX_set_tlsext_servername_arg(FContext, this);
    SSL_CTX_set_tlsext_servername_callback(FContext, +[](SSL* ssl, int*, void* arg) {
        auto* self = static_cast<TlsPop3Peer*>(arg);
        const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        std::lock_guard lock(self->FMutex);
        self->FServerName = name ? name : "";
        return SSL_TLSEXT_ERR_OK;
    });

    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FListen, 8) != 0 || ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::system_error(errno, std::generic_category(), "TLS peer: listen on 127.0.0.1:0");
    FPort = ntohs(address.sin_port);
    FThread = std::thread(&TlsPop3Peer::Run, this);
}

TlsPop3Peer::~TlsPop3Peer()
{
    {
        std::lock_guard lock(FMutex);
        FStopping = true;
        // Ends a blocking accept, recv or send on the thread at once.
        ::shutdown(FListen, SHUT_RDWR);
        if (FCurrent >= 0)
            ::shutdown(FCurrent, SHUT_RDWR);
    }
    FThread.join();
    ::close(FListen);
    SSL_CTX_free(FContext);
}

void TlsPop3Peer::Queue(TlsPop3Script script)
{
    std::lock_guard lock(FMutex);
    FPending.push_back(std::move(script));
}

bool TlsPop3Peer::WaitOver(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, timeout, [this] { return FPending.empty() && FOpen == 0; });
}

bool TlsPop3Peer::AllCompleted() const
{
    std::lock_guard lock(FMutex);
    return FAllCompleted;
}

std::vector<std::string> TlsPop3Peer::ClientLines() const
{
    std::lock_guard lock(FMutex);
    return FLines;
}

std::vector<std::string> TlsPop3Peer::Errors() const
{
    std::lock_guard lock(FMutex);
    return FErrors;
}

std::string TlsPop3Peer::ServerName() const
{
    std::lock_guard lock(FMutex);
    return FServerName;
}

std::vector<bool> TlsPop3Peer::Offered() const
{
    std::lock_guard lock(FMutex);
    return FOffered;
}

std::vector<bool> TlsPop3Peer::Resumed() const
{
    std::lock_guard lock(FMutex);
    return FResumed;
}

std::string TlsPop3Peer::SilentBytes() const
{
    std::lock_guard lock(FMutex);
    return FSilent;
}

std::string TlsPop3Peer::ClientBytesSinceTls() const
{
    std::lock_guard lock(FMutex);
    return FSinceTls;
}

void TlsPop3Peer::AddError(const std::string& text)
{
    std::lock_guard lock(FMutex);
    FErrors.push_back(text);
}

void TlsPop3Peer::Run()
{
    for (;;) {
        const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            return; // shut down by the destructor
        }
        TlsPop3Script script;
        bool scripted = false;
        {
            std::lock_guard lock(FMutex);
            if (FStopping) {
                ::close(fd);
                return;
            }
            FCurrent = fd;
            if (!FPending.empty()) {
                script = std::move(FPending.front());
                FPending.pop_front();
                scripted = true;
                ++FOpen;
            }
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Connection c;
        c.peer = this;
        c.fd = fd;
        c.trickle = FOptions.Trickle;
        bool completed = false;
        if (scripted)
            completed = Serve(c, script);
        else
            AddError("a connection without a script");
        SSL_free(c.ssl);
        {
            std::lock_guard lock(FMutex);
            FCurrent = -1;
            if (scripted) {
                --FOpen;
                FAllCompleted = FAllCompleted && completed;
            }
            FChanged.notify_all();
        }
        ::close(fd);
    }
}

bool TlsPop3Peer::Serve(Connection& c, const TlsPop3Script& script)
{
    for (const TlsPop3Script::Step& step : script.FSteps) {
        switch (step.kind) {
        case TlsPop3Script::Kind::Send:
            if (!Write(c, step.bytes, step.perByte)) {
                AddError("cannot send \"" + step.bytes + "\": the client has gone");
                return false;
            }
            break;
        case TlsPop3Script::Kind::Expect: {
            std::string line;
            if (!ReadLine(c, line)) {
                AddError("the client closed; expected \"" + step.bytes + "\"");
                return false;
            }
            const bool crlf = !line.empty() && line.back() == '\r';
            if (crlf)
                line.pop_back();
            {
                std::lock_guard lock(FMutex);
                FLines.push_back((c.ssl ? "tls: " : "plain: ") + line);
            }
            if (!crlf || line != step.bytes) {
                AddError("expected \"" + step.bytes + "\", got \"" + line + "\"" + (crlf ? "" : " without CR"));
                ::shutdown(c.fd, SHUT_WR);
                ReadToEnd(c, false);
                return false;
            }
            break;
        }
        case TlsPop3Script::Kind::AcceptTls: {
            {
                std::lock_guard lock(FMutex);
                FServerName.clear();
            }
            c.tlsBegun = true;
            c.ssl = SSL_new(FContext);
            BIO* bio = BIO_new(PeerBio::Method());
            BIO_set_data(bio, &c);
            SSL_set_bio(c.ssl, bio, bio);
            if (SSL_accept(c.ssl) != 1) {
                AddError("TLS handshake failed: " + openSslError());
                SSL_free(c.ssl);
                c.ssl = nullptr;
                ReadToEnd(c, false);
                return false;
            }
            {
                std::lock_guard lock(FMutex);
                FResumed.push_back(SSL_session_reused(c.ssl) == 1);
            }
            break;
        }
        case TlsPop3Script::Kind::ForgetSessions: {
            // Tickets are sealed with these keys: new ones open none of the
            // old tickets. TLS 1.2 session ids live in the cache.
            unsigned char keys[80];
            RAND_bytes(keys, sizeof keys);
            SSL_CTX_set_tlsext_ticket_keys(FContext, keys, sizeof keys);
            SSL_CTX_flush_sessions(FContext, std::numeric_limits<long>::max());
            break;
        }
        case TlsPop3Script::Kind::CloseNotify:
            if (c.ssl)
                SSL_shutdown(c.ssl);
            ::shutdown(c.fd, SHUT_WR);
            ReadToEnd(c, false);
            return true;
        case TlsPop3Script::Kind::Close:
            ::shutdown(c.fd, SHUT_WR);
            ReadToEnd(c, false);
            return true;
        case TlsPop3Script::Kind::Silence:
            ReadToEnd(c, true);
            return true;
        }
    }
    ReadToEnd(c, false);
    return true;
}

bool TlsPop3Peer::ReadLine(Connection& c, std::string& line)
{
    if (!c.ssl) {
        // One byte at a time: what follows the line (a ClientHello after
        // STLS) must stay in the socket.
        line.clear();
        for (;;) {
            char ch = 0;
            const ssize_t n = ::recv(c.fd, &ch, 1, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            if (ch == '\n')
                return true;
            line += ch;
        }
    }
    for (;;) {
        const std::size_t lf = c.input.find('\n');
        if (lf != std::string::npos) {
            line = c.input.substr(0, lf);
            c.input.erase(0, lf + 1);
            return true;
        }
        char buffer[4096];
        const int n = SSL_read(c.ssl, buffer, sizeof buffer);
        if (n <= 0) {
            ERR_clear_error();
            return false;
        }
        c.input.append(buffer, static_cast<std::size_t>(n));
    }
}

bool TlsPop3Peer::Write(Connection& c, const std::string& bytes, bool perByte)
{
    if (!perByte) {
        if (!c.ssl)
            return c.SendRaw(bytes.data(), bytes.size());
        return SSL_write(c.ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            std::this_thread::sleep_for(BytePause);
        const bool sent = c.ssl ? SSL_write(c.ssl, &bytes[i], 1) == 1 : c.SendRaw(&bytes[i], 1);
        if (!sent)
            return false;
    }
    return true;
}

// Reads until the client closes; keep: what comes is SilentBytes.
void TlsPop3Peer::ReadToEnd(Connection& c, bool keep)
{
    char buffer[4096];
    for (;;) {
        int n = 0;
        if (keep && c.ssl) {
            n = SSL_read(c.ssl, buffer, sizeof buffer);
            ERR_clear_error();
        } else {
            n = static_cast<int>(c.ReceiveRaw(buffer, sizeof buffer));
        }
        if (n <= 0)
            return;
        if (keep) {
            std::lock_guard lock(FMutex);
            FSilent.append(buffer, static_cast<std::size_t>(n));
        }
    }
}
