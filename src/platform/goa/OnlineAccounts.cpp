#include "OnlineAccounts.h"

#include "mailbase.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QMap>
#include <QVariantMap>

#include <algorithm>
#include <utility>

namespace platform {
namespace {

const QString Service = QStringLiteral("org.gnome.OnlineAccounts");
const QString ManagerPath = QStringLiteral("/org/gnome/OnlineAccounts");
const QString ObjectManagerInterface = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString AccountInterface = QStringLiteral("org.gnome.OnlineAccounts.Account");
const QString MailInterface = QStringLiteral("org.gnome.OnlineAccounts.Mail");
const QString OAuth2Interface = QStringLiteral("org.gnome.OnlineAccounts.OAuth2Based");
const QString PasswordInterface = QStringLiteral("org.gnome.OnlineAccounts.PasswordBased");
// GetPassword's id of the password the Mail interface's IMAP login uses.
const QString ImapPasswordId = QStringLiteral("imap-password");

// One object of GetManagedObjects: its interfaces with their properties.
struct TObject {
    QString Path;
    QMap<QString, QVariantMap> Interfaces;
};

// GetManagedObjects answers a{oa{sa{sv}}}; false for any other answer.
bool ReadManagedObjects(const QDBusMessage& Reply, std::vector<TObject>& Objects)
{
    if (Reply.signature() != QLatin1String("a{oa{sa{sv}}}") || Reply.arguments().size() != 1)
        return false;
    const QDBusArgument objects = Reply.arguments().at(0).value<QDBusArgument>();
    objects.beginMap();
    while (!objects.atEnd()) {
        objects.beginMapEntry();
        QDBusObjectPath path;
        objects >> path;
        TObject object{path.path(), {}};
        objects.beginMap();
        while (!objects.atEnd()) {
            objects.beginMapEntry();
            QString name;
            QVariantMap properties;
            objects >> name >> properties;
            objects.endMapEntry();
            object.Interfaces.insert(name, properties);
        }
        objects.endMap();
        objects.endMapEntry();
        Objects.push_back(std::move(object));
    }
    objects.endMap();
    return true;
}

// A property of the type the interface gives it; one of another type
// counts as absent.
QString StringProperty(const QVariantMap& Properties, const QString& Name)
{
    const QVariant value = Properties.value(Name);
    return value.metaType().id() == QMetaType::QString ? value.toString() : QString();
}

bool BoolProperty(const QVariantMap& Properties, const QString& Name)
{
    const QVariant value = Properties.value(Name);
    return value.metaType().id() == QMetaType::Bool && value.toBool();
}

// The service keeps the IMAP server as the user typed it: a host name or
// address, with ":port" after it where the user gave one, an IPv6
// address then in brackets (RFC 3986 section 3.2.2). Anything else is
// kept whole as the host, for the connection to fail on.
void SplitHostPort(const QString& HostPort, QString& Host, std::uint16_t& Port)
{
    Host = HostPort;
    Port = 0;
    QString host;
    QString port;
    if (HostPort.startsWith(QLatin1Char('['))) {
        const qsizetype close = HostPort.indexOf(QLatin1Char(']'));
        if (close < 0)
            return;
        host = HostPort.mid(1, close - 1);
        if (close + 1 == HostPort.size()) {
            if (!host.isEmpty())
                Host = host;
            return;
        }
        if (HostPort.at(close + 1) != QLatin1Char(':'))
            return;
        port = HostPort.mid(close + 2);
    } else {
        // A bare IPv6 address has more than one colon, and no port.
        if (HostPort.count(QLatin1Char(':')) != 1)
            return;
        const qsizetype colon = HostPort.indexOf(QLatin1Char(':'));
        host = HostPort.left(colon);
        port = HostPort.mid(colon + 1);
    }
    const bool digits = !port.isEmpty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    const uint value = digits ? port.toUInt() : 0;
    if (host.isEmpty() || value == 0 || value > 65535)
        return;
    Host = host;
    Port = static_cast<std::uint16_t>(value);
}

TGoaError Failure(TGoaFail Fail, QString Message)
{
    return TGoaError{Fail, std::move(Message)};
}

// What an error reply means for the user. The bus's own errors say
// whether anybody owns the service's name and whether it answered; the
// service's NotAuthorized means that it cannot sign in for the account
// until the user does so again in the desktop's settings.
TGoaError ErrorOf(const QDBusMessage& Reply)
{
    const QString name = Reply.errorName();
    const QString serviceText = Reply.errorMessage().isEmpty() ? name : Reply.errorMessage();
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
        || name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")
        || name == QLatin1String("org.freedesktop.DBus.Error.Disconnected")
        || name.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn.")))
        return Failure(TGoaFail::NoService,
                       QCoreApplication::translate("OnlineAccounts", "GNOME Online Accounts is not running."));
    // The time limit ran out, or the owner of the name left the bus before
    // it answered (the bus answers for it).
    if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply")
        || name == QLatin1String("org.freedesktop.DBus.Error.Timeout")
        || name == QLatin1String("org.freedesktop.DBus.Error.TimedOut"))
        return Failure(TGoaFail::NoAnswer,
                       QCoreApplication::translate("OnlineAccounts", "GNOME Online Accounts did not answer."));
    // The account's object went between the look-up and the call.
    if (name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject")
        || name == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface")
        || name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod"))
        return Failure(TGoaFail::NoAccount,
                       QCoreApplication::translate("OnlineAccounts", "GNOME Online Accounts no longer has this account."));
    if (name == QLatin1String("org.gnome.OnlineAccounts.Error.NotAuthorized"))
        return Failure(TGoaFail::NotAuthorized,
                       QCoreApplication::translate("OnlineAccounts",
                                                   "Sign-in needed: sign in to this account again in the desktop's "
                                                   "settings (Online Accounts). The service says: %1")
                           .arg(serviceText));
    return Failure(TGoaFail::Refused,
                   QCoreApplication::translate("OnlineAccounts", "GNOME Online Accounts: %1").arg(serviceText));
}

TGoaError Malformed()
{
    return Failure(TGoaFail::Malformed,
                   QCoreApplication::translate("OnlineAccounts", "GNOME Online Accounts gave an answer that cannot be read."));
}

// Sends Call with the time limit and hands its reply (or the error that
// stands for it) to Done from the event loop, once. Done runs only while
// Context lives: the watcher is Context's, and goes with it when the call
// has not finished by then; a finished one deletes itself. QtDBus finishes
// a call that could not be sent (no bus) from the event loop too.
void Start(QObject* Context, const QDBusMessage& Call, std::chrono::milliseconds Limit,
           std::function<void(const QDBusMessage& Reply)> Done)
{
    const int limit = static_cast<int>(std::clamp<long long>(Limit.count(), 1, 0x7fffffff));
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(Call, limit), Context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, &QObject::deleteLater);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, Context,
                     [Done = std::move(Done)](QDBusPendingCallWatcher* w) { Done(w->reply()); });
}

} // namespace

struct TOnlineAccounts::TFound {
    TGoaMailAccount Account;
    QString Path;
};

TOnlineAccounts::TOnlineAccounts(QObject* parent) : QObject(parent) {}

TOnlineAccounts::~TOnlineAccounts() = default;

void TOnlineAccounts::listObjects(std::function<void(const std::vector<TFound>& Found, const TGoaError& Error)> Done)
{
    const QDBusMessage call =
        QDBusMessage::createMethodCall(Service, ManagerPath, ObjectManagerInterface, QStringLiteral("GetManagedObjects"));
    // The service is started by the bus where it is installed but not yet
    // running (it is D-Bus activated), so the call may start it.
    Start(this, call, TimeLimit, [Done = std::move(Done)](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage) {
            Done({}, ErrorOf(reply));
            return;
        }
        std::vector<TObject> objects;
        if (!ReadManagedObjects(reply, objects)) {
            Done({}, Malformed());
            return;
        }
        std::vector<TFound> found;
        for (const TObject& object : objects) {
            const auto account = object.Interfaces.constFind(AccountInterface);
            const auto mail = object.Interfaces.constFind(MailInterface);
            if (account == object.Interfaces.cend() || mail == object.Interfaces.cend())
                continue;
            if (!BoolProperty(*mail, QStringLiteral("ImapSupported"))
                || BoolProperty(*account, QStringLiteral("MailDisabled")))
                continue;
            TGoaMailAccount a;
            a.Id = StringProperty(*account, QStringLiteral("Id"));
            if (a.Id.isEmpty())
                continue;
            a.Name = StringProperty(*account, QStringLiteral("PresentationIdentity"));
            if (a.Name.isEmpty())
                a.Name = StringProperty(*mail, QStringLiteral("EmailAddress"));
            a.Provider = StringProperty(*account, QStringLiteral("ProviderName"));
            SplitHostPort(StringProperty(*mail, QStringLiteral("ImapHost")), a.Server, a.Port);
            a.UserName = StringProperty(*mail, QStringLiteral("ImapUserName"));
            // ImapUseSsl is TLS from the first byte, ImapUseTls the STARTTLS
            // upgrade (RFC 3501 section 6.2.1).
            a.Security = BoolProperty(*mail, QStringLiteral("ImapUseSsl"))   ? secTls
                         : BoolProperty(*mail, QStringLiteral("ImapUseTls")) ? secStartTls
                                                                               : secNone;
            a.OAuth2 = object.Interfaces.contains(OAuth2Interface);
            a.Password = object.Interfaces.contains(PasswordInterface);
            a.AttentionNeeded = BoolProperty(*account, QStringLiteral("AttentionNeeded"));
            found.push_back(TFound{std::move(a), object.Path});
        }
        Done(found, {});
    });
}

void TOnlineAccounts::findObject(const QString& Id, TFoundDone Done)
{
    listObjects([Id, Done = std::move(Done)](const std::vector<TFound>& found, const TGoaError& error) {
        if (error) {
            Done(std::nullopt, error);
            return;
        }
        const auto it = std::find_if(found.begin(), found.end(), [&](const TFound& f) { return f.Account.Id == Id; });
        if (it == found.end()) {
            Done(std::nullopt, Failure(TGoaFail::NoAccount,
                                       QCoreApplication::translate("OnlineAccounts",
                                                                   "GNOME Online Accounts has no mail account \"%1\".")
                                           .arg(Id)));
            return;
        }
        Done(*it, {});
    });
}

void TOnlineAccounts::callAccount(const QString& Path, const QString& Interface, const QString& Method,
                                  const QVariantList& Arguments, const QString& Signature, TReplyDone Done)
{
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, Method);
    call.setArguments(Arguments);
    Start(this, call, TimeLimit, [Signature, Done = std::move(Done)](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage)
            Done(reply, ErrorOf(reply));
        else if (reply.signature() != Signature)
            Done(reply, Malformed());
        else
            Done(reply, {});
    });
}

void TOnlineAccounts::List(TListDone Done)
{
    listObjects([Done = std::move(Done)](const std::vector<TFound>& found, const TGoaError& error) {
        std::vector<TGoaMailAccount> accounts;
        accounts.reserve(found.size());
        for (const TFound& f : found)
            accounts.push_back(f.Account);
        Done(accounts, error);
    });
}

void TOnlineAccounts::Find(const QString& Id, TFindDone Done)
{
    findObject(Id, [Done = std::move(Done)](const std::optional<TFound>& found, const TGoaError& error) {
        Done(found ? std::optional<TGoaMailAccount>(found->Account) : std::nullopt, error);
    });
}

void TOnlineAccounts::AccessToken(const QString& Id, TTokenDone Done)
{
    findObject(Id, [this, Done = std::move(Done)](const std::optional<TFound>& found, const TGoaError& error) mutable {
        if (!found) {
            Done(QString(), 0, error);
            return;
        }
        if (!found->Account.OAuth2) {
            Done(QString(), 0,
                 Failure(TGoaFail::NotSupported,
                         QCoreApplication::translate("OnlineAccounts",
                                                     "The account \"%1\" of GNOME Online Accounts does not sign in "
                                                     "with OAuth2.")
                             .arg(found->Account.Name)));
            return;
        }
        // GetAccessToken answers (s access_token, i expires_in).
        callAccount(found->Path, OAuth2Interface, QStringLiteral("GetAccessToken"), {}, QStringLiteral("si"),
                    [Done = std::move(Done)](const QDBusMessage& reply, const TGoaError& error) {
                        if (error) {
                            Done(QString(), 0, error);
                            return;
                        }
                        const QString token = reply.arguments().at(0).toString();
                        if (token.isEmpty()) {
                            Done(QString(), 0, Malformed());
                            return;
                        }
                        Done(token, std::max(0, reply.arguments().at(1).toInt()), {});
                    });
    });
}

void TOnlineAccounts::EnsureCredentials(const QString& Id, TEnsureDone Done)
{
    findObject(Id, [this, Done = std::move(Done)](const std::optional<TFound>& found, const TGoaError& error) mutable {
        if (!found) {
            Done(false, error);
            return;
        }
        // EnsureCredentials answers (i expires_in): the credentials' life,
        // which tells the caller nothing it can use; the token itself is
        // asked for anew.
        callAccount(found->Path, AccountInterface, QStringLiteral("EnsureCredentials"), {}, QStringLiteral("i"),
                    [Done = std::move(Done)](const QDBusMessage&, const TGoaError& error) { Done(!error, error); });
    });
}

void TOnlineAccounts::Password(const QString& Id, TPasswordDone Done)
{
    findObject(Id, [this, Done = std::move(Done)](const std::optional<TFound>& found, const TGoaError& error) mutable {
        if (!found) {
            Done(QString(), error);
            return;
        }
        if (!found->Account.Password) {
            Done(QString(),
                 Failure(TGoaFail::NotSupported,
                         QCoreApplication::translate("OnlineAccounts",
                                                     "The account \"%1\" of GNOME Online Accounts does not sign in "
                                                     "with a password.")
                             .arg(found->Account.Name)));
            return;
        }
        // GetPassword (in s id, out s password).
        callAccount(found->Path, PasswordInterface, QStringLiteral("GetPassword"), {ImapPasswordId}, QStringLiteral("s"),
                    [Done = std::move(Done)](const QDBusMessage& reply, const TGoaError& error) {
                        Done(error ? QString() : reply.arguments().at(0).toString(), error);
                    });
    });
}

} // namespace platform
