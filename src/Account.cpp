#include "Account.h"

#include "IniFile.h"
#include "NewMail.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QTime>

#include <utility>


namespace {

const QString SettingsFileName = QStringLiteral("Vantrel.ini");

// The mailboxes of every account of the process, numbered on.
unsigned NextMailbox()
{
    static unsigned mailboxes = 0;
    return ++mailboxes;
}

// A server's reply line as the tooltip shows it: control characters, which
// a hostile server could use to forge lines of its own, become blanks.
QString ReplyText(const QString& reply)
{
    QString text = reply;
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char(' ');
    return text.trimmed();
}

} // namespace

// The time of a check as the tooltip gives it: the user's own short format,
// to the minute (some locales' short format has the seconds too).
QString CheckTime()
{
    const QLocale locale;
    // The format is made once for each locale: every check asks for it, and
    // a regular expression is compiled anew each time it is made.
    static QString formatLocale;
    static QString format;
    if (format.isEmpty() || formatLocale != locale.name()) {
        formatLocale = locale.name();
        format = locale.timeFormat(QLocale::ShortFormat);
        format.remove(QRegularExpression(QStringLiteral("[:.]s{1,2}")));
    }
    return locale.toString(QTime::currentTime(), format);
}

// Why a check failed, in the user's words, from the failure's kind and
// message (see Account.h).
QString FailureReason(const std::exception& failure, bool opened, const QByteArray& startTls)
{
    const auto* e = dynamic_cast<const EConnectionError*>(&failure);
    if (!e) {
        if (const auto* convert = dynamic_cast<const EConvertError*>(&failure))
            return QCoreApplication::translate("TVantrel", "the server's answer could not be read (%1)")
                .arg(convert->Message());
        return QCoreApplication::translate("TVantrel", "the check failed");
    }
    const QString reply = ReplyText(e->Message());
    // The server's login delay that held the check back, in seconds.
    const auto* soon = dynamic_cast<const ELoginTooSoon*>(e);
    const int delay = soon ? soon->Delay() : 0;
    // A negative reply with no line: the server closed the connection.
    const auto withReply = [&](const char* text) {
        return reply.isEmpty() ? QCoreApplication::translate("TVantrel", "the server closed the connection")
                               : QCoreApplication::translate("TVantrel", text).arg(reply);
    };
    switch (e->Kind()) {
    case TFailKind::UserRefused:
        return withReply(QT_TRANSLATE_NOOP("TVantrel", "the user name was refused (%1)"));
    case TFailKind::LoginRefused:
        return withReply(QT_TRANSLATE_NOOP("TVantrel", "the password was refused (%1)"));
    case TFailKind::StlsRefused:
        return startTls == "STARTTLS" ? withReply(QT_TRANSLATE_NOOP("TVantrel", "the server refused STARTTLS (%1)"))
                    : withReply(QT_TRANSLATE_NOOP("TVantrel", "the server refused STLS (%1)"));
    case TFailKind::ServerError:
        return withReply(QT_TRANSLATE_NOOP("TVantrel", "the server answered with an error (%1)"));
    case TFailKind::LoginDelay:
        return withReply(QT_TRANSLATE_NOOP("TVantrel", "the server refused a login so soon after the last one (%1)"));
    case TFailKind::InUse:
        return withReply(QT_TRANSLATE_NOOP("TVantrel", "the mailbox is in use by another session (%1)"));
    case TFailKind::ServerTemporary:
        return withReply(QT_TRANSLATE_NOOP("TVantrel", "the server reported a temporary problem (%1)"));
    case TFailKind::ServerPermanent:
        return withReply(QT_TRANSLATE_NOOP("TVantrel", "the server reported a lasting problem (%1)"));
    case TFailKind::LoginTooSoon:
        return QCoreApplication::translate("TVantrel", "the server allows a check only every %n second(s)", nullptr,
                                           delay);
    case TFailKind::NameUnknown:
        return QCoreApplication::translate("TVantrel", "the server's name is unknown");
    case TFailKind::Refused:
        return QCoreApplication::translate("TVantrel", "the server could not be reached (connection refused)");
    case TFailKind::Unreachable:
        return QCoreApplication::translate("TVantrel", "the server could not be reached (no route to it)");
    case TFailKind::TimedOut:
        return opened ? QCoreApplication::translate("TVantrel", "the server did not answer in time")
                      : QCoreApplication::translate("TVantrel", "the server could not be reached (timed out)");
    case TFailKind::Canceled:
        return QCoreApplication::translate("TVantrel", "the check was canceled");
    case TFailKind::CertName:
        return QCoreApplication::translate("TVantrel", 
                                           "the server's certificate was refused (it is not for the server's name)");
    case TFailKind::CertExpired:
        return QCoreApplication::translate("TVantrel", 
                                           "the server's certificate was refused (it has expired or is not yet valid)");
    case TFailKind::CertUntrusted:
        return QCoreApplication::translate("TVantrel", 
                                           "the server's certificate was refused (it is not from a trusted authority)");
    case TFailKind::CertRejected:
        return QCoreApplication::translate("TVantrel", "the server's certificate was refused (%1)").arg(reply);
    case TFailKind::TlsFailed:
        return QCoreApplication::translate("TVantrel", "the secure connection failed (%1)").arg(reply);
    case TFailKind::Other:
        break;
    }
    return QCoreApplication::translate("TVantrel", "the connection failed (%1)").arg(reply);
}


TAccount::TAccount(TComponent* AOwner) : TComponent(AOwner), FMailbox(NextMailbox())
{
    Pop3 = new TPOP3(this);
    Pop3->Name = QStringLiteral("POP31");
    Pop3->DefaultPort = 110;
    Pop3->OnStatusChange = [this](TObject* Sender) {
        if (OnStatusChange)
            OnStatusChange(Sender);
    };

    Imap = new TIMAP4(this);
    Imap->Name = QStringLiteral("IMAP41");
    Imap->OnStatusChange = [this](TObject* Sender) {
        if (OnStatusChange)
            OnStatusChange(Sender);
    };

    Idle = new TImapIdle(this);
    Idle->Name = QStringLiteral("ImapIdle");
    Idle->OnChange = [this](TObject* Sender) {
        ChangePending = true;
        if (OnIdleChange)
            OnIdleChange(Sender);
    };
}

TAccount::~TAccount()
{
    EndMark();
}

void TAccount::EndMark()
{
    // The delete ends the wait of the mark's fiber first (TMailBase), which
    // then leaves MarkSeen and finds FMarker taken: the client is freed
    // here alone.
    if (TIMAP4* marker = std::exchange(FMarker, nullptr))
        delete marker;
}

TMailbox* TAccount::Client() const
{
    if (Settings.Protocol == mpIMAP)
        return Imap;
    return Pop3;
}

TPasswordBinding TAccount::Binding() const
{
    return TPasswordBinding{Settings.Server, Settings.Port, Settings.Security, Settings.UserName,
                            Settings.Protocol == mpIMAP ? TPasswordProtocol::Imap : TPasswordProtocol::Pop3};
}

void TAccount::ReadStoredPassword(std::chrono::milliseconds keyringTimeout)
{
    TIniFile ini(SettingsFileName);
    const unsigned generation = PasswordGeneration;
    TStoredPassword read = ReadPassword(ini, Binding(), keyringTimeout, AccountPasswordPlace(PasswordIndex));
    // The read waits on the keyring, and the Setup dialog may have been
    // confirmed meanwhile: its password stands, not what the read found.
    if (generation != PasswordGeneration)
        return;
    StoredPassword = std::move(read);
    UseStoredPassword();
}

void TAccount::UseStoredPassword()
{
    // A password saved for another server, port or user name, or for a
    // stronger security, is not sent: the program goes on as without one
    // until the Setup dialog is confirmed again.
    const bool allowed =
        StoredPassword.State == TStoredPassword::Stored && BindingAllows(StoredPassword.Binding, Binding());
    Password = allowed ? StoredPassword.Password : QString();
}

bool TAccount::CanCheck() const
{
    const bool unreadable = StoredPassword.State == TStoredPassword::Unreadable;
    return !Settings.Server.isEmpty() && !Settings.UserName.isEmpty() && (!Password.isEmpty() || unreadable);
}

bool TAccount::IdleCheckDue() const
{
    return IdleCheckFoundNew || !IdleCheckAt.isValid() || IdleCheckAt.elapsed() >= Idle->RetryDelay;
}

void TAccount::Cancel()
{
    if (FRunning)
        FRunning->Cancel();
    if (FMarker)
        FMarker->Cancel();
}

void TAccount::MailboxChanged(bool otherMailbox)
{
    FMailbox = NextMailbox();
    Cancel();
    Idle->Stop();
    if (otherMailbox) {
        HasCount = false;
        MessageCount = 0;
        NewMessages = 0;
        NewSummaries.clear();
        Detail.clear();
        LastFailed = false;
    }
}

TAccount::TOutcome TAccount::Check(bool Remember)
{
    // Every failure of a check ends it without a message box, and the
    // previous result stays on show; Detail says when it failed and why.
    // The connection is released, so that no socket outlives a check.
    TMailbox* client = Client();
    struct Running {
        TMailbox*& running;
        ~Running() { running = nullptr; }
    } running{FRunning};
    FRunning = client;
    const unsigned mailbox = FMailbox;
    const auto failed = [this, mailbox, client](const QString& reason) {
        try {
            client->Disconnect();
        } catch (...) {
        }
        if (mailbox != FMailbox)
            return Dropped;
        Detail = QCoreApplication::translate("TVantrel", "Check failed at %1: %2").arg(CheckTime(), reason);
        LastFailed = true;
        return Failed;
    };
    // The settings are there, but the password is not at hand: the check
    // fails as one that cannot reach the server does.
    if (Password.isEmpty())
        return failed(QCoreApplication::translate("TVantrel", "the stored password could not be read"));
    TOutcome outcome = Completed;
    try {
        client->Server = Settings.Server;
        client->UserName = Settings.UserName;
        client->Password = Password;
        client->Security = Settings.Security;
        client->ServerPort = Settings.Port;
        // The mailbox of each protocol keeps the ids seen in it apart.
        const QString key = MailboxKey(client->ProtocolKey(), Settings.Server, Settings.UserName);
        std::vector<TMessageSummary> summaries;
        if (Remember && WantSummaries)
            // Asked after the count and before the ids are kept, so that
            // they are the ones CountNewMessages counts below. Summaries
            // switched off since the check began are not fetched.
            client->Check(
                [this, client, &key] {
                    if (!WantSummaries)
                        return QStringList();
                    return NewMessageIds(key, client->MessageCount(), client->FMessageIds, client->FMessageIdsKnown,
                                         TMailbox::MaxSummaries);
                },
                summaries);
        else
            client->Check();
        // A check of the mailbox before a change of settings starts no
        // IDLE connection either: the next check of the new one does.
        if (mailbox == FMailbox) {
            MessageCount = client->MessageCount();
            HasCount = true;
            NewMessages = Remember ? CountNewMessages(key, MessageCount, client->FMessageIds, client->FMessageIdsKnown)
                                   : 0;
            // Nor kept, when they were switched off during the fetch.
            NewSummaries = WantSummaries ? std::move(summaries) : std::vector<TMessageSummary>();
            Detail = QCoreApplication::translate("TVantrel", "Checked at %1").arg(CheckTime());
            LastFailed = false;
        } else {
            outcome = Dropped;
        }
    } catch (const std::exception& e) {
        outcome = failed(FailureReason(e, client->Opened(), client->StartTlsCommand()));
    } catch (...) {
        outcome = failed(QCoreApplication::translate("TVantrel", "the check failed"));
    }
    return outcome;
}

bool TAccount::MarkSeen(const QStringList& Ids)
{
    if (FMarker || Settings.Protocol != mpIMAP || Password.isEmpty() || Ids.isEmpty())
        return false;
    // A client of its own for each mark, owned by nobody: the account's
    // end deletes it first, and a mark that ends deletes it here, unless
    // that end is the account's (it took FMarker then).
    auto* marker = new TIMAP4(nullptr);
    FMarker = marker;
    struct Release {
        TIMAP4*& current;
        TIMAP4* marker;
        ~Release()
        {
            if (current == marker) {
                current = nullptr;
                delete marker;
            }
        }
    } release{FMarker, marker};
    marker->Server = Settings.Server;
    marker->UserName = Settings.UserName;
    marker->Password = Password;
    marker->Security = Settings.Security;
    marker->ServerPort = Settings.Port;
    marker->TimeOut = Imap->TimeOut;
    try {
        return marker->MarkSeen(Ids);
    } catch (...) {
        // The connection is released on every way out.
        try {
            marker->Disconnect();
        } catch (...) {
        }
        return false;
    }
}

void TAccount::StartIdle(std::int64_t maxRetryDelay)
{
    TMailbox* client = Client();
    if (!client->OffersIdle() || client->ConnectedAddress().si_family == 0) {
        Idle->Stop();
        return;
    }
    Idle->MaxRetryDelay = maxRetryDelay;
    // Where the check got through, not the first of the server's addresses,
    // which may be one that refuses (an IPv6 address without a route).
    Idle->Start(client->ConnectedAddress(), client->Port(), client->TlsName(), client->ConnectedSecurity(),
                client->UserName, client->Password, client->AccessToken);
}
