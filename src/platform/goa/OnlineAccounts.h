#pragma once
// A client of the desktop's online accounts: the GNOME Online Accounts
// service, org.gnome.OnlineAccounts on the session bus. It lists the mail
// accounts the user has set up there (each an object under
// /org/gnome/OnlineAccounts, found with the ObjectManager's
// GetManagedObjects) and asks the service for what an account signs in
// with: an OAuth 2.0 access token (OAuth2Based.GetAccessToken), a check of
// the account's credentials (Account.EnsureCredentials, which also clears
// AttentionNeeded once they work again) or the IMAP password
// (PasswordBased.GetPassword).
//
// Everything is asynchronous: a call returns at once and its TDone runs
// later from the event loop, exactly once, whatever happens: an answer, an
// error from the service, no owner of the service's name, the owner gone
// before it answers, or no answer within TimeLimit (each D-Bus call has the
// limit of its own). Nothing here waits or runs an event loop of its own;
// a TDone never runs inside the call that started it, and it is the last
// thing done for that call, so it may delete this object. Once the object
// is deleted, the TDones of its calls still under way never run.
//
// Every call looks the account up anew: an account the user removed,
// whose mail was turned off, or that the service no longer has is no
// account here. The access token is never kept: the caller asks before
// every connection, and the service renews it as it needs to. No token or
// password appears in a Message, and nothing here writes a log.

#include <QObject>
#include <QString>
#include <QVariantList>

class QDBusMessage;

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// mailbase.h; the values are secNone, secStartTls and secTls.
enum TSecurity : std::uint8_t;

namespace platform {

// A mail account of the service, as its Account and Mail interfaces
// describe it.
struct TGoaMailAccount {
    QString Id;       // Account.Id: what the settings keep (GOA Account)
    QString Name;     // Account.PresentationIdentity, else Mail.EmailAddress
    QString Provider; // Account.ProviderName, for the user ("Google")
    QString Server;   // Mail.ImapHost without its ":port"
    // The port that Mail.ImapHost names after the host ("host:993",
    // "[2001:db8::1]:993"); 0 where it names none: the one of Security.
    std::uint16_t Port = 0;
    QString UserName; // Mail.ImapUserName
    // Mail.ImapUseSsl: secTls; else Mail.ImapUseTls: secStartTls; else secNone.
    TSecurity Security{};
    bool OAuth2 = false;   // it has the OAuth2Based interface
    bool Password = false; // it has the PasswordBased interface
    // Account.AttentionNeeded: its credentials no longer work, and the user
    // has to sign in again in the desktop's settings.
    bool AttentionNeeded = false;
};

enum class TGoaFail : std::uint8_t {
    None,
    NoService,     // no session bus, or nobody owns org.gnome.OnlineAccounts
    NoAnswer,      // no answer within the time limit, or the owner left first
    NoAccount,     // the service has no mail account of that id
    NotSupported,  // the account signs in another way (no OAuth2Based, no PasswordBased)
    NotAuthorized, // the service cannot sign in for it: sign in again in the desktop's settings
    Refused,       // another error of the service (Message: its own text)
    Malformed,     // an answer that is not of the interface's signature
};

struct TGoaError {
    TGoaFail Fail = TGoaFail::None;
    QString Message; // for the user; empty when Fail is None
    explicit operator bool() const { return Fail != TGoaFail::None; }
};

class TOnlineAccounts : public QObject {
    Q_OBJECT
public:
    // How long one call waits for the service's answer. The service may
    // have to renew the token with the provider's server before it
    // answers GetAccessToken, so this is the bus's own default.
    static constexpr std::chrono::milliseconds DefaultTimeLimit{25000};

    using TListDone = std::function<void(const std::vector<TGoaMailAccount>& Accounts, const TGoaError& Error)>;
    using TFindDone = std::function<void(const std::optional<TGoaMailAccount>& Account, const TGoaError& Error)>;
    // ExpiresIn: the token's remaining life in seconds, as the service
    // says; 0 when it does not know.
    using TTokenDone = std::function<void(const QString& AccessToken, int ExpiresIn, const TGoaError& Error)>;
    using TEnsureDone = std::function<void(bool Ok, const TGoaError& Error)>;
    using TPasswordDone = std::function<void(const QString& Password, const TGoaError& Error)>;

    explicit TOnlineAccounts(QObject* parent = nullptr);
    ~TOnlineAccounts() override;

    // The limit of each D-Bus call started after it is set.
    std::chrono::milliseconds TimeLimit = DefaultTimeLimit;

    // The accounts that have the Mail interface with ImapSupported and
    // whose mail is not turned off (Account.MailDisabled), in the
    // service's order. No service: no accounts, and the error says so.
    void List(TListDone Done);
    // The mail account of that Id, as List gives it; none (with
    // TGoaFail::NoAccount) when the service has no such mail account.
    void Find(const QString& Id, TFindDone Done);
    // An access token for the account's mail (OAuth2Based.GetAccessToken).
    void AccessToken(const QString& Id, TTokenDone Done);
    // Asks the service to check the account's credentials, renewing them
    // where it can (Account.EnsureCredentials); Ok when they work.
    void EnsureCredentials(const QString& Id, TEnsureDone Done);
    // The IMAP password of a password-based account
    // (PasswordBased.GetPassword with the id "imap-password").
    void Password(const QString& Id, TPasswordDone Done);

private:
    struct TFound;
    using TFoundDone = std::function<void(const std::optional<TFound>& Found, const TGoaError& Error)>;
    using TReplyDone = std::function<void(const QDBusMessage& Reply, const TGoaError& Error)>;

    void listObjects(std::function<void(const std::vector<TFound>& Found, const TGoaError& Error)> Done);
    void findObject(const QString& Id, TFoundDone Done);
    // Calls Method of Interface on the account's object; Done gets the
    // reply when its signature is Signature, else the error.
    void callAccount(const QString& Path, const QString& Interface, const QString& Method,
                     const QVariantList& Arguments, const QString& Signature, TReplyDone Done);
};

} // namespace platform
