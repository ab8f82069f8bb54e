#include "Mailbox.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstring>

void TMailbox::Check()
{
    Connect();
    Login();
    Count();
    Quit();
    Disconnect();
}

void TMailbox::Check(const std::function<QStringList()>& NewIds, std::vector<TMessageSummary>& Summaries)
{
    Summaries.clear();
    Connect();
    Login();
    Count();
    QStringList ids = NewIds ? NewIds() : QStringList();
    if (ids.size() > MaxSummaries)
        ids.resize(MaxSummaries);
    if (!ids.isEmpty())
        FetchSummaries(ids, Summaries);
    Quit();
    Disconnect();
}

void TMailbox::FetchSummaries(const QStringList& /*Ids*/, std::vector<TMessageSummary>& /*Out*/)
{
}

void TMailbox::SetStatus(TPOP3Status status)
{
    FStatus = status;
    DoStatusChange(this);
}

void TMailbox::DoStatusChange(TObject* Sender)
{
    if (OnStatusChange)
        OnStatusChange(Sender);
}

namespace {

// 127.0.0.0/8, ::1, and ::ffff:127.0.0.0/104 (RFC 4291 section 2.5.5.2).
bool isLoopback(const platform::SOCKADDR_INET& address)
{
    if (address.si_family == platform::AF_INET) {
        // Network order: the first byte in memory is the first of the four.
        std::uint8_t first = 0;
        std::memcpy(&first, &address.Ipv4.sin_addr, 1);
        return first == 127;
    }
    if (address.si_family != platform::AF_INET6)
        return false;
    const std::uint8_t* a = address.Ipv6.sin6_addr;
    static constexpr std::uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static constexpr std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(a, loopback, 16) == 0 || (std::memcmp(a, mapped, 12) == 0 && a[12] == 127);
}

// RFC 7628 section 3.1: the authorization identity of the GS2 header is a
// saslname, where "," and "=" are written "=2C" and "=3D" (RFC 5801
// section 4).
QByteArray saslName(const QString& name)
{
    QByteArray out;
    for (char c : name.toUtf8()) {
        if (c == ',')
            out += "=2C";
        else if (c == '=')
            out += "=3D";
        else
            out += c;
    }
    return out;
}

} // namespace

bool TMailbox::TokenMayGo() const
{
    return TokenMayGo(FSecurity, FAddresses);
}

bool TMailbox::TokenMayGo(TSecurity security, const std::vector<platform::SOCKADDR_INET>& addresses)
{
    if (security != secNone)
        return true;
    if (addresses.empty())
        return false;
    return std::all_of(addresses.begin(), addresses.end(), isLoopback);
}

QByteArray TMailbox::TokenResponse(TTokenMechanism mechanism) const
{
    return TokenResponse(mechanism, UserName, AccessToken, Server, FPort);
}

QByteArray TMailbox::TokenResponse(TTokenMechanism mechanism, const QString& userName, const QString& accessToken,
                                   const QString& server, std::uint16_t port)
{
    // The key/value pairs hold no ^A of their own: a control byte in a
    // value would end it early and begin another pair.
    const auto clean = [](const QString& text) {
        QByteArray bytes = text.toUtf8();
        bytes.removeIf([](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
        return bytes;
    };
    const QByteArray bearer = "auth=Bearer " + clean(accessToken) + '\x01';
    if (mechanism == TTokenMechanism::XOAuth2)
        return "user=" + clean(userName) + '\x01' + bearer + '\x01';
    // "n,a=user," (no channel binding), then host and port, which RFC 7628
    // section 3.1 names for the server to check that the token is meant
    // for it.
    return "n,a=" + saslName(QString::fromUtf8(clean(userName))) + ",\x01" + "host=" + clean(server) + '\x01' +
           "port=" + QByteArray::number(port) + '\x01' + bearer + '\x01';
}

QByteArray TMailbox::TokenFailureAnswer(TTokenMechanism mechanism)
{
    return mechanism == TTokenMechanism::OAuthBearer ? QByteArrayLiteral("AQ==") : QByteArray();
}

QString TMailbox::TokenFailureStatus(const QByteArray& challenge)
{
    // The challenge is one server line, bounded as every line is; its
    // status is shown only as a short word of the characters RFC 6749
    // section 5.2 uses for error codes.
    const QByteArray json = QByteArray::fromBase64(challenge.trimmed());
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return QString();
    const QString status = document.object().value(QLatin1String("status")).toString();
    if (status.isEmpty() || status.size() > 64)
        return QString();
    for (QChar c : status)
        if (c.unicode() < 0x21 || c.unicode() > 0x7e || c == QLatin1Char('"') || c == QLatin1Char('\\'))
            return QString();
    return status;
}

QString TMailbox::WithTokenStatus(const QString& refusal, const QString& status)
{
    if (status.isEmpty() || refusal.contains(status, Qt::CaseInsensitive))
        return refusal;
    return refusal + QStringLiteral(" (") + status + QLatin1Char(')');
}
