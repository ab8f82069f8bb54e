#include "Winsock.h"

#include "Resolver.h"
#include "TlsSession.h"

#include <QEvent>
#include <QSocketNotifier>
#include <QtEndian>
#include <QString>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {
namespace {

// Set by calls that fail and left alone by calls that succeed, so the value means something only
// right after a failure.
thread_local int lastError = 0;

// Several errno values share one number, and an unlisted one becomes WSAEINVAL; an errno that
// callers must tell apart needs its own case.
int errorFromErrno(int e)
{
    switch (e) {
    case 0:
        return 0;
    // Where both names have the same value, as on Linux, a second case label would not compile.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    // A non-blocking connect that has merely begun gives EINPROGRESS; Windows Sockets callers
    // expect WSAEWOULDBLOCK for it.
    case EINPROGRESS:
        return WSAEWOULDBLOCK;
    case EALREADY:
        return WSAEALREADY;
    case EINTR:
        return WSAEINTR;
    case EBADF:
        return WSAEBADF;
    case EACCES:
    case EPERM:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case EINVAL:
        return WSAEINVAL;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EDESTADDRREQ:
        return WSAEDESTADDRREQ;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case EPROTOTYPE:
        return WSAEPROTOTYPE;
    case ENOPROTOOPT:
        return WSAENOPROTOOPT;
    case EPROTONOSUPPORT:
        return WSAEPROTONOSUPPORT;
    case EOPNOTSUPP:
        return WSAEOPNOTSUPP;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ENETRESET:
        return WSAENETRESET;
    case ECONNABORTED:
        return WSAECONNABORTED;
    // send suppresses SIGPIPE, so a write to a connection that is gone arrives here as EPIPE and
    // is told as a reset.
    case ECONNRESET:
    case EPIPE:
        return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case EISCONN:
        return WSAEISCONN;
    case ENOTCONN:
        return WSAENOTCONN;
    case ESHUTDOWN:
        return WSAESHUTDOWN;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case ENAMETOOLONG:
        return WSAENAMETOOLONG;
    case EHOSTDOWN:
        return WSAEHOSTDOWN;
    case EHOSTUNREACH:
        return WSAEHOSTUNREACH;
    default:
        return WSAEINVAL;
    }
}

// For calls whose failure value is SOCKET_ERROR; those that return a handle set lastError
// themselves and return 0 or INVALID_SOCKET.
int fail(int error)
{
    lastError = error;
    return SOCKET_ERROR;
}

// WSAStartTls moves Off to Handshaking, stepHandshake moves that to On or Failed, and a failing
// send or recv moves On to Failed. Nothing leads back to Off, so TLS runs once per socket.
enum class TlsState {
    Off,
    Handshaking,
    On,
    Failed,  // nothing more is posted; send and recv fail
};

// One open socket and the state of its notifications.
struct Socket {
    int fd = -1;
    int family = AF_INET;
    // The port connect was given (host order), for the TLS session's key.
    std::uint16_t peerPort = 0;
    HWND wnd = 0;
    UINT msg = 0;
    long events = 0;
    bool selected = false;
    bool connecting = false;
    bool connected = false;
    // FD_READ may be posted; cleared when it is, set again by recv.
    bool readArmed = true;
    // While FD_READ is owed to the reader: how many more times the read
    // notifier may fire before it goes off (see onReadable).
    int readSpare = 0;
    // A send would have blocked; FD_WRITE is owed once the socket drains.
    bool writeOwed = false;
    std::unique_ptr<QSocketNotifier> readNotifier;
    std::unique_ptr<QSocketNotifier> writeNotifier;

    // Set from WSAStartTls until release. send and recv choose their path by this pointer, not by
    // tlsState.
    std::unique_ptr<TlsSession> tls;
    TlsState tlsState = TlsState::Off;
    // The handshake waits for the socket to be writable (else readable).
    bool handshakeWantsWrite = false;
    // TLS may need the other direction to go on: a recv that must first
    // write (a key update), a send that must first read. The reader or
    // writer is owed its notification once that direction is ready.
    bool readWaitsForWrite = false;
    bool writeWaitsForRead = false;
};

// What is needed to answer a lookup later. buf belongs to the caller, who must keep it alive until
// the answer is posted or the request is cancelled.
struct Request {
    HWND wnd = 0;
    UINT msg = 0;
    char* buf = nullptr;
    int buflen = 0;
};

struct State {
    // WSAStartup calls not yet undone; sockets and lookups are refused while it is 0.
    int startups = 0;
    SOCKET nextSocket = 1;
    // Starts at 1 because 0 is what a lookup call returns on failure.
    HANDLE nextRequest = 1;
    std::map<SOCKET, std::unique_ptr<Socket>> sockets;
    std::map<HANDLE, Request> requests;
};

State& state()
{
    static State s;
    return s;
}

// Gives null for a handle that was closed or never existed. The pointer is good until closesocket
// or closeAll erases the entry, so callbacks keep the handle and look it up anew.
Socket* find(SOCKET s)
{
    auto& sockets = state().sockets;
    auto it = sockets.find(s);
    return it == sockets.end() ? nullptr : it->second.get();
}

// Does not look at s.events; the caller decides whether the event was selected. A refused
// connection, for instance, goes out as event 16 with error 10061, and both fit their 16-bit
// halves.
void post(SOCKET id, const Socket& s, long event, int error)
{
    PostMessage(s.wnd, s.msg, id, MakeLParam(static_cast<std::uint16_t>(event), static_cast<std::uint16_t>(error)));
}

void updateNotifiers(Socket& s)
{
    if (!s.selected)
        return;
    bool wantRead = s.connected && (s.readArmed || s.readSpare > 0) && (s.events & FD_READ);
    bool wantWrite = s.connecting || (s.connected && s.writeOwed);
    switch (s.tlsState) {
    case TlsState::Off:
        break;
    case TlsState::Handshaking:
        wantRead = !s.handshakeWantsWrite;
        wantWrite = s.handshakeWantsWrite;
        break;
    case TlsState::On:
        wantRead = wantRead || s.writeWaitsForRead;
        wantWrite = wantWrite || s.readWaitsForWrite;
        break;
    case TlsState::Failed:
        wantRead = false;
        wantWrite = false;
        break;
    }
    s.readNotifier->setEnabled(wantRead);
    s.writeNotifier->setEnabled(wantWrite);
}

// The Windows Sockets number for a TLS failure.
int tlsError(const TlsSession& tls)
{
    switch (tls.LastFailure()) {
    case TlsSession::Failure::System:
        return errorFromErrno(tls.SystemError());
    case TlsSession::Failure::Eof:
        return WSAECONNRESET;
    case TlsSession::Failure::Certificate:
        return WSATLS_CERT_REJECTED;
    // None is grouped with the protocol failures so that a failed step is not reported as error 0,
    // which would read as success.
    case TlsSession::Failure::None:
    case TlsSession::Failure::Protocol:
        break;
    }
    return WSATLS_FAILED;
}

// TLS holds bytes that the socket no longer shows: the notifier will not
// fire for them, so FD_READ is posted here.
void postPendingRead(SOCKET id, Socket& s)
{
    // readArmed keeps this to one FD_READ per recv. If TLS has taken in 100 bytes and recv fetches
    // 1, the other 99 are announced here, and again after each recv that leaves some.
    if (s.tlsState != TlsState::On || !s.readArmed || !(s.events & FD_READ) || !s.tls->HasPending())
        return;
    s.readArmed = false;
    updateNotifiers(s);
    post(id, s, FD_READ, 0);
}

// Takes the handshake as far as the socket allows, then leaves one direction to wait for.
// WSAStartTls makes the first call and the notifier callbacks make the later ones, until the state
// is On or Failed.
void stepHandshake(SOCKET id, Socket& s)
{
    switch (s.tls->Handshake()) {
    case TlsSession::Step::WantRead:
        s.handshakeWantsWrite = false;
        updateNotifiers(s);
        return;
    case TlsSession::Step::WantWrite:
        s.handshakeWantsWrite = true;
        updateNotifiers(s);
        return;
    case TlsSession::Step::Done: {
        s.tlsState = TlsState::On;
        // An FD_READ posted before TLS began may have disarmed reading without a recv to follow;
        // arming it here lets the first secured data be announced.
        s.readArmed = true;
        // A send refused during the handshake left this debt. It is taken before the notifiers are
        // set, so they do not also wait to pay it, and FD_WRITE is posted after FD_TLS.
        const bool writeOwed = s.writeOwed;
        s.writeOwed = false;
        updateNotifiers(s);
        post(id, s, FD_TLS, 0);
        if (writeOwed && (s.events & FD_WRITE))
            post(id, s, FD_WRITE, 0);
        // The server's first data may have come in together with the end of the handshake and
        // already sit inside the session.
        postPendingRead(id, s);
        return;
    }
    case TlsSession::Step::Closed:
    case TlsSession::Step::Failed:
        // Set before updateNotifiers, which then switches both notifiers off. FD_TLS is the last
        // message posted for this socket.
        s.tlsState = TlsState::Failed;
        updateNotifiers(s);
        post(id, s, FD_TLS, tlsError(*s.tls));
        return;
    }
}

void onReadable(SOCKET id)
{
    Socket* s = find(id);
    if (!s)
        return;
    if (s->tlsState == TlsState::Handshaking) {
        stepHandshake(id, *s);
        return;
    }
    if (s->tlsState == TlsState::On) {
        const bool read = s->readArmed && (s->events & FD_READ);
        const bool write = s->writeWaitsForRead && (s->events & FD_WRITE);
        s->writeWaitsForRead = false;
        if (read)
            s->readArmed = false;
        updateNotifiers(*s);
        if (write)
            post(id, *s, FD_WRITE, 0);
        if (read)
            post(id, *s, FD_READ, 0);
        return;
    }
    // Edge, not level: one FD_READ until the next recv. The notifier stays
    // on for the pass of the event loop that delivers the FD_READ, which
    // sees the bytes still there, since the reader takes them only after
    // it: switching the notifier off and on again each costs a wake-up of
    // the event loop (glib signals one on every change of what it polls).
    // Should it fire once more before that recv, it goes off, so that bytes
    // nobody reads never keep the loop busy.
    if (!s->readArmed) {
        if (--s->readSpare <= 0)
            updateNotifiers(*s);
        return;
    }
    s->readArmed = false;
    s->readSpare = 2;
    post(id, *s, FD_READ, 0);
}

// Writable means different things in turn: a connect has ended, the handshake can go on, or a
// stalled recv or send can be retried. The connect is tested first because the others need a
// connection.
void onWritable(SOCKET id)
{
    Socket* s = find(id);
    if (!s)
        return;
    if (s->connecting) {
        s->connecting = false;
        int err = 0;
        socklen_t len = sizeof err;
        // SO_ERROR holds the outcome of the non-blocking connect, 0 for success. If the query
        // itself fails, its own errno serves as the outcome.
        if (::getsockopt(s->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
        // connecting is already false and connected was never set, so updateNotifiers silences
        // both directions.
        if (err != 0) {
            updateNotifiers(*s);
            if (s->events & FD_CONNECT)
                post(id, *s, FD_CONNECT, errorFromErrno(err));
            return;
        }
        s->connected = true;
        updateNotifiers(*s);
        // The receiver learns of the connection before it is told that it may send.
        if (s->events & FD_CONNECT)
            post(id, *s, FD_CONNECT, 0);
        if (s->events & FD_WRITE)
            post(id, *s, FD_WRITE, 0);
        return;
    }
    if (s->tlsState == TlsState::Handshaking) {
        stepHandshake(id, *s);
        return;
    }
    // There is no return in this branch, as the same firing may also settle writeOwed below. If
    // readArmed is already false, FD_READ has been posted by the other callback and is not
    // repeated.
    if (s->tlsState == TlsState::On && s->readWaitsForWrite) {
        s->readWaitsForWrite = false;
        const bool read = s->readArmed && (s->events & FD_READ);
        if (read)
            s->readArmed = false;
        updateNotifiers(*s);
        if (read)
            post(id, *s, FD_READ, 0);
    }
    if (s->writeOwed) {
        // Cleared even when FD_WRITE is not selected; a socket with room stays writable and the
        // notifier would keep firing.
        s->writeOwed = false;
        updateNotifiers(*s);
        if (s->events & FD_WRITE)
            post(id, *s, FD_WRITE, 0);
    }
}

// The notifier of one direction of a socket. It starts disabled: made
// without a descriptor and given it after (one made with it registers with
// the event dispatcher at once, and switching it off again wakes the event
// loop for nothing). It calls the socket's handler itself rather than
// through its activated signal, whose connection costs allocations for
// every socket and whose emission costs more than the handler on every
// event.
class Notifier final : public QSocketNotifier {
public:
    Notifier(int fd, Type type, SOCKET id, void (*handler)(SOCKET)) : QSocketNotifier(type), FId(id), FHandler(handler)
    {
        setSocket(fd);
    }

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != QEvent::SockAct && e->type() != QEvent::SockClose)
            return QSocketNotifier::event(e);
        FHandler(FId);
        return true;
    }

private:
    SOCKET FId;
    void (*FHandler)(SOCKET);
};

// Ends the socket's notifications and its TLS (with a close_notify where
// the connection is secured) and closes its descriptor.
int release(Socket& s)
{
    // The notifiers go first: they must not watch a descriptor that is closed or whose number the
    // system has given to something else.
    s.readNotifier.reset();
    s.writeNotifier.reset();
    // The close_notify needs the descriptor still open, so TLS ends before close.
    if (s.tls)
        s.tls->Shutdown();
    s.tls.reset();
    // The result and errno are those of close, which closesocket reports. s.fd keeps its old
    // number, so the record must be dropped after this.
    return ::close(s.fd);
}

// Runs when the last WSAStartup is undone. Errors from closing are ignored, as there is no single
// socket to report them for.
void closeAll()
{
    State& st = state();
    for (auto& [id, s] : st.sockets)
        release(*s);
    st.sockets.clear();
    for (auto& [handle, r] : st.requests)
        CurrentResolver().Abort(handle);
    // An answer that still arrives finds no entry in takeRequest and leaves the caller's buffer
    // alone.
    st.requests.clear();
}

// Writes src at the aligned position pos of buf; false when it does not fit.
bool place(char* buf, int buflen, int& pos, const void* src, int len, int align = 1)
{
    // Rounds up to a multiple of align: position 13 with align 8 gives 20 / 8 * 8 = 16, while 16
    // stays 16. The default of 1 changes nothing.
    pos = (pos + align - 1) / align * align;
    if (pos + len > buflen)
        return false;
    std::memcpy(buf + pos, src, static_cast<size_t>(len));
    pos += len;
    return true;
}

// Lays out a HOSTENT with its name, an empty alias list and the address
// list in buf. Returns the bytes needed; they fit when that is <= buflen.
int writeHostEntry(const HostAnswer& answer, char* buf, int buflen)
{
    QByteArray name = answer.Name.toUtf8();
    // A host entry holds addresses of one family: the IPv4 ones.
    std::vector<std::uint32_t> addresses;
    for (const SOCKADDR_INET& a : answer.Addresses)
        if (a.si_family == AF_INET)
            addresses.push_back(a.Ipv4.sin_addr);
    const int n = static_cast<int>(addresses.size());
    const int ptr = static_cast<int>(sizeof(char*));
    // Two addresses and the name "mail" on a 64-bit system need 32 + 8 + 24 + 8 + 5 + 16 = 93
    // bytes. The final two pointers' worth is spare room for alignment.
    int needed = static_cast<int>(sizeof(HOSTENT)) + ptr /* aliases */ + (n + 1) * ptr + n * 4 +
                 static_cast<int>(name.size()) + 1 + 2 * ptr;
    // A buffer that is too small is left untouched; answer turns the larger size into WSAENOBUFS.
    if (needed > buflen)
        return needed;
    // The zeros also end the lists: the single alias slot and the last address slot are not
    // written again and stay null.
    std::memset(buf, 0, static_cast<size_t>(buflen));
    int pos = static_cast<int>(sizeof(HOSTENT));
    auto* entry = reinterpret_cast<HOSTENT*>(buf);
    // Only the offset is aligned here, so buf itself must be aligned for a HOSTENT.
    pos = (pos + ptr - 1) / ptr * ptr;
    entry->h_aliases = reinterpret_cast<char**>(buf + pos);
    pos += ptr;
    entry->h_addr_list = reinterpret_cast<char**>(buf + pos);
    pos += (n + 1) * ptr;
    for (int i = 0; i < n; ++i) {
        entry->h_addr_list[i] = buf + pos;
        std::uint32_t a = addresses[static_cast<size_t>(i)];
        // The address is already in network order and is copied as it stands. The room was checked
        // above, so the result of place is not needed.
        place(buf, buflen, pos, &a, 4);
    }
    entry->h_name = buf + pos;
    place(buf, buflen, pos, name.constData(), static_cast<int>(name.size()) + 1);
    entry->h_addrtype = AF_INET;
    entry->h_length = 4;
    return needed;
}

// Lays out an ADDRESS_LIST of every address in buf, as many as fit.
// Returns the bytes the whole list needs.
int writeAddressList(const HostAnswer& answer, char* buf, int buflen)
{
    // The struct declares one Address, so its sizeof would count an entry too many; the offset
    // gives the 4 bytes of Count alone.
    const int header = static_cast<int>(offsetof(ADDRESS_LIST, Address));
    const int each = static_cast<int>(sizeof(SOCKADDR_INET));
    const int n = static_cast<int>(answer.Addresses.size());
    const int needed = header + n * each;
    // With no room even for Count nothing is written, and the caller learns the size from the
    // return value.
    if (buflen < header)
        return needed;
    std::memset(buf, 0, static_cast<size_t>(buflen));
    auto* list = reinterpret_cast<ADDRESS_LIST*>(buf);
    // With 64 bytes and three addresses, (64 - 4) / 28 = 2 entries fit, Count is 2 and the
    // returned size is 4 + 3 * 28 = 88.
    const int fit = std::min(n, (buflen - header) / each);
    list->Count = fit;
    for (int i = 0; i < fit; ++i)
        std::memcpy(buf + header + i * each, &answer.Addresses[static_cast<size_t>(i)], sizeof(SOCKADDR_INET));
    return needed;
}

// Same layout scheme as writeHostEntry. The name and protocol are those the caller asked with;
// only the port comes from the resolver.
int writeServiceEntry(const QString& name, const QString& proto, std::uint16_t port, char* buf, int buflen)
{
    QByteArray n = name.toUtf8();
    QByteArray p = proto.toUtf8();
    const int ptr = static_cast<int>(sizeof(char*));
    // "pop3" and "tcp" on a 64-bit system need 32 + 16 + 7 + 2 = 57 bytes: one pointer is the
    // empty alias list, one is spare, and the last 2 are the terminators.
    int needed = static_cast<int>(sizeof(SERVENT)) + 2 * ptr + static_cast<int>(n.size() + p.size()) + 2;
    if (needed > buflen)
        return needed;
    std::memset(buf, 0, static_cast<size_t>(buflen));
    auto* entry = reinterpret_cast<SERVENT*>(buf);
    int pos = static_cast<int>(sizeof(SERVENT));
    pos = (pos + ptr - 1) / ptr * ptr;
    entry->s_aliases = reinterpret_cast<char**>(buf + pos);
    pos += ptr;
    entry->s_name = buf + pos;
    place(buf, buflen, pos, n.constData(), static_cast<int>(n.size()) + 1);
    entry->s_proto = buf + pos;
    place(buf, buflen, pos, p.constData(), static_cast<int>(p.size()) + 1);
    // The cast keeps the bits though the number may look negative: on a little-endian host 995
    // (0x03E3) is stored as 0xE303, and ntohs gives 995 back.
    entry->s_port = static_cast<std::int16_t>(htons(port));
    return needed;
}

// Starts the request of an asynchronous lookup; 0, with the error in
// lastError, when Windows Sockets is not started or an argument is missing.
HANDLE newRequest(HWND hWnd, UINT wMsg, const char* name, char* buf, int buflen)
{
    if (state().startups == 0) {
        lastError = WSANOTINITIALISED;
        return 0;
    }
    if (!name || !buf || buflen <= 0) {
        lastError = WSAEFAULT;
        return 0;
    }
    State& st = state();
    HANDLE h = st.nextRequest++;
    // When the counter wraps it steps over 0, the failure value.
    if (st.nextRequest == 0)
        st.nextRequest = 1;
    // Recorded before the caller starts the resolver, so an answer given at once already finds its
    // request.
    st.requests[h] = Request{hWnd, wMsg, buf, buflen};
    return h;
}

// Takes the request out of the pending set; false when it was cancelled or
// forgotten in the meantime, and its buffer must not be touched.
bool takeRequest(HANDLE h, Request& out)
{
    auto& requests = state().requests;
    auto it = requests.find(h);
    if (it == requests.end())
        return false;
    out = it->second;
    // Removing the entry here means that a request is answered at most once.
    requests.erase(it);
    return true;
}

// Answers request h unless it was cancelled meanwhile: with error, or with
// the entry that write puts into the request's buffer (write returns the
// bytes the entry needs; more than the buffer holds is WSAENOBUFS).
void answer(HANDLE h, int error, const std::function<int(char* buf, int buflen)>& write, bool mayCut = false)
{
    Request r;
    if (!takeRequest(h, r))
        return;
    // The entry is complete in the buffer before the message is posted. On a lookup error write is
    // not called and the size is 0.
    const int needed = error == 0 ? write(r.buf, r.buflen) : 0;
    // An entry of 93 bytes for a buffer of 64 posts size 93 with WSAENOBUFS, so the caller can ask
    // again with enough room. With mayCut the shortened entry counts as success.
    if (error == 0 && needed > r.buflen && !mayCut)
        error = WSAENOBUFS;
    PostMessage(r.wnd, r.msg, h, MakeLParam(static_cast<std::uint16_t>(needed), static_cast<std::uint16_t>(error)));
}

} // namespace

int WSAStartup(std::uint16_t wVersionRequested, WSADATA* lpWSAData)
{
    // The major version is in the low byte: 0x0101 is 1.1 and 0x0002 is 2.0. Versions below 1.1
    // are refused; later ones are accepted and answered with 1.1.
    const std::uint8_t major = wVersionRequested & 0xFF;
    const std::uint8_t minor = wVersionRequested >> 8;
    if (major < 1 || (major == 1 && minor < 1))
        return WSAVERNOTSUPPORTED;
    if (!lpWSAData)
        return WSAEFAULT;
    *lpWSAData = WSADATA{};
    lpWSAData->wVersion = 0x0101;
    lpWSAData->wHighVersion = 0x0101;
    // The structure was zeroed and the last byte is left out of the copy, so the text stays
    // terminated.
    std::strncpy(lpWSAData->szDescription, "POSIX sockets", sizeof lpWSAData->szDescription - 1);
    std::strncpy(lpWSAData->szSystemStatus, "Running", sizeof lpWSAData->szSystemStatus - 1);
    lpWSAData->iMaxSockets = 0xFFFF;
    ++state().startups;
    return 0;
}

int WSACleanup()
{
    State& st = state();
    if (st.startups == 0)
        return fail(WSANOTINITIALISED);
    // Startups nest: after two of them, the first cleanup only counts down and leaves the sockets
    // open.
    if (--st.startups == 0)
        closeAll();
    return 0;
}

int WSAGetLastError()
{
    return lastError;
}

void WSASetLastError(int error)
{
    lastError = error;
}

std::uint32_t inet_addr(const char* cp)
{
    if (!cp)
        return INADDR_NONE;
    // inet_aton also takes what follows a blank; a dotted address is the
    // whole text or nothing.
    for (const char* p = cp; *p; ++p)
        if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
            return INADDR_NONE;
    struct in_addr a {};
    if (*cp == '\0' || ::inet_aton(cp, &a) == 0)
        return INADDR_NONE;
    return a.s_addr;
}

int inet_pton(int af, const char* src, void* dst)
{
    // An unknown family gives 0 like a malformed text, where the C function would give -1.
    if (!src || !dst || (af != AF_INET && af != AF_INET6))
        return 0;
    return ::inet_pton(af == AF_INET ? PF_INET : PF_INET6, src, dst) == 1 ? 1 : 0;
}

QString InetNtop(int af, const void* src)
{
    // INET6_ADDRSTRLEN covers the longest text of either family. A null src or another family
    // gives an empty string.
    char text[INET6_ADDRSTRLEN] = {};
    if (!src || (af != AF_INET && af != AF_INET6) ||
        !::inet_ntop(af == AF_INET ? PF_INET : PF_INET6, src, text, sizeof text))
        return QString();
    return QString::fromLatin1(text);
}

std::uint16_t(htons)(std::uint16_t hostshort)
{
    // On a little-endian host port 110 (0x006E) becomes 0x6E00; on a big-endian host the value is
    // unchanged.
    return qToBigEndian(hostshort);
}

std::uint16_t(ntohs)(std::uint16_t netshort)
{
    return qFromBigEndian(netshort);
}

HANDLE WSAAsyncGetHostByName(HWND hWnd, UINT wMsg, const char* name, char* buf, int buflen)
{
    HANDLE h = newRequest(hWnd, wMsg, name, buf, buflen);
    if (h == 0)
        return 0;
    // The callback keeps only the handle, not the buffer or window, so every answer has to pass
    // through takeRequest.
    CurrentResolver().LookupHost(h, QString::fromUtf8(name), [h](const HostAnswer& a) {
        answer(h, a.Error, [&a](char* b, int n) { return writeHostEntry(a, b, n); });
    });
    return h;
}

HANDLE WSAAsyncGetAddrByName(HWND hWnd, UINT wMsg, const char* name, char* buf, int buflen)
{
    HANDLE h = newRequest(hWnd, wMsg, name, buf, buflen);
    if (h == 0)
        return 0;
    CurrentResolver().LookupHost(h, QString::fromUtf8(name), [h](const HostAnswer& a) {
        // The final true permits a cut list: error stays 0, and a size above buflen tells the
        // receiver that addresses are missing.
        answer(h, a.Error, [&a](char* b, int n) { return writeAddressList(a, b, n); }, true);
    });
    return h;
}

HANDLE WSAAsyncGetServByName(HWND hWnd, UINT wMsg, const char* name, const char* proto, char* buf, int buflen)
{
    HANDLE h = newRequest(hWnd, wMsg, name, buf, buflen);
    if (h == 0)
        return 0;
    // Copied, and held by value in the callback, because the entry is built later, when the
    // caller's own text may be gone. proto may be null.
    QString n = QString::fromUtf8(name);
    QString p = QString::fromUtf8(proto ? proto : "");
    CurrentResolver().LookupService(h, n, p, [h, n, p](const ServiceAnswer& a) {
        answer(h, a.Error, [&](char* b, int size) { return writeServiceEntry(n, p, a.Port, b, size); });
    });
    return h;
}

int WSACancelAsyncRequest(HANDLE hAsyncTaskHandle)
{
    Request r;
    // The entry goes before Abort, so an answer already under way finds nothing to write to. A
    // request that was already answered gives WSAEINVAL, and its posted message still arrives.
    if (!takeRequest(hAsyncTaskHandle, r))
        return fail(WSAEINVAL);
    CurrentResolver().Abort(hAsyncTaskHandle);
    return 0;
}

bool WSAIsBlocking()
{
    return false;
}

int WSACancelBlockingCall()
{
    return fail(WSAEINVAL);
}

SOCKET socket(int af, int type, int protocol)
{
    State& st = state();
    if (st.startups == 0) {
        lastError = WSANOTINITIALISED;
        return INVALID_SOCKET;
    }
    if (af != AF_INET && af != AF_INET6) {
        lastError = WSAEAFNOSUPPORT;
        return INVALID_SOCKET;
    }
    if (type != SOCK_STREAM) {
        lastError = WSAESOCKTNOSUPPORT;
        return INVALID_SOCKET;
    }
    // Non-blocking from the start: nothing here ever blocks, and setting it
    // later would cost two more system calls on every connection.
    int fd = ::socket(af == AF_INET ? PF_INET : PF_INET6, ::SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
    if (fd < 0) {
        lastError = errorFromErrno(errno);
        return INVALID_SOCKET;
    }
    SOCKET id = st.nextSocket++;
    if (st.nextSocket == INVALID_SOCKET)
        st.nextSocket = 1;
    auto s = std::make_unique<Socket>();
    s->fd = fd;
    s->family = af;
    if (af == AF_INET6) {
        // An IPv6 socket reaches IPv6 addresses alone; IPv4 ones go through
        // IPv4 sockets.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    }
    st.sockets.emplace(id, std::move(s));
    return id;
}

int WSAAsyncSelect(SOCKET id, HWND hWnd, UINT wMsg, long lEvent)
{
    Socket* s = find(id);
    if (!s)
        return fail(WSAENOTSOCK);
    s->wnd = hWnd;
    s->msg = wMsg;
    s->events = lEvent;
    if (!s->selected) {
        s->selected = true;
        s->readNotifier = std::make_unique<Notifier>(s->fd, QSocketNotifier::Read, id, onReadable);
        s->writeNotifier = std::make_unique<Notifier>(s->fd, QSocketNotifier::Write, id, onWritable);
    }
    updateNotifiers(*s);
    return 0;
}

int connect(SOCKET id, const SOCKADDR* name, int namelen)
{
    Socket* s = find(id);
    if (!s)
        return fail(WSAENOTSOCK);
    if (!name)
        return fail(WSAEFAULT);
    // Both address structs begin with the family, so it can be read before it is known which one
    // was passed. The length is then checked for that family before the rest is read.
    if (name->sa_family != s->family)
        return fail(WSAEAFNOSUPPORT);
    if (namelen < static_cast<int>(s->family == AF_INET ? sizeof(SOCKADDR_IN) : sizeof(SOCKADDR_IN6)))
        return fail(WSAEFAULT);
    if (s->connected)
        return fail(WSAEISCONN);
    if (s->connecting)
        return fail(WSAEALREADY);
    // The address is rebuilt in the C library's own struct. Port and address are already in
    // network order and are copied unchanged; only peerPort is converted.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (s->family == AF_INET) {
        const auto* in = reinterpret_cast<const SOCKADDR_IN*>(name);
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = PF_INET;
        a->sin_port = in->sin_port;
        a->sin_addr.s_addr = in->sin_addr;
        length = sizeof *a;
        s->peerPort = ntohs(in->sin_port);
    } else {
        const auto* in6 = reinterpret_cast<const SOCKADDR_IN6*>(name);
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = PF_INET6;
        a->sin6_port = in6->sin6_port;
        a->sin6_flowinfo = in6->sin6_flowinfo;
        std::memcpy(&a->sin6_addr, in6->sin6_addr, 16);
        a->sin6_scope_id = in6->sin6_scope_id;
        length = sizeof *a;
        s->peerPort = ntohs(in6->sin6_port);
    }
    // A connect can succeed at once. No notifier will report it then, so the messages that
    // onWritable would post are posted here, in the same order.
    if (::connect(s->fd, reinterpret_cast<sockaddr*>(&storage), length) == 0) {
        s->connected = true;
        updateNotifiers(*s);
        if (s->selected && (s->events & FD_CONNECT))
            post(id, *s, FD_CONNECT, 0);
        if (s->selected && (s->events & FD_WRITE))
            post(id, *s, FD_WRITE, 0);
        return 0;
    }
    // Saved first, since the calls below may overwrite errno.
    int e = errno;
    if (e == EINPROGRESS) {
        // The caller gets SOCKET_ERROR with WSAEWOULDBLOCK, and the outcome follows as FD_CONNECT
        // from onWritable. Any other error is final and is only returned, not posted.
        s->connecting = true;
        updateNotifiers(*s);
    }
    return fail(errorFromErrno(e));
}

namespace {

int sendTls(Socket& s, const char* buf, int len)
{
    if (len == 0)
        return 0;
    if (s.tlsState == TlsState::Handshaking) {
        // No updateNotifiers is needed, as writeOwed is ignored during the handshake;
        // stepHandshake settles it at the end.
        s.writeOwed = true;
        return fail(WSAEWOULDBLOCK);
    }
    int count = 0;
    switch (s.tls->Write(buf, len, count)) {
    case TlsSession::Step::Done:
        return count;
    case TlsSession::Step::WantWrite:
        s.writeOwed = true;
        updateNotifiers(s);
        return fail(WSAEWOULDBLOCK);
    case TlsSession::Step::WantRead:
        // The retry depends on incoming data, so it is onReadable that posts FD_WRITE for this
        // send.
        s.writeWaitsForRead = true;
        updateNotifiers(s);
        return fail(WSAEWOULDBLOCK);
    case TlsSession::Step::Closed:
        return fail(WSAECONNRESET);
    case TlsSession::Step::Failed:
        break;
    }
    // Any other outcome is final: the notifiers go quiet and the caller learns the reason from
    // this return.
    s.tlsState = TlsState::Failed;
    updateNotifiers(s);
    return fail(tlsError(*s.tls));
}

int recvTls(SOCKET id, Socket& s, char* buf, int len, bool peek)
{
    if (len == 0)
        return 0;
    // Every recv enables the next FD_READ, whatever it returned.
    s.readArmed = true;
    // The notifiers are left as the handshake set them; the armed read takes effect when it ends.
    if (s.tlsState == TlsState::Handshaking)
        return fail(WSAEWOULDBLOCK);
    int count = 0;
    switch (peek ? s.tls->Peek(buf, len, count) : s.tls->Read(buf, len, count)) {
    case TlsSession::Step::Done:
        updateNotifiers(s);
        // Must follow updateNotifiers: if the session still holds bytes, this disarms the read
        // again and posts FD_READ itself.
        postPendingRead(id, s);
        return count;
    case TlsSession::Step::WantRead:
        updateNotifiers(s);
        return fail(WSAEWOULDBLOCK);
    case TlsSession::Step::WantWrite:
        s.readWaitsForWrite = true;
        updateNotifiers(s);
        return fail(WSAEWOULDBLOCK);
    case TlsSession::Step::Closed:
        updateNotifiers(s);
        // The peer's TLS close is given as 0, the same as an ordinary end of stream.
        return 0;
    case TlsSession::Step::Failed:
        break;
    }
    s.tlsState = TlsState::Failed;
    updateNotifiers(s);
    return fail(tlsError(*s.tls));
}

} // namespace

int send(SOCKET id, const char* buf, int len, int)
{
    Socket* s = find(id);
    if (!s)
        return fail(WSAENOTSOCK);
    if (!s->connected)
        return fail(WSAENOTCONN);
    if (len < 0 || (!buf && len > 0))
        return fail(WSAEFAULT);
    // Once TLS has begun, even a failed session keeps this path, so no data goes out in plain
    // text.
    if (s->tls)
        return sendTls(*s, buf, len);
    // May take fewer than len bytes and returns that count. FD_WRITE is owed only after a refusal,
    // so the caller should go on sending until WSAEWOULDBLOCK.
    ssize_t n = ::send(s->fd, buf, static_cast<size_t>(len), MSG_NOSIGNAL);
    if (n < 0) {
        int e = errno;
        if (e == EAGAIN || e == EWOULDBLOCK) {
            s->writeOwed = true;
            updateNotifiers(*s);
        }
        return fail(errorFromErrno(e));
    }
    return static_cast<int>(n);
}

int recv(SOCKET id, char* buf, int len, int flags)
{
    Socket* s = find(id);
    if (!s)
        return fail(WSAENOTSOCK);
    if (!s->connected)
        return fail(WSAENOTCONN);
    if (len < 0 || (!buf && len > 0))
        return fail(WSAEFAULT);
    // Refused before the socket is touched, so this failure does not arm the next FD_READ.
    if (flags & ~MSG_PEEK)
        return fail(WSAEOPNOTSUPP);
    const bool peek = (flags & MSG_PEEK) != 0;
    if (s->tls)
        return recvTls(id, *s, buf, len, peek);
    ssize_t n = ::recv(s->fd, buf, static_cast<size_t>(len), peek ? ::MSG_PEEK : 0);
    // Saved because updateNotifiers may change errno before the result is examined.
    int e = errno;
    // Every recv enables the next FD_READ, whatever it returned.
    s->readArmed = true;
    // If bytes remain, the level-triggered notifier fires again and brings another FD_READ, so one
    // recv need not empty the socket.
    updateNotifiers(*s);
    if (n < 0)
        return fail(errorFromErrno(e));
    return static_cast<int>(n);
}

int WSASetKeepAlive(SOCKET id, std::uint32_t time, std::uint32_t interval)
{
    Socket* s = find(id);
    if (!s)
        return fail(WSAENOTSOCK);
    const int on = 1;
    const int idle = static_cast<int>(std::max<std::uint32_t>(1, time / 1000));
    const int every = static_cast<int>(std::max<std::uint32_t>(1, interval / 1000));
    const int probes = KeepAliveProbes;
    // Unacknowledged data counts as a dead peer after the same time as
    // unanswered probes do (TCP_USER_TIMEOUT, in milliseconds).
    const unsigned int unacknowledged = time + interval * static_cast<unsigned int>(probes);
    if (::setsockopt(s->fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        ::setsockopt(s->fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
        ::setsockopt(s->fd, IPPROTO_TCP, TCP_KEEPINTVL, &every, sizeof every) != 0 ||
        ::setsockopt(s->fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0 ||
        ::setsockopt(s->fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged, sizeof unacknowledged) != 0)
        return fail(errorFromErrno(errno));
    return 0;
}

int closesocket(SOCKET id)
{
    auto& sockets = state().sockets;
    auto it = sockets.find(id);
    if (it == sockets.end())
        return fail(WSAENOTSOCK);
    // Taken out of the table before it is released, so that find no longer returns it meanwhile.
    // The handle is gone even when close reports an error.
    std::unique_ptr<Socket> s = std::move(it->second);
    sockets.erase(it);
    if (release(*s) != 0)
        return fail(errorFromErrno(errno));
    return 0;
}

int WSAStartTls(SOCKET id, const char* serverName, const std::optional<TTrustedCertificate>& trusted)
{
    Socket* s = find(id);
    if (!s)
        return fail(WSAENOTSOCK);
    if (!s->selected || s->tls)
        return fail(WSAEINVAL);
    if (!s->connected)
        return fail(WSAENOTCONN);
    const QString name = QString::fromUtf8(serverName ? serverName : "");
    // Sessions are kept per name and port: the same server, reached again.
    s->tls = std::make_unique<TlsSession>(s->fd, name, name.toStdString() + ":" + std::to_string(s->peerPort),
                                          trusted);
    s->tlsState = TlsState::Handshaking;
    // The first step sends the ClientHello; its end, even at once, is
    // posted like every later one.
    stepHandshake(id, *s);
    return 0;
}

bool WSAGetTlsResumed(SOCKET id)
{
    Socket* s = find(id);
    // False until the handshake is done, and again after a later TLS failure.
    return s && s->tls && s->tlsState == TlsState::On && s->tls->Resumed();
}

QString WSAGetTlsErrorText(SOCKET id)
{
    Socket* s = find(id);
    if (!s || !s->tls)
        return QString();
    return s->tls->ErrorText();
}

TlsSession::CertificateCheck WSAGetTlsCertificateCheck(SOCKET id)
{
    Socket* s = find(id);
    // None therefore also stands for an unknown socket or one without TLS, not just for a check
    // that passed.
    if (!s || !s->tls)
        return TlsSession::CertificateCheck::None;
    return s->tls->FailedCheck();
}

TCertificateFacts WSAGetTlsCertificate(SOCKET id)
{
    Socket* s = find(id);
    if (!s || !s->tls)
        return TCertificateFacts{};
    return s->tls->Certificate();
}

int WinsockStartupCount()
{
    return state().startups;
}

int OpenSocketCount()
{
    // Counts every handle not yet closed, connected or not.
    return static_cast<int>(state().sockets.size());
}

} // namespace platform
