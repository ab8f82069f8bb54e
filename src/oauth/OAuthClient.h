#pragma once
// The OAuth 2.0 sign-in of one account, for a native app (RFC 8252): the
// authorization server's metadata by discovery (RFC 8414, else OpenID
// Connect Discovery) unless the settings give it, the authorization code grant with PKCE (RFC 7636,
// S256) through the user's browser and a loopback redirect
// (TRedirectListener), the code's exchange for tokens, and the renewal of
// the access token with the refresh token (RFC 6749 sections 4.1 and 6).
//
// HTTP goes through QNetworkAccessManager: TLS with the system's trusted
// certificates and host name checks, HTTP/1.1 framing and chunking, all on
// the event loop. It never follows a redirect (a 3xx answer is a failure):
// the token request carries the code or the refresh token, and must reach
// the endpoint the metadata named and no other. Every answer is bounded
// (OAuthDocumentLimit).
//
// One operation at a time, on the event loop of the thread that owns the
// client: SignIn and Refresh return at once and call their TDone later,
// exactly once, as the last thing they do (it may delete the client);
// Cancel ends the operation and calls nothing. The client starts no
// program: SignIn hands the authorization URL to the caller's TOpenUrl.
// No token ever appears in a Message.

#include "OAuthMetadata.h"
#include "RedirectListener.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkReply;

struct TOAuthSettings {
    QString Issuer; // the authorization server's issuer identifier, an https URL
    QString ClientId;
    QString Scope; // space-separated
    // Sent with every token request where it is not empty (the installed-
    // app clients of some providers have one, which is no secret there:
    // RFC 8252 section 8.5).
    QString ClientSecret{};
    // The authorization server's endpoints where they are known without
    // discovery (BuiltInMetadata); unset: discovered from Issuer.
    std::optional<TAuthServerMetadata> Metadata{};
};

enum class TOAuthFail {
    None,
    Busy,         // another operation of this client is under way
    Network,      // no HTTP answer, or one that is not a usable answer
    Discovery,    // no usable metadata at either place
    Listener,     // the loopback listener could not be bound
    Denied,       // the authorization server sent an error to the redirect (Message: its code)
    TimedOut,     // the user did not finish in the browser within the time limit
    InvalidGrant, // the code or refresh token is no longer good: sign in again
    Refused,      // the token endpoint answered another error (Message: its code)
    Malformed,    // the token endpoint's answer is not one of RFC 6749 section 5
};

struct TOAuthResult {
    TOAuthFail Fail = TOAuthFail::None;
    QString Message; // what went wrong, for the user; empty on success
    QString AccessToken;
    // The refresh token to keep: the server's new one, else (on a refresh)
    // the one sent; empty when the server gave none.
    QString RefreshToken;
    // On a refresh: the server sent a new refresh token and the old one is
    // now dead, so the new one must be stored at once (RFC 6749 section 6).
    bool RefreshTokenRotated = false;
    // Seconds the access token lives (see TTokenResponse); unset when the
    // server did not say.
    std::optional<qint64> ExpiresIn;
};

class TOAuthClient : public QObject {
    Q_OBJECT
public:
    using TOpenUrl = std::function<void(const QUrl&)>;
    using TDone = std::function<void(const TOAuthResult&)>;

    explicit TOAuthClient(const TOAuthSettings& settings, QObject* parent = nullptr);
    ~TOAuthClient() override;

    // How long the user has in the browser (5 minutes unless set), and one
    // connection to the listener (see TRedirectListener).
    void SetSignInTimeLimit(std::chrono::milliseconds limit) { FSignInTimeLimit = limit; }
    void SetConnectionTimeLimit(std::chrono::milliseconds limit) { FConnectionTimeLimit = limit; }
    // How long one HTTP request may stall (30 seconds unless set).
    void SetTransferTimeLimit(std::chrono::milliseconds limit) { FTransferTimeLimit = limit; }

    // The full sign-in: discovery (unless done before), the listener, then
    // open(authorization URL), the redirect, the token request.
    void SignIn(TOpenUrl open, TDone done);
    // A new access token for refreshToken (discovery first unless done or
    // given).
    void Refresh(const QString& refreshToken, TDone done);
    void Cancel();
    bool IsBusy() const { return static_cast<bool>(FDone); }

    // The metadata the settings gave, or the one found once a discovery
    // has succeeded.
    const std::optional<TAuthServerMetadata>& Metadata() const { return FMetadata; }

private:
    struct THttpAnswer {
        int Status = 0; // 0: no HTTP answer (Error says why)
        QByteArray Body;
        QString Error;
    };
    using THttpDone = std::function<void(const THttpAnswer&)>;

    bool Begin(TDone done);
    void Discover(std::function<void()> then);
    void TryMetadata(QList<QUrl> urls, QStringList errors, std::function<void()> then);
    void Authorize();
    void Exchange(const QString& code);
    void RequestTokens(const QList<std::pair<QString, QString>>& form, const QString& sentRefreshToken);
    void Get(const QUrl& url, THttpDone then);
    void Post(const QUrl& url, const QByteArray& form, THttpDone then);
    void Start(QNetworkReply* reply, THttpDone then);
    void Fail(TOAuthFail fail, const QString& message);
    void Finish(const TOAuthResult& result);
    void Release();

    TOAuthSettings FSettings;
    QNetworkAccessManager FNetwork;
    std::optional<TAuthServerMetadata> FMetadata;
    std::chrono::milliseconds FSignInTimeLimit = std::chrono::minutes(5);
    std::chrono::milliseconds FConnectionTimeLimit = std::chrono::seconds(10);
    std::chrono::milliseconds FTransferTimeLimit = std::chrono::seconds(30);

    // The operation under way: FDone is set from its start to its end.
    TDone FDone;
    TOpenUrl FOpen;
    QByteArray FVerifier;
    QByteArray FState;
    std::unique_ptr<TRedirectListener> FListener;
    QUrl FRedirectUri;
    // The request in flight, or null.
    QPointer<QNetworkReply> FReply;
    // Counts operations, so that a step queued for one that was cancelled
    // does nothing.
    quint64 FOperation = 0;
};
