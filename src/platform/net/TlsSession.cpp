#include "TlsSession.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

namespace platform {

// The BIO between OpenSSL and the socket. OpenSSL's own socket BIO writes
// with write(2), which raises SIGPIPE on a connection the server has
// closed; this one sends with MSG_NOSIGNAL, and keeps errno and the end of
// the stream for the session to report.
struct TlsSocketBio {
    static TlsSession* Session(BIO* b) { return static_cast<TlsSession*>(BIO_get_data(b)); }

    static int Write(BIO* b, const char* data, int len)
    {
        TlsSession* s = Session(b);
        BIO_clear_retry_flags(b);
        ssize_t n = 0;
        do
            n = ::send(s->FFd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_write(b);
        else
            s->FSystemError = errno;
        return -1;
    }

    static int Read(BIO* b, char* out, int len)
    {
        TlsSession* s = Session(b);
        BIO_clear_retry_flags(b);
        ssize_t n = 0;
        do
            n = ::recv(s->FFd, out, static_cast<size_t>(len), 0);
        while (n < 0 && errno == EINTR);
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0) {
            s->FEof = true;
            return 0;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_read(b);
        else
            s->FSystemError = errno;
        return -1;
    }

    static long Ctrl(BIO* b, int cmd, long, void*)
    {
        switch (cmd) {
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_CTRL_EOF:
            // OpenSSL tells a truncated connection from a failed read by this.
            return Session(b)->FEof ? 1 : 0;
        default:
            return 0;
        }
    }

    static int Create(BIO* b)
    {
        BIO_set_init(b, 1);
        return 1;
    }

    static BIO_METHOD* Method()
    {
        static BIO_METHOD* method = [] {
            BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket without SIGPIPE");
            if (m) {
                BIO_meth_set_write(m, Write);
                BIO_meth_set_read(m, Read);
                BIO_meth_set_ctrl(m, Ctrl);
                BIO_meth_set_create(m, Create);
            }
            return m;
        }();
        return method;
    }
};

namespace {

QString openSslReason(unsigned long e);

// What the trusted CAs are read from, with the state of the files: when it
// changes, the context is made anew.
std::string trustStamp()
{
    auto setting = [](const char* variable, const char* fallback) {
        const char* value = std::getenv(variable);
        return std::string(value ? value : fallback);
    };
    const std::string file = setting(X509_get_default_cert_file_env(), X509_get_default_cert_file());
    const std::string dir = setting(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
    std::string stamp = file + '\n' + dir;
    for (const std::string& path : {file, dir}) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            stamp += '\n' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
                     std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
                     std::to_string(st.st_mtim.tv_nsec);
        else
            stamp += "\n-";
    }
    return stamp;
}

} // namespace

// The one client context of the process and the sessions kept for
// resumption. It lives as long as the process (never destroyed, so that no
// exit handler of OpenSSL's can run before it goes). UI thread only.
struct TlsClientContext {
    SSL_CTX* Context = nullptr;
    std::string Stamp;
    std::map<std::string, SSL_SESSION*> Sessions;

    static TlsClientContext& Get()
    {
        static TlsClientContext* context = new TlsClientContext;
        return *context;
    }

    // The context for a new connection; nullptr, with OpenSSL's error
    // queue telling why, when none can be made.
    SSL_CTX* Current()
    {
        std::string stamp = trustStamp();
        if (Context && stamp == Stamp)
            return Context;
        // Sessions verified against other CAs are not to be resumed.
        ForgetAll();
        SSL_CTX_free(Context);
        Context = Make();
        Stamp = Context ? std::move(stamp) : std::string();
        return Context;
    }

    static SSL_CTX* Make()
    {
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        if (!context)
            return nullptr;
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
        SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION);
        // Like send(2): a write may take part of the bytes, and a retry may
        // come from another buffer holding the same bytes.
        SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        // The chain is checked by the session, which knows its trusted
        // certificate.
        SSL_CTX_set_cert_verify_callback(context, TlsSession::VerifyChain, nullptr);
        // Missing default files are no error here: verification then fails.
        SSL_CTX_set_default_verify_paths(context);
        // Sessions are kept here, by key, not in OpenSSL's cache, which
        // a client cannot look up by server.
        SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(context, NewSession);
        return context;
    }

    // OpenSSL hands over a session the server issued: a TLS 1.3 ticket
    // after the handshake, a TLS 1.2 session at its end. Kept when the
    // connection's server was verified; 1 keeps OpenSSL's reference.
    static int NewSession(SSL* ssl, SSL_SESSION* session)
    {
        auto* owner = static_cast<TlsSession*>(SSL_get_app_data(ssl));
        if (!owner || owner->FKey.empty() || owner->FAcceptedByTrust || SSL_get_verify_result(ssl) != X509_V_OK ||
            !SSL_get0_peer_certificate(ssl) || SSL_SESSION_is_resumable(session) != 1)
            return 0;
        Get().Keep(owner->FKey, session);
        return 1;
    }

    void Keep(const std::string& key, SSL_SESSION* session)
    {
        SSL_SESSION*& slot = Sessions[key];
        SSL_SESSION_free(slot);
        slot = session;
    }

    // The key's session when it can still be resumed, handed over with a
    // reference of its own; nullptr when there is none.
    SSL_SESSION* Take(const std::string& key)
    {
        auto it = Sessions.find(key);
        if (it == Sessions.end())
            return nullptr;
        SSL_SESSION* session = it->second;
        const bool fresh = SSL_SESSION_is_resumable(session) == 1 &&
                           SSL_SESSION_get_time(session) + SSL_SESSION_get_timeout(session) > std::time(nullptr);
        // A TLS 1.3 ticket serves one connection (RFC 8446 appendix C.4):
        // that connection brings the next one. A TLS 1.2 session id may be
        // resumed again.
        if (!fresh || SSL_SESSION_get_protocol_version(session) == TLS1_3_VERSION) {
            Sessions.erase(it);
            if (!fresh) {
                SSL_SESSION_free(session);
                return nullptr;
            }
            return session;
        }
        SSL_SESSION_up_ref(session);
        return session;
    }

    void Forget(const std::string& key)
    {
        auto it = Sessions.find(key);
        if (it == Sessions.end())
            return;
        SSL_SESSION_free(it->second);
        Sessions.erase(it);
    }

    void ForgetAll()
    {
        for (auto& [key, session] : Sessions)
            SSL_SESSION_free(session);
        Sessions.clear();
    }
};

namespace {

QString openSslReason(unsigned long e)
{
    if (e == 0)
        return QCoreApplication::translate("TlsSession", "unknown error");
    if (const char* reason = ERR_reason_error_string(e))
        return QString::fromUtf8(reason);
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return QString::fromUtf8(text);
}

// The check an OpenSSL verdict on a certificate says it failed.
unsigned problemOf(long verdict)
{
    switch (verdict) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return cpName;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return cpDates;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        return cpAuthority;
    default:
        return cpOther;
    }
}

int problemIndex(unsigned problem)
{
    switch (problem) {
    case cpAuthority:
        return 0;
    case cpName:
        return 1;
    case cpDates:
        return 2;
    default:
        return 3;
    }
}

QString nameText(const X509_NAME* name)
{
    BIO* out = BIO_new(BIO_s_mem());
    if (!out)
        return QString();
    // RFC 2253, its UTF-8 left as it is.
    X509_NAME_print_ex(out, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    QString text = QString::fromUtf8(data, size > 0 ? size : 0);
    BIO_free(out);
    return text;
}

QDateTime timeOf(const ASN1_TIME* time)
{
    std::tm tm{};
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1)
        return QDateTime();
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), QTime(tm.tm_hour, tm.tm_min, tm.tm_sec),
                     QTimeZone::utc());
}

SSL* sslOf(X509_STORE_CTX* store)
{
    return static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
}

constexpr struct {
    unsigned Problem;
    const char* Word;
} coveredWords[] = {{cpAuthority, "authority"}, {cpName, "name"}, {cpDates, "dates"}};

} // namespace

QString FingerprintText(const QByteArray& Bytes)
{
    return QString::fromLatin1(Bytes.toHex(':').toUpper());
}

bool CertificateMayBeTrusted(unsigned Problems)
{
    return Problems != 0 && (Problems & cpOther) == 0;
}

TTrustedCertificate TTrustedCertificate::Of(const TCertificateFacts& Facts)
{
    return TTrustedCertificate{Facts.Sha256, Facts.Place, Facts.Problems & (cpAuthority | cpName | cpDates)};
}

std::optional<TTrustedCertificate> TTrustedCertificate::FromText(const QString& Text)
{
    const QStringList words = Text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() < 2 || !words[0].startsWith(QLatin1String("SHA256:"), Qt::CaseInsensitive))
        return std::nullopt;
    const QString hex = words[0].mid(7);
    // 32 pairs of hex digits with a colon between each two.
    if (hex.size() != 32 * 3 - 1)
        return std::nullopt;
    const auto isHex = [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    };
    QByteArray bytes;
    for (qsizetype i = 0; i < hex.size(); i += 3) {
        if ((i + 2 < hex.size() && hex[i + 2] != QLatin1Char(':')) || !isHex(hex[i]) || !isHex(hex[i + 1]))
            return std::nullopt;
        bytes.append(static_cast<char>(hex.mid(i, 2).toUInt(nullptr, 16)));
    }
    TTrustedCertificate trust{bytes, words[1], 0};
    if (!trust.Place.contains(QLatin1Char(':')))
        return std::nullopt;
    for (qsizetype i = 2; i < words.size(); ++i) {
        unsigned found = 0;
        for (const auto& w : coveredWords)
            if (words[i].compare(QLatin1String(w.Word), Qt::CaseInsensitive) == 0)
                found = w.Problem;
        if (found == 0)
            return std::nullopt;
        trust.Covers |= found;
    }
    return trust;
}

bool TTrustedCertificate::IsFor(const TCertificateFacts& Facts) const
{
    return !Facts.IsNull() && !Facts.Place.isEmpty() && Sha256 == Facts.Sha256 &&
           Place.compare(Facts.Place, Qt::CaseInsensitive) == 0;
}

QString TTrustedCertificate::Text() const
{
    QString text = QStringLiteral("SHA256:") + FingerprintText(Sha256) + QLatin1Char(' ') + Place;
    for (const auto& w : coveredWords)
        if (Covers & w.Problem)
            text += QLatin1Char(' ') + QLatin1String(w.Word);
    return text;
}

TlsSession::TlsSession(int fd, const QString& serverName, std::string resumptionKey,
                       std::optional<TTrustedCertificate> trusted)
    : FFd(fd), FKey(std::move(resumptionKey)), FTrusted(std::move(trusted))
{
    in6_addr address{};
    const QByteArray latin = serverName.toLatin1();
    FNameIsAddress = ::inet_pton(AF_INET, latin.constData(), &address) == 1 ||
                     ::inet_pton(AF_INET6, latin.constData(), &address) == 1;
    if (FNameIsAddress) {
        FName = latin;
    } else {
        // Certificates and SNI carry an internationalised name in its ASCII
        // form (RFC 5890).
        FName = QUrl::toAce(serverName);
        if (FName.isEmpty())
            FName = serverName.toUtf8();
    }
    // An empty name would switch the name check off.
    if (FName.isEmpty() || FName.contains('\0')) {
        FSetupError = QCoreApplication::translate("TlsSession", "no server name to check the certificate against");
        return;
    }

    ERR_clear_error();
    SSL_CTX* context = TlsClientContext::Get().Current();
    if (!context || !BIO_meth_get_write(TlsSocketBio::Method())) {
        FSetupError =
            QCoreApplication::translate("TlsSession", "cannot set up TLS: %1").arg(openSslReason(ERR_peek_error()));
        return;
    }
    FSsl = SSL_new(context);
    BIO* bio = FSsl ? BIO_new(TlsSocketBio::Method()) : nullptr;
    if (!bio) {
        FSetupError =
            QCoreApplication::translate("TlsSession", "cannot set up TLS: %1").arg(openSslReason(ERR_peek_error()));
        return;
    }
    BIO_set_data(bio, this);
    SSL_set_bio(FSsl, bio, bio);
    SSL_set_connect_state(FSsl);

    bool named = false;
    if (FNameIsAddress) {
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(FSsl), FName.constData()) == 1;
    } else {
        SSL_set_hostflags(FSsl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        named = SSL_set1_host(FSsl, FName.constData()) == 1 &&
                SSL_set_tlsext_host_name(FSsl, FName.constData()) == 1;
    }
    if (!named)
        FSetupError = QCoreApplication::translate("TlsSession", "cannot check the certificate against the name %1")
                          .arg(QString::fromUtf8(FName));
    SSL_set_app_data(FSsl, this);
    if (named && !FKey.empty()) {
        if (SSL_SESSION* session = TlsClientContext::Get().Take(FKey)) {
            SSL_set_session(FSsl, session);
            SSL_SESSION_free(session);
        }
    }
    ERR_clear_error();
}

TlsSession::~TlsSession()
{
    if (FSsl)
        SSL_set_app_data(FSsl, nullptr);
    SSL_free(FSsl);
}

TlsSession::Step TlsSession::Handshake()
{
    if (FFailure != Failure::None)
        return Step::Failed;
    if (!FSetupError.isEmpty())
        return Fail(Failure::Protocol, FSetupError);
    if (FEstablished)
        return Step::Done;
    ERR_clear_error();
    FSystemError = 0;
    const int r = SSL_do_handshake(FSsl);
    if (r == 1) {
        // With SSL_VERIFY_PEER a rejected certificate ends the handshake
        // before this; the test only makes sure of it.
        const long verdict = SSL_get_verify_result(FSsl);
        if (verdict != X509_V_OK || !SSL_get0_peer_certificate(FSsl))
            return FailCertificate(verdict);
        FResumed = SSL_session_reused(FSsl) == 1;
        // A resumed session skips the chain's check; the name check is
        // made again against the certificate the session was verified with.
        if (FResumed && !ResumedIdentityHolds())
            return FailCertificate(FNameIsAddress ? X509_V_ERR_IP_ADDRESS_MISMATCH : X509_V_ERR_HOSTNAME_MISMATCH);
        FEstablished = true;
        return Step::Done;
    }
    const Step step = FromError(r);
    // A close_notify in the middle of the handshake is an end like any other.
    if (step == Step::Closed)
        return Fail(Failure::Eof, QString());
    return step;
}

bool TlsSession::ResumedIdentityHolds() const
{
    X509* peer = SSL_get0_peer_certificate(FSsl);
    if (!peer)
        return false;
    if (FNameIsAddress)
        return X509_check_ip_asc(peer, FName.constData(), 0) == 1;
    return X509_check_host(peer, FName.constData(), static_cast<std::size_t>(FName.size()),
                           X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

int TlsSession::KeptSessions()
{
    return static_cast<int>(TlsClientContext::Get().Sessions.size());
}

void TlsSession::ForgetSessions()
{
    TlsClientContext::Get().ForgetAll();
}

TlsSession::Step TlsSession::Read(char* buf, int len, int& Count)
{
    return Transfer(Count, [&](std::size_t* n) { return SSL_read_ex(FSsl, buf, static_cast<std::size_t>(len), n); });
}

TlsSession::Step TlsSession::Peek(char* buf, int len, int& Count)
{
    return Transfer(Count, [&](std::size_t* n) { return SSL_peek_ex(FSsl, buf, static_cast<std::size_t>(len), n); });
}

TlsSession::Step TlsSession::Write(const char* buf, int len, int& Count)
{
    return Transfer(Count, [&](std::size_t* n) { return SSL_write_ex(FSsl, buf, static_cast<std::size_t>(len), n); });
}

TlsSession::Step TlsSession::Transfer(int& Count, const std::function<int(std::size_t*)>& op)
{
    Count = 0;
    if (FFailure != Failure::None)
        return Step::Failed;
    ERR_clear_error();
    FSystemError = 0;
    std::size_t n = 0;
    const int r = op(&n);
    if (r == 1) {
        Count = static_cast<int>(n);
        return Step::Done;
    }
    return FromError(r);
}

bool TlsSession::HasPending() const
{
    return FSsl && FFailure == Failure::None && (SSL_pending(FSsl) > 0 || SSL_has_pending(FSsl) == 1);
}

void TlsSession::Shutdown()
{
    if (!FEstablished || FFailure != Failure::None)
        return;
    ERR_clear_error();
    SSL_shutdown(FSsl);
    ERR_clear_error();
}

TlsSession::Step TlsSession::FromError(int result)
{
    const int error = SSL_get_error(FSsl, result);
    switch (error) {
    case SSL_ERROR_WANT_READ:
        return Step::WantRead;
    case SSL_ERROR_WANT_WRITE:
        return Step::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
        return Step::Closed;
    case SSL_ERROR_SYSCALL:
        if (FSystemError != 0)
            return Fail(Failure::System, QString::fromLocal8Bit(std::strerror(FSystemError)));
        return Fail(Failure::Eof, QString());
    case SSL_ERROR_SSL: {
        const long verdict = SSL_get_verify_result(FSsl);
        if (!FEstablished && verdict != X509_V_OK)
            return FailCertificate(verdict);
        const unsigned long e = ERR_peek_error();
        if (ERR_GET_LIB(e) == ERR_LIB_SSL && ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
            return Fail(Failure::Eof, QString());
        if (FSystemError != 0)
            return Fail(Failure::System, QString::fromLocal8Bit(std::strerror(FSystemError)));
        return Fail(Failure::Protocol, openSslReason(e));
    }
    default:
        return Fail(Failure::Protocol,
                    QCoreApplication::translate("TlsSession", "unexpected OpenSSL state %1").arg(error));
    }
}

TlsSession::Step TlsSession::FailCertificate(long verdict)
{
    switch (problemOf(verdict)) {
    case cpName:
        FFailedCheck = CertificateCheck::Name;
        break;
    case cpDates:
        FFailedCheck = CertificateCheck::Expiry;
        break;
    case cpAuthority:
        FFailedCheck = CertificateCheck::Trust;
        break;
    default:
        FFailedCheck = CertificateCheck::Other;
        break;
    }
    QString reason = QString::fromUtf8(X509_verify_cert_error_string(verdict));
    // A changed certificate, or the trusted one from elsewhere: the user
    // is to hear that it is not the one trusted.
    if (FTrusted && !FCertificate.IsNull() && !FTrusted->IsFor(FCertificate))
        reason = QCoreApplication::translate("TlsSession", "%1 (not the certificate trusted for this server)").arg(reason);
    return Fail(Failure::Certificate, reason);
}

int TlsSession::VerifyChain(X509_STORE_CTX* store, void*)
{
    SSL* ssl = sslOf(store);
    auto* owner = ssl ? static_cast<TlsSession*>(SSL_get_app_data(ssl)) : nullptr;
    if (!owner)
        return X509_verify_cert(store);
    return owner->Verify(store);
}

int TlsSession::CollectProblem(int ok, X509_STORE_CTX* store)
{
    if (ok == 1)
        return 1;
    SSL* ssl = sslOf(store);
    auto* owner = ssl ? static_cast<TlsSession*>(SSL_get_app_data(ssl)) : nullptr;
    if (!owner)
        return 0;
    const long verdict = X509_STORE_CTX_get_error(store);
    const unsigned problem = problemOf(verdict);
    if ((owner->FCertificate.Problems & problem) == 0)
        owner->FFirstError[problemIndex(problem)] = verdict;
    owner->FCertificate.Problems |= problem;
    if (owner->FOrder.size() < 4 && (owner->FOrderSeen & problem) == 0) {
        owner->FOrder.push_back(problem);
        owner->FOrderSeen |= problem;
    }
    // On, to meet the chain's other problems too: a trust has to cover all
    // of them. A problem that no trust covers ends the check here.
    return problem == cpOther ? 0 : 1;
}

int TlsSession::Verify(X509_STORE_CTX* store)
{
    FCertificate = TCertificateFacts{};
    FAcceptedByTrust = false;
    FOrder.clear();
    FOrderSeen = 0;
    if (X509* leaf = X509_STORE_CTX_get0_cert(store)) {
        FCertificate.Subject = nameText(X509_get_subject_name(leaf));
        FCertificate.Issuer = nameText(X509_get_issuer_name(leaf));
        FCertificate.NotBefore = timeOf(X509_get0_notBefore(leaf));
        FCertificate.NotAfter = timeOf(X509_get0_notAfter(leaf));
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (X509_digest(leaf, EVP_sha256(), digest, &length) == 1)
            FCertificate.Sha256 = QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
    }
    FCertificate.Place = QString::fromStdString(FKey);
    X509_STORE_CTX_set_verify_cb(store, CollectProblem);
    const int ok = X509_verify_cert(store);
    const unsigned problems = FCertificate.Problems;
    if (problems == 0)
        return ok;
    const bool same = FTrusted && FTrusted->IsFor(FCertificate);
    const unsigned uncovered = same ? problems & ~FTrusted->Covers : problems;
    if (ok == 1 && uncovered == 0) {
        FAcceptedByTrust = true;
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    // Refused: for the first problem met that the trust does not cover.
    for (unsigned problem : FOrder)
        if (uncovered & problem) {
            X509_STORE_CTX_set_error(store, FFirstError[problemIndex(problem)]);
            break;
        }
    return 0;
}

TlsSession::Step TlsSession::Fail(Failure failure, const QString& reason)
{
    FFailure = failure;
    // The next connection to this server starts without a session that
    // may be what failed.
    if (!FEstablished && !FKey.empty())
        TlsClientContext::Get().Forget(FKey);
    if (failure == Failure::Certificate) {
        FErrorText = QCoreApplication::translate("TlsSession", "Certificate verification failed: %1").arg(reason);
    } else {
        QString what = reason;
        if (failure == Failure::Eof && FEstablished)
            what = QCoreApplication::translate("TlsSession", "the server closed the connection without a TLS close");
        else if (failure == Failure::Eof)
            what = QCoreApplication::translate("TlsSession", "the server closed the connection");
        FErrorText = FEstablished ? QCoreApplication::translate("TlsSession", "TLS connection failed: %1").arg(what)
                                  : QCoreApplication::translate("TlsSession", "TLS handshake failed: %1").arg(what);
    }
    ERR_clear_error();
    return Step::Failed;
}

} // namespace platform
