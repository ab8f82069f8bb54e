#include "ScriptedPop3Server.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The loop never sleeps longer than this, even with nothing due: a bound, not a tick anyone waits for.
constexpr std::chrono::milliseconds kPollSlice{1000};
// A client line longer than this without LF is a runaway client, not a POP3 command (RFC 1939 section 3
// keeps each argument to 40 characters).
constexpr std::size_t kMaxClientLine = 64 * 1024;
constexpr std::size_t kEndlessChunk = 4096;

[[noreturn]] void ThrowErrno(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Bytes shown in an error text: printable ASCII as it stands, everything else escaped.
std::string Printable(const std::string& bytes)
{
    std::string out = "\"";
    for (unsigned char ch : bytes) {
        if (ch == '\r')
            out += "\\r";
        else if (ch == '\n')
            out += "\\n";
        else if (ch == '"' || ch == '\\')
            out += std::string("\\") + static_cast<char>(ch);
        else if (ch >= 0x20 && ch < 0x7f)
            out += static_cast<char>(ch);
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", ch);
            out += hex;
        }
    }
    return out + "\"";
}

sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A TCP socket bound to 127.0.0.1 on a port the kernel picks; returns the socket and stores the port.
int BoundLoopbackSocket(std::uint16_t& port, int extraFlags = 0)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | extraFlags, 0);
    if (fd < 0)
        ThrowErrno("socket");
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
        int error = errno;
        ::close(fd);
        errno = error;
        ThrowErrno("bind 127.0.0.1:0");
    }
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

// ---- Pop3Script ----

Pop3Script& Pop3Script::Send(std::string bytes)
{
    FSteps.push_back({Kind::Send, std::move(bytes)});
    return *this;
}

Pop3Script& Pop3Script::SendAfter(std::chrono::milliseconds delay, std::string bytes)
{
    FSteps.push_back({Kind::Send, std::move(bytes), delay});
    return *this;
}

Pop3Script& Pop3Script::SendBytewise(std::string bytes, std::chrono::milliseconds perByte)
{
    FSteps.push_back({Kind::Send, std::move(bytes), std::chrono::milliseconds(0), true, perByte});
    return *this;
}

Pop3Script& Pop3Script::Expect(std::string line)
{
    FSteps.push_back({Kind::Expect, std::move(line)});
    return *this;
}

Pop3Script& Pop3Script::MayExpect(std::string line, std::string reply)
{
    FSteps.push_back({Kind::MayExpect, std::move(line)});
    FSteps.back().reply = std::move(reply);
    return *this;
}

Pop3Script& Pop3Script::Close()
{
    FSteps.push_back({Kind::Close, {}});
    return *this;
}

Pop3Script& Pop3Script::Reset()
{
    FSteps.push_back({Kind::Reset, {}});
    return *this;
}

Pop3Script& Pop3Script::Silence()
{
    FSteps.push_back({Kind::Silence, {}});
    return *this;
}

Pop3Script& Pop3Script::Endless()
{
    FSteps.push_back({Kind::Endless, {}});
    return *this;
}

Pop3Script Pop3Script::Check(const std::string& user, const std::string& pass, const std::string& statReply)
{
    std::string stat = statReply;
    if (stat.empty() || stat.back() != '\n')
        stat += "\r\n";
    // The count, as the client reads it: "+OK", a blank, digits, a blank.
    int count = -1;
    if (stat.rfind("+OK ", 0) == 0) {
        std::size_t end = 4;
        while (end < stat.size() && stat[end] >= '0' && stat[end] <= '9' && end < 10)
            ++end;
        if (end > 4 && end < stat.size() && stat[end] == ' ')
            count = std::stoi(stat.substr(4, end - 4));
    }
    Pop3Script script;
    script.Send("+OK POP3 server ready\r\n")
        .Expect("USER " + user).Send("+OK\r\n")
        .Expect("PASS " + pass).Send("+OK\r\n")
        .Expect("STAT").Send(stat)
        .MayExpect("UIDL", UidlReply(count))
        .MayTop(count)
        .Expect("QUIT").Send("+OK bye\r\n")
        .Close();
    return script;
}

std::string Pop3Script::TopReply(int number)
{
    return "+OK\r\nFrom: Sender " + std::to_string(number) + " <sender-" + std::to_string(number) +
           "@example.test>\r\nSubject: Message " + std::to_string(number) + "\r\n\r\n.\r\n";
}

Pop3Script& Pop3Script::MayTop(int count)
{
    // Before two TOPs or more the client asks CAPA, which this server
    // answers with no listing, so that the TOPs come one at a time. The
    // client asks for the new ones newest first, so from the highest number
    // down; each step lets the next line through when it is another.
    MayExpect("CAPA", "-ERR no capabilities here\r\n");
    for (int n = std::min(count, 10000); n >= 1; --n)
        MayExpect("TOP " + std::to_string(n) + " 0", TopReply(n));
    return *this;
}

std::string Pop3Script::UidlReply(int count)
{
    if (count < 0 || count > 10000)
        return "-ERR no ids here\r\n";
    std::string reply = "+OK\r\n";
    for (int i = 1; i <= count; ++i)
        reply += std::to_string(i) + " id-" + std::to_string(i) + "\r\n";
    return reply + ".\r\n";
}

// ---- ScriptedPop3Server ----

// What the server thread keeps per connection; nothing here is shared with other threads.
struct ScriptedPop3Server::Connection {
    enum class Mode {
        Running,  // working through the script
        Draining, // the script is over: record client lines until the client closes
        Endless,  // the script is over: write 'A' until the client closes
    };
    struct Line {
        std::string text;
        bool crlf;
    };

    int fd = -1;
    int number = 0;                  // 1 for the first connection accepted
    bool scripted = false;
    Pop3Script script;
    Mode mode = Mode::Running;
    std::size_t step = 0;            // index of the current step
    bool stepStarted = false;
    std::size_t sent = 0;            // bytes of the current Send step written so far
    Clock::time_point due{};         // the current Send step writes nothing before this
    std::string input;               // client bytes after the last LF
    std::deque<Line> lines;          // complete client lines that no Expect has taken yet
    bool clientClosed = false;       // read EOF or a reset
    bool closedNoted = false;        // counted as closed for WaitDone
    // Set by Advance for the next poll.
    bool wantWrite = false;
    Clock::time_point wakeAt = Clock::time_point::max();
};

ScriptedPop3Server::ScriptedPop3Server()
{
    FListen = BoundLoopbackSocket(FPort, SOCK_NONBLOCK);
    if (::listen(FListen, 16) < 0) {
        int error = errno;
        ::close(FListen);
        errno = error;
        ThrowErrno("listen");
    }
    FWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWake < 0) {
        int error = errno;
        ::close(FListen);
        errno = error;
        ThrowErrno("eventfd");
    }
    FThread = std::thread(&ScriptedPop3Server::Run, this);
}

ScriptedPop3Server::~ScriptedPop3Server()
{
    std::uint64_t one = 1;
    while (::write(FWake, &one, sizeof one) < 0 && errno == EINTR) {
    }
    FThread.join();
    ::close(FListen);
    ::close(FWake);
}

std::uint16_t ScriptedPop3Server::Port() const
{
    return FPort;
}

void ScriptedPop3Server::Queue(Pop3Script script)
{
    std::lock_guard lock(FMutex);
    FPending.push_back(std::move(script));
    FChanged.notify_all();
}

bool ScriptedPop3Server::WaitDone(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(FMutex);
    bool over = FChanged.wait_for(lock, timeout, [this] { return FPending.empty() && FOpenScripted == 0; });
    return over && FAborted == 0;
}

bool ScriptedPop3Server::WaitSocketsClosed(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, timeout, [this] { return FOpenSockets == 0; });
}

bool ScriptedPop3Server::WaitClientClosed(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, timeout, [this] { return FAccepted > 0 && FLatestClientClosed; });
}

std::vector<std::string> ScriptedPop3Server::ClientLines() const
{
    std::lock_guard lock(FMutex);
    return FLines;
}

std::vector<std::string> ScriptedPop3Server::Errors() const
{
    std::lock_guard lock(FMutex);
    return FErrors;
}

bool ScriptedPop3Server::AllScriptsUsed() const
{
    std::lock_guard lock(FMutex);
    return FPending.empty() && FCompleted == FTaken;
}

int ScriptedPop3Server::Accepted() const
{
    std::lock_guard lock(FMutex);
    return FAccepted;
}

void ScriptedPop3Server::Run()
{
    std::vector<Connection> connections;
    std::vector<pollfd> fds;
    for (;;) {
        auto now = Clock::now();
        auto timeout = kPollSlice;
        fds.assign({{FWake, POLLIN, 0}, {FListen, POLLIN, 0}});
        for (const Connection& c : connections) {
            fds.push_back({c.fd, static_cast<short>(POLLIN | (c.wantWrite ? POLLOUT : 0)), 0});
            if (c.wakeAt != Clock::time_point::max())
                timeout = std::min(timeout, std::max(std::chrono::milliseconds(0),
                                                     std::chrono::ceil<std::chrono::milliseconds>(c.wakeAt - now)));
        }
        if (::poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) < 0 && errno != EINTR) {
            std::lock_guard lock(FMutex);
            FErrors.push_back(std::string("server: poll failed: ") + std::strerror(errno));
            FChanged.notify_all();
            break;
        }
        if (fds[0].revents != 0)
            break;
        // fds[2 + i] belongs to connections[i]: accept only after this pass over them.
        for (std::size_t i = 0; i < connections.size(); ++i) {
            if (fds[2 + i].revents != 0)
                Receive(connections[i]);
        }
        if (fds[1].revents & POLLIN)
            AcceptOne(connections);
        for (Connection& c : connections)
            Advance(c);
        std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
    }
    for (Connection& c : connections)
        ::close(c.fd);
}

void ScriptedPop3Server::AcceptOne(std::vector<Connection>& connections)
{
    int fd = ::accept4(FListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return; // EAGAIN: the client gave up before we got to it; anything else shows in the client's test
    // Bytewise sends must leave as separate segments.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    Connection& c = connections.emplace_back();
    c.fd = fd;
    std::lock_guard lock(FMutex);
    ++FOpenSockets;
    c.number = ++FAccepted;
    FLatestClientClosed = false;
    if (!FPending.empty()) {
        c.scripted = true;
        c.script = std::move(FPending.front());
        FPending.pop_front();
        ++FTaken;
        ++FOpenScripted;
    } else {
        FErrors.push_back("connection " + std::to_string(c.number) + ": no script left; closed");
        ::shutdown(fd, SHUT_WR);
        c.mode = Connection::Mode::Draining;
    }
    FChanged.notify_all();
}

void ScriptedPop3Server::Receive(Connection& c)
{
    char buffer[4096];
    while (!c.clientClosed) {
        ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            if (errno != ECONNRESET)
                AddError(c, std::string("recv failed: ") + std::strerror(errno));
            ClientClosed(c);
            return;
        }
        if (n == 0) {
            ClientClosed(c);
            return;
        }
        c.input.append(buffer, static_cast<std::size_t>(n));
        std::size_t lf;
        while ((lf = c.input.find('\n')) != std::string::npos) {
            std::string line = c.input.substr(0, lf);
            c.input.erase(0, lf + 1);
            bool crlf = !line.empty() && line.back() == '\r';
            if (crlf)
                line.pop_back();
            TakeLine(c, std::move(line), crlf);
        }
        if (c.input.size() > kMaxClientLine) {
            c.input.clear();
            Abort(c, "client line longer than " + std::to_string(kMaxClientLine) + " bytes without LF");
        }
    }
}

void ScriptedPop3Server::TakeLine(Connection& c, std::string line, bool crlf)
{
    {
        std::lock_guard lock(FMutex);
        FLines.push_back(line);
    }
    // While the script runs, Expect judges the line; afterwards nothing is expected, but a client must
    // still end every line with CR LF (RFC 1939 section 3).
    if (c.mode == Connection::Mode::Running)
        c.lines.push_back({std::move(line), crlf});
    else if (!crlf)
        AddError(c, "client line " + Printable(line) + " ends in a bare LF");
}

void ScriptedPop3Server::Advance(Connection& c)
{
    c.wantWrite = false;
    c.wakeAt = Clock::time_point::max();
    std::vector<Pop3Script::Step>& steps = c.script.FSteps;
    bool waiting = false;
    while (!waiting && c.fd >= 0 && c.mode == Connection::Mode::Running) {
        if (c.step == steps.size()) {
            EndScript(c);
            break;
        }
        const Pop3Script::Step& step = steps[c.step];
        switch (step.kind) {
        case Pop3Script::Kind::Send:
            if (c.clientClosed) {
                Abort(c, "client closed before the server sent " + Printable(step.bytes));
                break;
            }
            if (!c.stepStarted) {
                c.stepStarted = true;
                c.sent = 0;
                c.due = Clock::now() + step.delay;
            }
            waiting = !WriteStep(c, step);
            break;
        case Pop3Script::Kind::Expect:
            if (c.lines.empty()) {
                if (c.clientClosed)
                    Abort(c, "client closed; expected " + Printable(step.bytes + "\r\n"));
                waiting = true;
            } else if (c.lines.front().text != step.bytes || !c.lines.front().crlf) {
                const Connection::Line& got = c.lines.front();
                Abort(c, "expected " + Printable(step.bytes + "\r\n") + ", got "
                             + Printable(got.text + (got.crlf ? "\r\n" : "\n")));
            } else {
                c.lines.pop_front();
            }
            break;
        case Pop3Script::Kind::MayExpect:
            if (c.lines.empty()) {
                // A client that closes here sends nothing more: the next
                // step tells what that means.
                waiting = !c.clientClosed;
            } else if (c.lines.front().text == step.bytes && c.lines.front().crlf) {
                c.lines.pop_front();
                // The reply goes out as the step after this one.
                Pop3Script::Step send{Pop3Script::Kind::Send, step.reply};
                steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(c.step) + 1, std::move(send));
            }
            break;
        case Pop3Script::Kind::Close:
            ::shutdown(c.fd, SHUT_WR);
            EndScript(c);
            NoteClosed(c);
            break;
        case Pop3Script::Kind::Reset: {
            linger hardClose{1, 0};
            ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &hardClose, sizeof hardClose);
            EndScript(c);
            ClientClosed(c);
            CloseSocket(c);
            break;
        }
        case Pop3Script::Kind::Silence:
            EndScript(c);
            break;
        case Pop3Script::Kind::Endless:
            EndScript(c);
            c.mode = Connection::Mode::Endless;
            break;
        }
        if (!waiting && c.mode == Connection::Mode::Running) {
            ++c.step;
            c.stepStarted = false;
        }
    }
    if (c.fd >= 0 && c.mode == Connection::Mode::Endless && !c.clientClosed)
        WriteEndless(c);
    if (c.fd >= 0 && c.mode != Connection::Mode::Running && c.clientClosed)
        CloseSocket(c);
}

// Writes what the current Send step allows now; true once all of its bytes are out.
bool ScriptedPop3Server::WriteStep(Connection& c, const Pop3Script::Step& step)
{
    for (;;) {
        auto now = Clock::now();
        if (now < c.due) {
            c.wakeAt = c.due;
            return false;
        }
        if (c.sent == step.bytes.size())
            return true;
        std::size_t length = step.bytewise ? 1 : step.bytes.size() - c.sent;
        ssize_t n = ::send(c.fd, step.bytes.data() + c.sent, length, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                c.wantWrite = true;
                return false;
            }
            WriteFailed(c, errno);
            return false;
        }
        c.sent += static_cast<std::size_t>(n);
        if (step.bytewise && c.sent < step.bytes.size())
            c.due = Clock::now() + step.perByte;
    }
}

void ScriptedPop3Server::WriteEndless(Connection& c)
{
    static const std::string chunk(kEndlessChunk, 'A');
    for (;;) {
        ssize_t n = ::send(c.fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n >= 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            c.wantWrite = true;
            return;
        }
        // The client has gone: the end this step waits for.
        if (errno != EPIPE && errno != ECONNRESET)
            AddError(c, std::string("send failed: ") + std::strerror(errno));
        ClientClosed(c);
        return;
    }
}

void ScriptedPop3Server::WriteFailed(Connection& c, int error)
{
    AddError(c, std::string("send failed: ") + std::strerror(error));
    {
        std::lock_guard lock(FMutex);
        ++FAborted;
    }
    c.mode = Connection::Mode::Draining;
    // A pipe or reset error means the peer is gone; anything else leaves nothing worth reading either.
    ClientClosed(c);
    CloseSocket(c);
}

// Cuts the script short: the fault is recorded and the server closes its side at once.
void ScriptedPop3Server::Abort(Connection& c, const std::string& why)
{
    AddError(c, why);
    c.lines.clear();
    if (c.mode != Connection::Mode::Running)
        return;
    c.mode = Connection::Mode::Draining;
    {
        std::lock_guard lock(FMutex);
        if (c.scripted)
            ++FAborted;
    }
    ::shutdown(c.fd, SHUT_WR);
    NoteClosed(c);
}

// The script ran to its end; the connection stays until one side closes it.
void ScriptedPop3Server::EndScript(Connection& c)
{
    c.mode = Connection::Mode::Draining;
    c.lines.clear();
    std::lock_guard lock(FMutex);
    ++FCompleted;
    FChanged.notify_all();
}

void ScriptedPop3Server::ClientClosed(Connection& c)
{
    c.clientClosed = true;
    std::lock_guard lock(FMutex);
    if (c.number == FAccepted) {
        FLatestClientClosed = true;
        FChanged.notify_all();
    }
}

// Either side has closed the connection: it no longer holds up WaitDone.
void ScriptedPop3Server::NoteClosed(Connection& c)
{
    if (c.closedNoted || !c.scripted)
        return;
    c.closedNoted = true;
    std::lock_guard lock(FMutex);
    --FOpenScripted;
    FChanged.notify_all();
}

void ScriptedPop3Server::CloseSocket(Connection& c)
{
    ::close(c.fd);
    c.fd = -1;
    {
        std::lock_guard lock(FMutex);
        --FOpenSockets;
        FChanged.notify_all();
    }
    NoteClosed(c);
}

void ScriptedPop3Server::AddError(const Connection& c, const std::string& text)
{
    std::string where = "connection " + std::to_string(c.number);
    if (c.scripted && c.mode == Connection::Mode::Running)
        where += ", step " + std::to_string(c.step + 1);
    std::lock_guard lock(FMutex);
    FErrors.push_back(where + ": " + text);
    FChanged.notify_all();
}

// ---- RefusingPort ----

std::uint16_t RefusingPort()
{
    // Another process may take the freed port between close and probe; then try another one.
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::uint16_t port = 0;
        ::close(BoundLoopbackSocket(port));
        int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe < 0)
            ThrowErrno("socket");
        sockaddr_in address = Loopback(port);
        int result = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int error = errno;
        ::close(probe);
        if (result < 0 && error == ECONNREFUSED)
            return port;
    }
    throw std::runtime_error("RefusingPort: no loopback port refused a connection");
}

// ---- SilentListener ----

SilentListener::SilentListener()
{
    FSocket = BoundLoopbackSocket(FPort);
    if (::listen(FSocket, 16) < 0) {
        int error = errno;
        ::close(FSocket);
        errno = error;
        ThrowErrno("listen");
    }
}

SilentListener::~SilentListener()
{
    ::close(FSocket);
}

std::uint16_t SilentListener::Port() const
{
    return FPort;
}
