#include "OAuthClient.h"

#include "Pkce.h"
#include "TokenResponse.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {

// application/x-www-form-urlencoded, every octet but the unreserved ones
// escaped: "+" in a value must not read as a space (RFC 6749 appendix B).
QByteArray FormEncode(const QList<std::pair<QString, QString>>& items)
{
    QByteArray out;
    for (const auto& [name, value] : items) {
        if (!out.isEmpty())
            out += '&';
        out += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

// A token request's form with the client's secret where it has one: RFC
// 6749 section 2.3.1, the client's password as a body parameter, in the
// token requests alone (never in the authorization URL, which the browser
// sees).
QList<std::pair<QString, QString>> WithClientSecret(const QString& secret, QList<std::pair<QString, QString>> form)
{
    if (!secret.isEmpty())
        form.append({QStringLiteral("client_secret"), secret});
    return form;
}

QString TokenFailText(const TTokenResponse& r)
{
    QString text = QStringLiteral("the authorization server refused the request: %1").arg(r.Error);
    if (!r.ErrorDescription.isEmpty())
        text += QStringLiteral(" (%1)").arg(r.ErrorDescription);
    return text;
}

} // namespace

TOAuthClient::TOAuthClient(const TOAuthSettings& settings, QObject* parent)
    : QObject(parent), FSettings(settings), FMetadata(settings.Metadata)
{
}

TOAuthClient::~TOAuthClient()
{
    Release();
}

bool TOAuthClient::Begin(TDone done)
{
    if (FDone) {
        // Answered from the event loop, as every outcome is.
        QTimer::singleShot(0, this, [done = std::move(done)] {
            TOAuthResult result;
            result.Fail = TOAuthFail::Busy;
            result.Message = QStringLiteral("another sign-in of this account is under way");
            done(result);
        });
        return false;
    }
    FDone = std::move(done);
    ++FOperation;
    return true;
}

void TOAuthClient::SignIn(TOpenUrl open, TDone done)
{
    if (!Begin(std::move(done)))
        return;
    FOpen = std::move(open);
    const quint64 operation = FOperation;
    QTimer::singleShot(0, this, [this, operation] {
        if (operation == FOperation && FDone)
            Discover([this] { Authorize(); });
    });
}

void TOAuthClient::Refresh(const QString& refreshToken, TDone done)
{
    if (!Begin(std::move(done)))
        return;
    const quint64 operation = FOperation;
    QTimer::singleShot(0, this, [this, operation, refreshToken] {
        if (operation != FOperation || !FDone)
            return;
        Discover([this, refreshToken] {
            RequestTokens(WithClientSecret(FSettings.ClientSecret,
                                           {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                            {QStringLiteral("refresh_token"), refreshToken},
                                            {QStringLiteral("client_id"), FSettings.ClientId}}),
                          refreshToken);
        });
    });
}

void TOAuthClient::Cancel()
{
    Release();
}

void TOAuthClient::Release()
{
    ++FOperation;
    FDone = nullptr;
    FOpen = nullptr;
    FVerifier.clear();
    FState.clear();
    FRedirectUri.clear();
    if (FListener) {
        FListener->OnDone = nullptr;
        FListener->Stop();
        FListener.reset();
    }
    if (FReply) {
        QNetworkReply* reply = FReply;
        FReply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void TOAuthClient::Finish(const TOAuthResult& result)
{
    TDone done = std::move(FDone);
    Release();
    if (done)
        done(result);
}

void TOAuthClient::Fail(TOAuthFail fail, const QString& message)
{
    TOAuthResult result;
    result.Fail = fail;
    result.Message = message;
    Finish(result);
}

void TOAuthClient::Discover(std::function<void()> then)
{
    if (FMetadata) {
        then();
        return;
    }
    const QList<QUrl> urls = MetadataUrls(QUrl(FSettings.Issuer, QUrl::StrictMode));
    if (urls.isEmpty()) {
        Fail(TOAuthFail::Discovery, QStringLiteral("the issuer is not an https URL without query or fragment"));
        return;
    }
    TryMetadata(urls, {}, std::move(then));
}

void TOAuthClient::TryMetadata(QList<QUrl> urls, QStringList errors, std::function<void()> then)
{
    const QUrl url = urls.takeFirst();
    Get(url, [this, url, urls, errors, then](const THttpAnswer& answer) mutable {
        QString error;
        if (answer.Status == 200) {
            TMetadataParse parsed = ParseMetadataDocument(answer.Body, FSettings.Issuer);
            if (parsed.Metadata) {
                FMetadata = parsed.Metadata;
                then();
                return;
            }
            error = parsed.Error;
        } else {
            error = answer.Status ? QStringLiteral("HTTP %1").arg(answer.Status) : answer.Error;
        }
        errors << QStringLiteral("%1: %2").arg(url.toDisplayString(), error);
        if (urls.isEmpty()) {
            Fail(TOAuthFail::Discovery,
                 QStringLiteral("no usable authorization server metadata (%1)").arg(errors.join(QStringLiteral("; "))));
            return;
        }
        TryMetadata(urls, errors, then);
    });
}

void TOAuthClient::Authorize()
{
    FVerifier = MakeCodeVerifier();
    FState = MakeState();
    FListener = std::make_unique<TRedirectListener>(FState);
    FListener->SetTimeLimit(FSignInTimeLimit);
    FListener->SetConnectionTimeLimit(FConnectionTimeLimit);
    if (!FListener->Listen()) {
        Fail(TOAuthFail::Listener, QStringLiteral("could not listen on 127.0.0.1: %1").arg(FListener->ErrorText()));
        return;
    }
    FRedirectUri = FListener->RedirectUri();
    FListener->OnDone = [this](const TRedirectResult& redirect) {
        // The listener is done with: it goes once this call has returned.
        if (FListener)
            FListener.release()->deleteLater();
        switch (redirect.Outcome) {
        case TRedirectOutcome::Code:
            Exchange(redirect.Code);
            return;
        case TRedirectOutcome::Error: {
            QString text = QStringLiteral("the authorization server refused the sign-in: %1").arg(redirect.Error);
            if (!redirect.ErrorDescription.isEmpty())
                text += QStringLiteral(" (%1)").arg(redirect.ErrorDescription);
            Fail(TOAuthFail::Denied, text);
            return;
        }
        case TRedirectOutcome::TimedOut:
            Fail(TOAuthFail::TimedOut, QStringLiteral("the sign-in was not finished in time"));
            return;
        }
    };

    // RFC 6749 section 4.1.1 with RFC 7636 section 4.3; a query the
    // endpoint has already is kept (RFC 6749 section 3.1).
    QUrl url = FMetadata->AuthorizationEndpoint;
    QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    if (!query.isEmpty())
        query += '&';
    query += FormEncode({{QStringLiteral("response_type"), QStringLiteral("code")},
                         {QStringLiteral("client_id"), FSettings.ClientId},
                         {QStringLiteral("redirect_uri"), FRedirectUri.toString()},
                         {QStringLiteral("scope"), FSettings.Scope},
                         {QStringLiteral("state"), QString::fromLatin1(FState)},
                         {QStringLiteral("code_challenge"), QString::fromLatin1(CodeChallengeS256(FVerifier))},
                         {QStringLiteral("code_challenge_method"), QStringLiteral("S256")}});
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    // The last step here: the hook may cancel the operation.
    if (FOpen)
        FOpen(url);
}

void TOAuthClient::Exchange(const QString& code)
{
    RequestTokens(WithClientSecret(FSettings.ClientSecret,
                                   {{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                    {QStringLiteral("code"), code},
                                    {QStringLiteral("redirect_uri"), FRedirectUri.toString()},
                                    {QStringLiteral("client_id"), FSettings.ClientId},
                                    {QStringLiteral("code_verifier"), QString::fromLatin1(FVerifier)}}),
                  QString());
}

void TOAuthClient::RequestTokens(const QList<std::pair<QString, QString>>& form, const QString& sentRefreshToken)
{
    Post(FMetadata->TokenEndpoint, FormEncode(form), [this, sentRefreshToken](const THttpAnswer& answer) {
        if (answer.Status == 0) {
            Fail(TOAuthFail::Network, answer.Error);
            return;
        }
        const TTokenResponse r = ParseTokenResponse(answer.Body, answer.Status);
        switch (r.Outcome) {
        case TTokenOutcome::Granted: {
            TOAuthResult result;
            result.AccessToken = r.AccessToken;
            result.ExpiresIn = r.ExpiresIn;
            if (r.RefreshToken) {
                result.RefreshToken = *r.RefreshToken;
                result.RefreshTokenRotated = !sentRefreshToken.isEmpty() && *r.RefreshToken != sentRefreshToken;
            } else {
                result.RefreshToken = sentRefreshToken;
            }
            Finish(result);
            return;
        }
        case TTokenOutcome::InvalidGrant:
            Fail(TOAuthFail::InvalidGrant, TokenFailText(r));
            return;
        case TTokenOutcome::Refused:
            Fail(TOAuthFail::Refused, TokenFailText(r));
            return;
        case TTokenOutcome::Malformed:
            Fail(TOAuthFail::Malformed, r.Error);
            return;
        }
    });
}

void TOAuthClient::Get(const QUrl& url, THttpDone then)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(static_cast<int>(FTransferTimeLimit.count()));
    Start(FNetwork.get(request), std::move(then));
}

void TOAuthClient::Post(const QUrl& url, const QByteArray& form, THttpDone then)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(static_cast<int>(FTransferTimeLimit.count()));
    Start(FNetwork.post(request, form), std::move(then));
}

void TOAuthClient::Start(QNetworkReply* reply, THttpDone then)
{
    FReply = reply;
    reply->setReadBufferSize(OAuthDocumentLimit + 1);
    auto body = std::make_shared<QByteArray>();
    auto handle = std::make_shared<THttpDone>(std::move(then));
    // The answer is read as it comes, and a longer one than the bound is
    // dropped at once rather than buffered.
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, body, handle] {
        *body += reply->read(OAuthDocumentLimit + 1 - body->size());
        if (body->size() <= OAuthDocumentLimit)
            return;
        reply->disconnect(this);
        FReply = nullptr;
        reply->abort();
        reply->deleteLater();
        THttpAnswer answer;
        answer.Error = QStringLiteral("the answer of %1 is too long").arg(reply->url().toDisplayString());
        (*handle)(answer);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, body, handle] {
        reply->disconnect(this);
        FReply = nullptr;
        reply->deleteLater();
        *body += reply->read(OAuthDocumentLimit + 1 - body->size());
        THttpAnswer answer;
        answer.Status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (body->size() > OAuthDocumentLimit) {
            answer.Status = 0;
            answer.Error = QStringLiteral("the answer of %1 is too long").arg(reply->url().toDisplayString());
        } else if (answer.Status == 0) {
            answer.Error = reply->errorString();
        }
        answer.Body = *body;
        (*handle)(answer);
    });
}
