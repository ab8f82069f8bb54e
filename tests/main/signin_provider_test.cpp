// The whole program's sign-in against real parts: a real OpenID provider
// and a Dovecot that checks each access token with it by introspection
// (tests/oauth/provider/run-with-provider.sh), the browser stand-in first
// on PATH as xdg-open, and the test's own notification service on a private
// session bus (with-session-bus.sh). The provider's access tokens live 30 s,
// less than the program's renewal margin, so every check renews its token,
// and the provider rotates the refresh token at every renewal.
//
// - An account that was never signed in: its check says "sign-in needed",
//   one notification offers "Sign in"; its action opens the browser, and
//   the check that follows counts the mail with the new token; a restart
//   checks with the rotated refresh token the file holds.
// - A grant revoked at the provider: the next check's renewal is
//   invalid_grant, the stored token goes, and the account waits for a
//   sign-in without a loop of retries. (A token the server refuses, renewed
//   once: signin_run_test.)
// - The tray menu's "Sign in to" item does the same as the action.

#include "main_fixture.h"

#include "../mail/newmail/NotificationStandIn.h"

#include "Accounts.h"
#include "DesktopNotifications.h"
#include "IniFile.h"
#include "PasswordStore.h"
#include "RunUntil.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>

using namespace std::chrono_literals;

namespace {

constexpr const char* NoServer =
    "no OpenID provider and Dovecot: run this test through tests/oauth/provider/run-with-provider.sh";

} // namespace

class SignInProvider : public MainFixture {
protected:
    void SetUp() override
    {
        MainFixture::SetUp();
        if (!qEnvironmentVariableIsSet("VANTREL_TEST_OIDC_ISSUER")
            || !qEnvironmentVariableIsSet("VANTREL_TEST_OAUTH2_INTROSPECTION")) {
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                FAIL() << NoServer;
            GTEST_SKIP() << NoServer;
        }
        // Whatever the program opens goes to the stand-in, never to a
        // real browser.
        ASSERT_EQ(QFileInfo(QStandardPaths::findExecutable(QStringLiteral("xdg-open"))).canonicalFilePath(),
                  QFileInfo(qEnvironmentVariable("VANTREL_TEST_BROWSER")).canonicalFilePath());
        ASSERT_TRUE(Service.Registered()) << "no private session bus";
        Issuer = qEnvironmentVariable("VANTREL_TEST_OIDC_ISSUER");
        User = qEnvironmentVariable("VANTREL_TEST_POP3_USER");
        Unseen = qEnvironmentVariable("VANTREL_TEST_POP3_MESSAGES").toInt()
                 - qEnvironmentVariable("VANTREL_TEST_SEEN").toInt();
    }

    void TearDown() override
    {
        // No token is in the provider's log, nor in the settings file in
        // the clear.
        const QString stored = StoredToken();
        QFile log(qEnvironmentVariable("VANTREL_TEST_OIDC_LOG"));
        if (!stored.isEmpty() && log.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(log.readAll().contains(stored.toLatin1())) << "a refresh token is in the provider's log";
        }
        QFile ini(SettingsPath());
        if (!stored.isEmpty() && ini.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(ini.readAll().contains(stored.toLatin1())) << "the refresh token is in the file in clear";
        }
        MainFixture::TearDown();
    }

    // One IMAP account that signs in at the test's provider, on Dovecot's
    // plain port on loopback (where a token may go without TLS).
    void StartSignedOut()
    {
        WriteSettings(("POP3 Server=" + qgetenv("VANTREL_TEST_POP3_HOST") + "\r\nUser Name=" + User.toUtf8()
                       + "\r\nProtocol=IMAP\r\nSecurity=None\r\nPort=" + qgetenv("VANTREL_TEST_IMAP_PORT")
                       + "\r\nAuth=OAuth2\r\nOAuth Issuer=" + Issuer.toUtf8() + "\r\nOAuth Client Id="
                       + qgetenv("VANTREL_TEST_OIDC_CLIENT_ID") + "\r\nOAuth Scope=openid\r\n"));
        StartAgain();
    }

    void StartAgain()
    {
        if (Vantrel)
            Restart();
        else
            Start();
        // Every round is the test's own.
        Vantrel->Timer1->SetEnabled(false);
        Vantrel->Timer2->SetEnabled(false);
        ASSERT_TRUE(RunUntil([] { return Vantrel->Notifications->CapabilitiesKnown(); }));
    }

    QString Detail() const { return Vantrel->TrayIcon->ToolTipDetail(); }

    // The refresh token the file's store holds for the account, or empty.
    QString StoredToken()
    {
        TIniFile ini(SettingsPath());
        const TAccountsRead read = ReadAccounts(ini);
        if (read.Accounts.empty())
            return QString();
        return ReadPassword(ini, AccountBinding(read.Accounts[0]), 0ms).Password;
    }

    // A check round, and what the notification service has been told by
    // its end.
    void CheckNow()
    {
        Vantrel->Checkmailnow1Click(nullptr);
        ASSERT_TRUE(Service.Sync());
    }

    // Waits for the sign-in in the browser to end and its check round to
    // have run.
    void WaitSignedIn()
    {
        ASSERT_TRUE(RunUntil([] { return !Vantrel->Accounts[0]->SigningIn() && !Vantrel->Checking(); }, 30s));
        ASSERT_TRUE(RunUntil([this] { return Detail().startsWith(QStringLiteral("Checked at ")); }, 30s))
            << Detail().toStdString();
    }

    int Revoke(const QString& refreshToken)
    {
        QNetworkAccessManager network;
        const auto send = [&network](QNetworkRequest request, const std::optional<QByteArray>& form) {
            request.setTransferTimeout(10000);
            QNetworkReply* reply = form ? network.post(request, *form) : network.get(request);
            EXPECT_TRUE(RunUntil([reply] { return reply->isFinished(); }));
            const std::pair<int, QByteArray> answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                                                    reply->readAll()};
            reply->deleteLater();
            return answer;
        };
        const auto discovery =
            send(QNetworkRequest(QUrl(Issuer + QStringLiteral("/.well-known/openid-configuration"))), std::nullopt);
        QNetworkRequest revoke(QUrl(
            QJsonDocument::fromJson(discovery.second).object().value(QStringLiteral("revocation_endpoint")).toString()));
        revoke.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        return send(revoke, "token=" + QUrl::toPercentEncoding(refreshToken) + "&token_type_hint=refresh_token&client_id="
                                + QUrl::toPercentEncoding(qEnvironmentVariable("VANTREL_TEST_OIDC_CLIENT_ID")))
            .first;
    }

    // The notifications that offered a sign-in.
    std::vector<NotifyCall> SignInCalls() const
    {
        std::vector<NotifyCall> calls;
        for (const NotifyCall& call : Service.Calls)
            if (call.Actions.contains(QStringLiteral("sign-in")))
                calls.push_back(call);
        return calls;
    }

    TMenuItem* SignInItem() const
    {
        for (int i = 0; i < Vantrel->PopupMenu1->Count(); ++i)
            if (Vantrel->PopupMenu1->Items(i)->Caption().startsWith(QStringLiteral("Sign in to ")))
                return Vantrel->PopupMenu1->Items(i);
        return nullptr;
    }

    NotificationStandIn Service;
    QString Issuer;
    QString User;
    int Unseen = 0;
};

TEST_F(SignInProvider, TheNotificationsSignInLeadsToChecksThatLastAcrossARestart)
{
    StartSignedOut();
    CheckNow();
    EXPECT_TRUE(Detail().endsWith(QStringLiteral(": sign-in needed"))) << Detail().toStdString();
    ASSERT_EQ(SignInCalls().size(), 1u);
    EXPECT_EQ(SignInCalls()[0].Summary, QStringLiteral("Sign-in needed"));
    ASSERT_NE(SignInItem(), nullptr);
    // A second round tells no more.
    CheckNow();
    EXPECT_EQ(SignInCalls().size(), 1u);

    Service.EmitActionInvoked(SignInCalls()[0].Id, QStringLiteral("sign-in"));
    WaitSignedIn();
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have %1 message(s) waiting.").arg(Unseen));
    EXPECT_EQ(SignInItem(), nullptr);
    const QString first = StoredToken();
    ASSERT_FALSE(first.isEmpty());

    // Each check renews the short-lived token, and the provider rotates the
    // refresh token each time: the file follows at once.
    CheckNow();
    EXPECT_TRUE(Detail().startsWith(QStringLiteral("Checked at "))) << Detail().toStdString();
    const QString second = StoredToken();
    EXPECT_FALSE(second.isEmpty());
    EXPECT_TRUE(second != first) << "the rotated refresh token was not stored";

    StartAgain();
    CheckNow();
    EXPECT_TRUE(Detail().startsWith(QStringLiteral("Checked at "))) << Detail().toStdString();
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have %1 message(s) waiting.").arg(Unseen));
}

TEST_F(SignInProvider, ARevokedGrantWaitsForASignInWithoutALoop)
{
    StartSignedOut();
    CheckNow();
    ASSERT_NE(SignInItem(), nullptr);
    SignInItem()->Click();
    WaitSignedIn();
    ASSERT_EQ(SignInCalls().size(), 1u);
    // The next check's renewal is refused: the grant is gone.
    ASSERT_EQ(Revoke(StoredToken()), 200);
    CheckNow();
    EXPECT_TRUE(Detail().endsWith(QStringLiteral(": sign-in needed"))) << Detail().toStdString();
    EXPECT_TRUE(Vantrel->Accounts[0]->SignInNeeded);
    EXPECT_TRUE(StoredToken().isEmpty());
    EXPECT_NE(SignInItem(), nullptr);
    // A new need, told once.
    EXPECT_EQ(SignInCalls().size(), 2u);
    // The next rounds ask neither the provider nor Dovecot.
    QFile log(qEnvironmentVariable("VANTREL_TEST_OIDC_LOG"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray before = log.readAll();
    CheckNow();
    CheckNow();
    log.seek(0);
    EXPECT_EQ(log.readAll().count("POST /token"), before.count("POST /token"));
    EXPECT_EQ(SignInCalls().size(), 2u);
}
