// The check of an account that signs in with OAuth 2.0, against a scripted
// POP3 server and a stand-in of the authorization server on loopback: the
// access token renewed with the stored refresh token before the check, a
// rotated refresh token stored at once, one renewal after a refused token
// and no more, and invalid_grant leading to "sign-in needed" with the tray
// menu's item and no further request. (The sign-in itself, in a browser,
// against a real provider and Dovecot: signin_provider_test.)

#include "main_fixture.h"

#include "../oauth/HttpStandIn.h"

#include "Accounts.h"
#include "IniFile.h"
#include "PasswordStore.h"

#include <QUrlQuery>

using namespace std::chrono_literals;

namespace {

std::string XOAuth2(const std::string& token)
{
    const std::string response = "user=alice\x01" "auth=Bearer " + token + "\x01\x01";
    return QByteArray::fromStdString(response).toBase64().toStdString();
}

// A POP3 server that offers XOAUTH2 alone, and what it answers to the AUTH
// of token.
Pop3Script TokenCheck(const std::string& token, bool accepted = true)
{
    Pop3Script script;
    script.Send("+OK ready\r\n")
        .Expect("CAPA")
        .Send("+OK\r\nSASL XOAUTH2\r\n.\r\n")
        .Expect("AUTH XOAUTH2 " + XOAuth2(token));
    if (!accepted)
        return script.Send("-ERR [AUTH] Authentication failed.\r\n").MayExpect("QUIT", "+OK bye\r\n").Close();
    script.Send("+OK in\r\n")
        .Expect("STAT")
        .Send("+OK 0 0\r\n")
        .Expect("QUIT")
        .Send("+OK bye\r\n")
        .Close();
    return script;
}

} // namespace

class SignInRun : public MainFixture {
protected:
    void SetUp() override
    {
        MainFixture::SetUp();
        Auth.On("/.well-known/oauth-authorization-server", 200,
                QStringLiteral(R"({"issuer":"%1","authorization_endpoint":"%1/authorize","token_endpoint":"%1/token"})")
                    .arg(Auth.Base())
                    .toUtf8());
        // Each refresh gets a new access token and, with Rotate, a new
        // refresh token; an unknown refresh token is invalid_grant.
        Auth.On("/token", [this](const THttpRequest& request) {
            const QUrlQuery form(QString::fromUtf8(request.Body));
            Sent << form.queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded);
            if (form.queryItemValue(QStringLiteral("grant_type")) != QLatin1String("refresh_token")
                || form.queryItemValue(QStringLiteral("client_id")) != QLatin1String("vantrel-test")
                || Sent.back() != Live)
                return THttpAnswer{400, R"({"error":"invalid_grant"})", "Content-Type: application/json\r\n"};
            const int n = static_cast<int>(Sent.size());
            QByteArray body = QStringLiteral(R"({"access_token":"at-%1","token_type":"Bearer","expires_in":%2)")
                                  .arg(n)
                                  .arg(Lifetime)
                                  .toUtf8();
            if (Rotate) {
                Live = QStringLiteral("rt-%1").arg(n + 1);
                body += R"(,"refresh_token":")" + Live.toUtf8() + '"';
            }
            return THttpAnswer{200, body + '}', "Content-Type: application/json\r\n"};
        });
    }

    // One OAuth2 account, its refresh token stored as the program stores
    // it (no keyring here: the sealed file).
    void WriteTokenAccount(const QString& refreshToken)
    {
        WriteSettings(QStringLiteral("POP3 Server=127.0.0.1\r\nUser Name=alice\r\nSecurity=None\r\nAuth=OAuth2\r\n"
                                     "OAuth Issuer=%1\r\nOAuth Client Id=vantrel-test\r\nOAuth Scope=mail\r\n")
                          .arg(Auth.Base())
                          .toUtf8());
        TIniFile ini(SettingsPath());
        const TAccountSettings account = ReadAccounts(ini).Accounts.at(0);
        ASSERT_EQ(account.Auth, authOAuth2);
        SavePassword(ini, refreshToken, AccountBinding(account), 0ms);
        Live = refreshToken;
    }

    // What the file holds for the account, as a start of the program reads it.
    TStoredPassword Stored()
    {
        TIniFile ini(SettingsPath());
        return ReadPassword(ini, AccountBinding(ReadAccounts(ini).Accounts.at(0)), 0ms);
    }

    QStringList MenuCaptions() const
    {
        QStringList captions;
        for (int i = 0; i < Vantrel->PopupMenu1->Count(); ++i)
            captions << Vantrel->PopupMenu1->Items(i)->Caption();
        return captions;
    }

    THttpStandIn Auth;
    QStringList Sent; // the refresh tokens sent, in order
    QString Live;     // the refresh token the server takes now
    int Lifetime = 3600;
    bool Rotate = true;
};

TEST_F(SignInRun, TheStoredTokenIsRenewedAndARotatedOneStoredAtOnce)
{
    WriteTokenAccount(QStringLiteral("rt-1"));
    Start();
    Server.Queue(TokenCheck("at-1"));
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_TRUE(Server.WaitDone()) << testing::PrintToString(Server.Errors());
    EXPECT_TRUE(Vantrel->TrayIcon->ToolTipDetail().startsWith(QStringLiteral("Checked at ")))
        << Vantrel->TrayIcon->ToolTipDetail().toStdString();
    EXPECT_EQ(Sent, QStringList{QStringLiteral("rt-1")});
    // The new refresh token is in the file before anything else happens,
    // and the old one is nowhere.
    const TStoredPassword stored = Stored();
    EXPECT_EQ(stored.State, TStoredPassword::Stored);
    EXPECT_EQ(stored.Password, QStringLiteral("rt-2"));
    QFile file(SettingsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_FALSE(text.contains("rt-")) << "a token in the clear";
    EXPECT_FALSE(text.contains("at-1"));

    // A token with an hour to live is used again, without a request.
    Server.Queue(TokenCheck("at-1"));
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_TRUE(Server.WaitDone()) << testing::PrintToString(Server.Errors());
    EXPECT_EQ(Sent.size(), 1);

    // The next start has only the stored token, the rotated one.
    Restart();
    Server.Queue(TokenCheck("at-2"));
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_TRUE(Server.WaitDone()) << testing::PrintToString(Server.Errors());
    EXPECT_EQ(Sent, (QStringList{QStringLiteral("rt-1"), QStringLiteral("rt-2")}));
    EXPECT_EQ(Stored().Password, QStringLiteral("rt-3"));
}

TEST_F(SignInRun, ATokenAboutToRunOutIsRenewedBeforeEachCheck)
{
    // Less life than the margin: every check renews, none waits for the
    // token to run out on its way.
    Lifetime = 30;
    Rotate = false;
    WriteTokenAccount(QStringLiteral("rt-1"));
    Start();
    for (const char* token : {"at-1", "at-2"}) {
        Server.Queue(TokenCheck(token));
        Vantrel->Checkmailnow1Click(nullptr);
        EXPECT_TRUE(Server.WaitDone()) << testing::PrintToString(Server.Errors());
    }
    EXPECT_EQ(Sent, (QStringList{QStringLiteral("rt-1"), QStringLiteral("rt-1")}));
    EXPECT_EQ(Stored().Password, QStringLiteral("rt-1"));
}

TEST_F(SignInRun, ARefusedTokenIsRenewedOnceAndASecondRefusalStands)
{
    Rotate = false;
    WriteTokenAccount(QStringLiteral("rt-1"));
    Start();
    Server.Queue(TokenCheck("at-1", false));
    Server.Queue(TokenCheck("at-2", false));
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_TRUE(Server.WaitDone()) << testing::PrintToString(Server.Errors());
    EXPECT_EQ(Server.Accepted(), 2);
    EXPECT_EQ(Sent.size(), 2);
    const QString detail = Vantrel->TrayIcon->ToolTipDetail();
    EXPECT_TRUE(detail.startsWith(QStringLiteral("Check failed at "))) << detail.toStdString();
    // A refusal is no reason to sign in again: the refresh token still
    // works, and it stays.
    EXPECT_FALSE(Vantrel->Accounts[0]->SignInNeeded);
    EXPECT_EQ(Stored().Password, QStringLiteral("rt-1"));
}

TEST_F(SignInRun, InvalidGrantAsksForASignInAndStopsAsking)
{
    WriteTokenAccount(QStringLiteral("rt-1"));
    Live = QStringLiteral("revoked");
    Start();
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_EQ(Sent, QStringList{QStringLiteral("rt-1")});
    EXPECT_EQ(Server.Accepted(), 0);
    const QString detail = Vantrel->TrayIcon->ToolTipDetail();
    EXPECT_TRUE(detail.endsWith(QStringLiteral(": sign-in needed"))) << detail.toStdString();
    EXPECT_TRUE(MenuCaptions().contains(QStringLiteral("Sign in to alice@127.0.0.1")))
        << MenuCaptions().join(QLatin1Char('|')).toStdString();
    // The dead token is gone from the file.
    EXPECT_EQ(Stored().State, TStoredPassword::None);
    // The next checks ask nobody: neither the token endpoint nor the mail
    // server.
    Vantrel->Checkmailnow1Click(nullptr);
    Vantrel->Timer1Timer(nullptr);
    EXPECT_EQ(Sent.size(), 1);
    EXPECT_EQ(Server.Accepted(), 0);
    EXPECT_EQ(MenuCaptions().count(QStringLiteral("Sign in to alice@127.0.0.1")), 1);
}

TEST_F(SignInRun, AnAccountWithoutATokenNeedsASignInAndSendsNothing)
{
    WriteSettings(QStringLiteral("POP3 Server=127.0.0.1\r\nUser Name=alice\r\nAuth=OAuth2\r\nOAuth Issuer=%1\r\n"
                                 "OAuth Client Id=vantrel-test\r\n")
                      .arg(Auth.Base())
                      .toUtf8());
    Start();
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_TRUE(Vantrel->TrayIcon->ToolTipDetail().endsWith(QStringLiteral(": sign-in needed")))
        << Vantrel->TrayIcon->ToolTipDetail().toStdString();
    EXPECT_TRUE(Auth.Requests().isEmpty());
    EXPECT_EQ(Server.Accepted(), 0);
    EXPECT_TRUE(MenuCaptions().contains(QStringLiteral("Sign in to alice@127.0.0.1")));
}

TEST_F(SignInRun, ATokenTheKeyringCannotGiveIsNoReasonToSignInAgain)
{
    // The file names the keyring, and no keyring answers here.
    WriteSettings(QStringLiteral("POP3 Server=127.0.0.1\r\nUser Name=alice\r\nAuth=OAuth2\r\nOAuth Issuer=%1\r\n"
                                 "OAuth Client Id=vantrel-test\r\nPassword Store=Keyring\r\n")
                      .arg(Auth.Base())
                      .toUtf8());
    Start();
    ASSERT_EQ(Vantrel->Accounts[0]->StoredPassword.State, TStoredPassword::Unreadable);
    Vantrel->Checkmailnow1Click(nullptr);
    const QString detail = Vantrel->TrayIcon->ToolTipDetail();
    EXPECT_TRUE(detail.endsWith(QStringLiteral(": the stored sign-in could not be read"))) << detail.toStdString();
    EXPECT_FALSE(Vantrel->Accounts[0]->SignInNeeded);
    EXPECT_FALSE(MenuCaptions().join(QLatin1Char('|')).contains(QStringLiteral("Sign in to")));
    EXPECT_TRUE(Auth.Requests().isEmpty());
    EXPECT_EQ(Server.Accepted(), 0);
}
