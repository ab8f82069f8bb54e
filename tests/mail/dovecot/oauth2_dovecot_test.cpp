// The login with an OAuth2 access token against a real Dovecot, which
// run-with-dovecot.sh --imap --oauth2 local starts with a passdb of the
// oauth2 driver that validates JWTs itself, by the key it exports. The test
// makes its tokens: HS256 JWTs (RFC 7519) for the user, good, expired or
// signed with another key. Both clients log in with each over plain TCP
// to 127.0.0.1, where a token may go, or (with --tls good) after STARTTLS
// and STLS; Dovecot offers OAUTHBEARER, and answers a bad token with its
// failure challenge before the refusal. The IDLE connection, started as
// the account starts it after a check, logs in with a good token too and
// reports a message delivered into the Maildir.

#include "CheckOutcome.h"
#include "Imap.h"
#include "ImapIdle.h"
#include "MaildirDelivery.h"
#include "Pop3.h"
#include "RunUntil.h"
#include "Watchdog.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

QByteArray base64Url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// An HS256 JWT for sub of issuer, valid from a minute ago for lifetime
// seconds (below 0: expired that long ago), signed with key.
QByteArray Jwt(const QString& sub, const QString& issuer, qint64 lifetime, const QByteArray& key)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Dovecot 2.3 takes no other "typ" than "JWT".
    const QByteArray header = QJsonDocument(QJsonObject{{"alg", "HS256"}, {"typ", "JWT"}}).toJson(QJsonDocument::Compact);
    const qint64 issued = lifetime < 0 ? now + 2 * lifetime : now - 60;
    const QByteArray payload = QJsonDocument(QJsonObject{{"sub", sub},
                                                         {"iss", issuer},
                                                         {"iat", issued},
                                                         {"nbf", issued},
                                                         {"exp", lifetime < 0 ? now + lifetime : now + lifetime}})
                                   .toJson(QJsonDocument::Compact);
    const QByteArray signingInput = base64Url(header) + '.' + base64Url(payload);
    return signingInput + '.' +
           base64Url(QMessageAuthenticationCode::hash(signingInput, key, QCryptographicHash::Sha256));
}

enum class Token { Good, Expired, WrongSignature };

struct Case {
    const char* name;
    bool imap;
    Token token;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class OAuth2Dovecot : public testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("VANTREL_TEST_OAUTH2_KEY") || !qEnvironmentVariableIsSet("VANTREL_TEST_IMAP_PORT")) {
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                FAIL() << "no Dovecot server: run this test through run-with-dovecot.sh --imap --oauth2 local";
            GTEST_SKIP() << "no Dovecot server: run this test through run-with-dovecot.sh --imap --oauth2 local";
        }
        Key = QByteArray::fromBase64(qEnvironmentVariable("VANTREL_TEST_OAUTH2_KEY").toLatin1());
        Issuer = qEnvironmentVariable("VANTREL_TEST_OAUTH2_ISSUER");
        User = qEnvironmentVariable("VANTREL_TEST_POP3_USER");
        Messages = qEnvironmentVariable("VANTREL_TEST_POP3_MESSAGES").toInt();
        Seen = qEnvironmentVariable("VANTREL_TEST_SEEN").toInt();
        ASSERT_FALSE(Key.isEmpty());
    }

    Watchdog Dog{std::chrono::seconds(60)};
    QByteArray Key;
    QString Issuer;
    QString User;
    int Messages = 0;
    int Seen = 0;
};

TEST_P(OAuth2Dovecot, TheTokenLogsInOrIsARefusedLogin)
{
    const Case& c = GetParam();
    std::unique_ptr<TMailbox> box;
    if (c.imap)
        box = std::make_unique<TIMAP4>(nullptr);
    else
        box = std::make_unique<TPOP3>(nullptr);
    box->Server = qEnvironmentVariable("VANTREL_TEST_POP3_HOST");
    // With --tls the token goes after STARTTLS / STLS.
    if (!qEnvironmentVariable("VANTREL_TEST_TLS_CERT").isEmpty())
        box->Security = secStartTls;
    box->UserName = User;
    // The password would not do: only the token may log in here.
    box->Password = QStringLiteral("not the password");
    const QByteArray token = c.token == Token::Good      ? Jwt(User, Issuer, 600, Key)
                             : c.token == Token::Expired ? Jwt(User, Issuer, -600, Key)
                                                         : Jwt(User, Issuer, 600, QByteArray(32, 'k'));
    box->AccessToken = QString::fromLatin1(token);
    const OutcomeOf check([&box] { box->Check(); });
    if (c.token == Token::Good) {
        ASSERT_EQ(check.Kind, Outcome::Success) << check.Message.toStdString();
        EXPECT_EQ(box->MessageCount(), c.imap ? Messages - Seen : Messages);
    } else {
        EXPECT_EQ(check.Kind, Outcome::Mail);
        EXPECT_EQ(check.FailKind, TFailKind::LoginRefused) << check.Message.toStdString();
        // Dovecot's refusal, and the status of the failure challenge that
        // came before it.
        EXPECT_TRUE(check.Message.contains(QStringLiteral("invalid_token"))) << check.Message.toStdString();
        EXPECT_FALSE(check.Message.contains(QString::fromLatin1(token)));
    }
    EXPECT_EQ(box->Socket(), platform::INVALID_SOCKET);
}

INSTANTIATE_TEST_SUITE_P(Table, OAuth2Dovecot,
                         testing::Values(Case{"ImapGood", true, Token::Good}, Case{"ImapExpired", true, Token::Expired},
                                         Case{"ImapWrongSignature", true, Token::WrongSignature},
                                         Case{"Pop3Good", false, Token::Good}, Case{"Pop3Expired", false, Token::Expired},
                                         Case{"Pop3WrongSignature", false, Token::WrongSignature}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The IDLE connection with a good token: it reaches IDLE where only the
// token logs in, and the delivered message is a change it reports.
TEST(OAuth2DovecotIdle, AGoodTokenIdlesAndReportsADelivery)
{
    if (!qEnvironmentVariableIsSet("VANTREL_TEST_OAUTH2_KEY") || !qEnvironmentVariableIsSet("VANTREL_TEST_IMAP_PORT")) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            FAIL() << "no Dovecot server: run this test through run-with-dovecot.sh --imap --oauth2 local";
        GTEST_SKIP() << "no Dovecot server: run this test through run-with-dovecot.sh --imap --oauth2 local";
    }
    Watchdog dog{std::chrono::seconds(60)};
    const QByteArray key = QByteArray::fromBase64(qEnvironmentVariable("VANTREL_TEST_OAUTH2_KEY").toLatin1());
    const QString user = qEnvironmentVariable("VANTREL_TEST_POP3_USER");
    const QString token = QString::fromLatin1(Jwt(user, qEnvironmentVariable("VANTREL_TEST_OAUTH2_ISSUER"), 600, key));
    // The check first, as the account has it: the IDLE connection goes
    // where the check got through.
    TIMAP4 box(nullptr);
    box.Server = qEnvironmentVariable("VANTREL_TEST_POP3_HOST");
    if (!qEnvironmentVariable("VANTREL_TEST_TLS_CERT").isEmpty())
        box.Security = secStartTls;
    box.UserName = user;
    box.Password = QStringLiteral("not the password");
    box.AccessToken = token;
    const OutcomeOf check([&box] { box.Check(); });
    ASSERT_EQ(check.Kind, Outcome::Success) << check.Message.toStdString();
    ASSERT_TRUE(box.OffersIdle());

    TImapIdle idle(nullptr);
    int changes = 0;
    idle.OnChange = [&changes](TObject*) { ++changes; };
    idle.Start(box.ConnectedAddress(), box.Port(), box.TlsName(), box.ConnectedSecurity(), box.UserName, box.Password,
               box.AccessToken);
    ASSERT_TRUE(RunUntil([&idle] { return idle.State() == TImapIdle::isIdle; }));
    const QString maildir = qEnvironmentVariable("VANTREL_TEST_MAILDIR");
    const QString delivered = DeliverInto(maildir);
    ASSERT_FALSE(delivered.isEmpty());
    EXPECT_TRUE(RunUntil([&changes] { return changes > 0; }));
    EXPECT_EQ(idle.State(), TImapIdle::isIdle);
    idle.Stop();
    // The other cases of the run count the Maildir as the wrapper made it:
    // the message goes again, from new/ or from cur/ where the server may
    // have moved it (with its flags after a colon).
    const QString name = QFileInfo(delivered).fileName();
    for (const QString& sub : {QStringLiteral("new"), QStringLiteral("cur")})
        for (const QString& file : QDir(maildir + QLatin1Char('/') + sub).entryList({name + QLatin1Char('*')}, QDir::Files))
            QFile::remove(maildir + QLatin1Char('/') + sub + QLatin1Char('/') + file);
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
