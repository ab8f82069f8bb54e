#include "Account.h"

#include "IniFile.h"
#include "NewMail.h"
#include "oauth/OAuthPresets.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QTime>
#include <QTimer>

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
    return AccountBinding(Settings);
}

void TAccount::ReadStoredPassword(std::chrono::milliseconds keyringTimeout, bool MayPrompt)
{
    TIniFile ini(SettingsFileName);
    const unsigned generation = PasswordGeneration;
    TStoredPassword read =
        ReadPassword(ini, Binding(), keyringTimeout, AccountPasswordPlace(PasswordIndex), MayPrompt);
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
    // An account that signs in is checked without a refresh token too: the
    // check says "sign-in needed", and the tray offers the sign-in.
    if (Settings.Auth == authOAuth2)
        return !Settings.Server.isEmpty() && !Settings.UserName.isEmpty();
    // The online account gives the rest before each check.
    if (Settings.Auth == authGOA)
        return !Settings.GoaAccount.isEmpty();
    const bool unreadable = StoredPassword.State == TStoredPassword::Unreadable;
    return !Settings.Server.isEmpty() && !Settings.UserName.isEmpty() && (!Password.isEmpty() || unreadable);
}

TOAuthSettings OAuthSettingsOf(const TAccountSettings& Account)
{
    TOAuthSettings settings;
    settings.Issuer = Account.OAuthIssuer;
    settings.ClientId = Account.OAuthClientId;
    settings.Scope = Account.OAuthScope;
    settings.ClientSecret = BuiltInClientSecret(Account.OAuthIssuer, Account.OAuthClientId);
    settings.Metadata = BuiltInMetadata(Account.OAuthIssuer);
    return settings;
}

TOAuthSettings TAccount::OAuthSettings() const
{
    return OAuthSettingsOf(Settings);
}

TOAuthClient* TAccount::OAuth()
{
    const TOAuthSettings wanted = OAuthSettings();
    const auto same = [](const TOAuthSettings& a, const TOAuthSettings& b) {
        return a.Issuer == b.Issuer && a.ClientId == b.ClientId && a.Scope == b.Scope
               && a.ClientSecret == b.ClientSecret;
    };
    if (!FOAuth || !same(FOAuthFor, wanted)) {
        FOAuth = std::make_unique<TOAuthClient>(wanted);
        FOAuthFor = wanted;
    }
    return FOAuth.get();
}

namespace {

QString SignInNeededText()
{
    return QCoreApplication::translate("TVantrel", "sign-in needed");
}

} // namespace

void TAccount::TakeTokens(const TOAuthResult& result)
{
    AccessToken = result.AccessToken;
    // A server that does not say how long the token lives: it is used until
    // a login is refused, and renewed after an hour at the latest.
    const std::chrono::seconds life{result.ExpiresIn.value_or(60 * 60)};
    AccessTokenExpires = std::chrono::steady_clock::now() + life;
    TokenRefused = false;
}

void TAccount::StoreRefreshToken(const QString& RefreshToken, std::chrono::milliseconds keyringTimeout)
{
    TIniFile ini(SettingsFileName);
    // The token is in use whether or not the store takes it: a failed write
    // costs a sign-in at the next start, not this session's checks.
    Password = RefreshToken;
    ++PasswordGeneration;
    try {
        SavePassword(ini, RefreshToken, Binding(), keyringTimeout, AccountPasswordPlace(PasswordIndex));
        StoredPassword.State = RefreshToken.isEmpty() ? TStoredPassword::None : TStoredPassword::Stored;
        StoredPassword.Password = RefreshToken;
        StoredPassword.Binding = Binding();
    } catch (const std::exception&) {
    }
}

void TAccount::CancelCredential()
{
    if (FOAuth)
        FOAuth->Cancel();
    FSigningIn = false;
    if (std::function<void(const TReady&)> then = std::exchange(FReady, nullptr))
        then(TReady{QString(), true});
}

void TAccount::PrepareCredential(bool Renew, std::function<void(const TReady&)> Then)
{
    // Then is always called from the event loop, never from inside this
    // call: the caller's state is whole when it runs.
    const auto later = [this, Then](const TReady& ready) {
        FReady = Then;
        QTimer::singleShot(0, &FLater, [this, ready] {
            if (std::function<void(const TReady&)> then = std::exchange(FReady, nullptr))
                then(ready);
        });
    };
    if (FReady) {
        // One step at a time; the one under way keeps its Then.
        QTimer::singleShot(0, &FLater, [Then] {
            Then(TReady{QCoreApplication::translate("TVantrel", "a sign-in or a check of this account is under way")});
        });
        return;
    }
    if (Settings.Auth == authGOA) {
        FReady = std::move(Then);
        PrepareOnlineAccount(Renew);
        return;
    }
    if (Settings.Auth != authOAuth2 || FSigningIn) {
        later(TReady{FSigningIn && Settings.Auth == authOAuth2 ? SignInNeededText() : QString()});
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!Renew && !AccessToken.isEmpty() && AccessTokenExpires - now > RenewMargin) {
        later(TReady{});
        return;
    }
    AccessToken.clear();
    // A keyring that did not answer keeps the token it holds: that is no
    // reason to sign in again, and the read is tried again before the next
    // check.
    if (Password.isEmpty() && !SignInNeeded && StoredPassword.State == TStoredPassword::Unreadable) {
        later(TReady{QCoreApplication::translate("TVantrel", "the stored sign-in could not be read")});
        return;
    }
    if (Password.isEmpty() || SignInNeeded) {
        // Without a refresh token: a password from before (a stored record
        // of another kind) is never sent to the issuer.
        SignInNeeded = true;
        later(TReady{SignInNeededText()});
        return;
    }
    FReady = std::move(Then);
    const unsigned mailbox = FMailbox;
    OAuth()->Refresh(Password, [this, mailbox](const TOAuthResult& result) {
        std::function<void(const TReady&)> then = std::exchange(FReady, nullptr);
        if (!then)
            return;
        if (mailbox != FMailbox) {
            then(TReady{QString(), true});
            return;
        }
        switch (result.Fail) {
        case TOAuthFail::None:
            TakeTokens(result);
            if (result.RefreshTokenRotated)
                // The old token is dead now: the new one is stored before
                // anything else can end the program.
                StoreRefreshToken(result.RefreshToken, KeyringTimeout);
            then(TReady{});
            return;
        case TOAuthFail::InvalidGrant:
            // Revoked, expired or rotated away: it will never work again.
            StoreRefreshToken(QString(), KeyringTimeout);
            SignInNeeded = true;
            then(TReady{SignInNeededText()});
            return;
        default:
            then(TReady{QCoreApplication::translate("TVantrel", "the sign-in could not be renewed: %1")
                            .arg(result.Message)});
            return;
        }
    });
}

void TAccount::PrepareOnlineAccount(bool Renew)
{
    if (!FGoa)
        FGoa = std::make_unique<platform::TOnlineAccounts>();
    const unsigned mailbox = FMailbox;
    AccessToken.clear();
    FGoaPassword.clear();
    // A change of mailbox meanwhile (MailboxChanged) has ended this step as
    // canceled already: an answer after it belongs to the account before.
    // It must touch neither the new settings, nor a credential, nor the
    // Then of a step started since.
    const auto stale = [this, mailbox] { return mailbox != FMailbox; };
    // Ends the step.
    const auto finish = [this, stale](const QString& failure) {
        if (stale())
            return;
        std::function<void(const TReady&)> then = std::exchange(FReady, nullptr);
        if (then)
            then(TReady{failure, false});
    };
    // Ends it with the service's own word for what went wrong, else with
    // fallback.
    const auto fail = [finish](const platform::TGoaError& error, const QString& fallback) {
        finish(error.Message.isEmpty() ? fallback : error.Message);
    };
    const QString needed = QCoreApplication::translate("TVantrel", "sign-in needed in the desktop's online accounts");
    const QString id = Settings.GoaAccount;
    FGoa->Find(id, [this, id, Renew, stale, finish, fail, needed](const std::optional<platform::TGoaMailAccount>& found,
                                                    const platform::TGoaError& error) {
        if (stale())
            return;
        if (error || !found) {
            fail(error, QCoreApplication::translate("TVantrel", "the online account is gone"));
            return;
        }
        if (found->AttentionNeeded) {
            // Signed in again in the desktop's settings, not here.
            finish(needed);
            return;
        }
        // The desktop's account says where the mail is, each time.
        const QString host = found->Server;
        const std::uint16_t port = found->Port;
        Settings.Server = host;
        Settings.Port = port;
        Settings.UserName = found->UserName;
        Settings.Security = found->Security;
        Settings.Protocol = mpIMAP;
        if (found->OAuth2) {
            const auto token = [this, id, stale, finish, fail, needed] {
                FGoa->AccessToken(id, [this, stale, finish, fail, needed](const QString& accessToken, int expiresIn,
                                                            const platform::TGoaError& error) {
                    if (stale())
                        return;
                    if (error || accessToken.isEmpty()) {
                        fail(error, needed);
                        return;
                    }
                    // Asked for again before every check; a mark between
                    // checks uses it only within its life.
                    AccessToken = accessToken;
                    AccessTokenExpires = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(expiresIn, 0));
                    finish(QString());
                });
            };
            if (!Renew) {
                token();
                return;
            }
            FGoa->EnsureCredentials(id, [token, stale, fail, needed](bool ok, const platform::TGoaError& error) {
                if (stale())
                    return;
                if (!ok) {
                    fail(error, needed);
                    return;
                }
                token();
            });
            return;
        }
        if (found->Password) {
            FGoa->Password(id, [this, stale, finish, fail](const QString& password, const platform::TGoaError& error) {
                if (stale())
                    return;
                if (error || password.isEmpty()) {
                    fail(error, QCoreApplication::translate("TVantrel", "the stored password could not be read"));
                    return;
                }
                FGoaPassword = password;
                finish(QString());
            });
            return;
        }
        finish(QCoreApplication::translate("TVantrel", "the online account signs in in a way this program does not know"));
    });
}

void TAccount::SignIn(TOAuthClient::TOpenUrl Open, std::function<void(const QString& Failure)> Done)
{
    if (FReady || FSigningIn) {
        QTimer::singleShot(0, &FLater, [Done] {
            Done(QCoreApplication::translate("TVantrel", "a sign-in or a check of this account is under way"));
        });
        return;
    }
    FSigningIn = true;
    const unsigned mailbox = FMailbox;
    OAuth()->SignIn(std::move(Open), [this, mailbox, Done](const TOAuthResult& result) {
        FSigningIn = false;
        if (mailbox != FMailbox) {
            Done(QCoreApplication::translate("TVantrel", "the account's settings changed during the sign-in"));
            return;
        }
        if (result.Fail != TOAuthFail::None) {
            Done(result.Message);
            return;
        }
        if (result.RefreshToken.isEmpty()) {
            Done(QCoreApplication::translate("TVantrel", "the authorization server gave no refresh token"));
            return;
        }
        TakeTokens(result);
        SignInNeeded = false;
        SignInTold = false;
        StoreRefreshToken(result.RefreshToken, KeyringTimeout);
        Done(QString());
    });
}

bool TAccount::IdleCheckDue() const
{
    return IdleCheckFoundNew || !IdleCheckAt.isValid() || IdleCheckAt.elapsed() >= Idle->RetryDelay;
}

void TAccount::Cancel()
{
    CancelCredential();
    if (FRunning)
        FRunning->Cancel();
    if (FMarker)
        FMarker->Cancel();
}

void TAccount::MailboxChanged(bool otherMailbox)
{
    FMailbox = NextMailbox();
    Cancel();
    // A token belongs to the settings it was issued for.
    AccessToken.clear();
    TokenRefused = false;
    SignInNeeded = false;
    SignInTold = false;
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
    // An online account that has a password: that one, asked for just now.
    const bool token = Settings.Auth == authOAuth2 || (Settings.Auth == authGOA && FGoaPassword.isEmpty());
    const QString password = Settings.Auth == authGOA ? std::exchange(FGoaPassword, QString()) : Password;
    TokenRefused = false;
    FailKind = TFailKind::Other;
    FailOpened = false;
    if (token && AccessToken.isEmpty())
        return failed(QCoreApplication::translate("TVantrel", "sign-in needed"));
    if (!token && password.isEmpty())
        return failed(QCoreApplication::translate("TVantrel", "the stored password could not be read"));
    TOutcome outcome = Completed;
    RejectedCertificate = {};
    try {
        client->Server = Settings.Server;
        client->UserName = Settings.UserName;
        // A refresh token never goes to the mail server: only the access
        // token does, and no password beside it.
        client->Password = token ? QString() : password;
        client->AccessToken = token ? AccessToken : QString();
        client->Security = Settings.Security;
        client->ServerPort = Settings.Port;
        client->TrustedCertificate = Settings.TrustedCertificate;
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
            CheckedAt = CheckTime();
            Detail = QCoreApplication::translate("TVantrel", "Checked at %1").arg(CheckedAt);
            LastFailed = false;
        } else {
            outcome = Dropped;
        }
    } catch (const std::exception& e) {
        const auto* connection = dynamic_cast<const EConnectionError*>(&e);
        const bool refused = token && connection && connection->Kind() == TFailKind::LoginRefused;
        FailKind = connection ? connection->Kind() : TFailKind::Other;
        FailOpened = client->Opened();
        QString reason = FailureReason(e, client->Opened(), client->StartTlsCommand());
        // A changed certificate, or the trusted one met elsewhere: the
        // user is to know that the trust did not apply.
        const platform::TCertificateFacts& rejected = client->RejectedCertificate;
        if (Settings.TrustedCertificate && !rejected.IsNull() && !Settings.TrustedCertificate->IsFor(rejected))
            reason = QCoreApplication::translate("TVantrel", "%1; it is not the certificate trusted for this account")
                         .arg(reason);
        outcome = failed(reason);
        TokenRefused = refused && outcome == Failed;
        if (outcome == Failed)
            RejectedCertificate = rejected;
    } catch (...) {
        outcome = failed(QCoreApplication::translate("TVantrel", "the check failed"));
    }
    return outcome;
}

bool TAccount::MarkSeen(const QStringList& Ids)
{
    const bool token = Settings.Auth != authPassword;
    if (token && AccessTokenExpires <= std::chrono::steady_clock::now() + RenewMargin / 2)
        return false;
    if (FMarker || Settings.Protocol != mpIMAP || (token ? AccessToken : Password).isEmpty() || Ids.isEmpty())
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
    marker->Password = token ? QString() : Password;
    marker->AccessToken = token ? AccessToken : QString();
    marker->Security = Settings.Security;
    marker->ServerPort = Settings.Port;
    marker->TrustedCertificate = Settings.TrustedCertificate;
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
    Idle->TrustedCertificate = Settings.TrustedCertificate;
    // Where the check got through, not the first of the server's addresses,
    // which may be one that refuses (an IPv6 address without a route).
    Idle->Start(client->ConnectedAddress(), client->Port(), client->TlsName(), client->ConnectedSecurity(),
                client->UserName, client->Password, client->AccessToken);
}
