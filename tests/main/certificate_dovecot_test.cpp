// A home server's own certificate, against a real Dovecot that shows one
// (run-with-dovecot.sh --imap --tls self-signed, or self-signed-expired),
// under an X server (with_dovecot_and_x): the Setup dialog's Test shows
// the certificate and offers to trust it, trusting it makes the next Test
// and the program's checks succeed, and the trust is worth nothing for
// another port or another certificate, nor against a problem it did not
// cover. A screenshot of the offer goes to VANTREL_TEST_ARTEFACTS.

#include "main_fixture.h"
#include "RunUntil.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

namespace {

class DovecotCertificate : public MainFixture {
protected:
    void SetUp() override
    {
        MainFixture::SetUp();
        Kind = qEnvironmentVariable("VANTREL_TEST_TLS_CERT");
        if (!Kind.startsWith(QStringLiteral("self-signed")))
            GTEST_SKIP() << "runs under run-with-dovecot.sh --imap --tls self-signed[-expired]";
        Host = qgetenv("VANTREL_TEST_POP3_HOST");
        Fingerprint = ServedFingerprint();
        ASSERT_FALSE(Fingerprint.isEmpty());
    }

    // The SHA-256 of the certificate Dovecot serves, as the settings write it.
    static QString ServedFingerprint()
    {
        const QByteArray path = qgetenv("VANTREL_TEST_DOVECOT_DIR") + "/tls/server.pem";
        std::FILE* f = std::fopen(path.constData(), "r");
        if (!f)
            return QString();
        X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        if (!cert)
            return QString();
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        X509_digest(cert, EVP_sha256(), digest, &length);
        X509_free(cert);
        return platform::FingerprintText(QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)));
    }

    void WriteAccount(const char* security, const QByteArray& port, const QByteArray& trusted = {})
    {
        QByteArray text = "[Setup]\r\nPOP3 Server=" + Host + "\r\nUser Name=" + qgetenv("VANTREL_TEST_POP3_USER") +
                          "\r\nPassword=\"" + qgetenv("VANTREL_TEST_POP3_PASSWORD") +
                          "\"\r\nProtocol=IMAP\r\nSecurity=" + security + "\r\nPort=" + port + "\r\nPlay Sound=0\r\n";
        if (!trusted.isEmpty())
            text += "Trusted Certificate=" + trusted + "\r\n";
        QFile ini(SettingsPath());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(text);
    }

    // One check of the first account by the program; its Detail.
    QString CheckDetail()
    {
        Vantrel->Checkmailnow1Click(nullptr);
        EXPECT_TRUE(RunUntil([] { return !Vantrel->Accounts[0]->Checking(); }));
        return Vantrel->Accounts[0]->Detail;
    }

    static void Screenshot(QWidget* window, const QString& name)
    {
        const QString folder = qEnvironmentVariable("VANTREL_TEST_ARTEFACTS");
        if (folder.isEmpty() || !QDir().mkpath(folder))
            return;
        // Painted now, and then taken from the X server, as the window is
        // on the screen.
        window->repaint();
        QCoreApplication::processEvents();
        const QPixmap shot = window->screen()->grabWindow(window->winId());
        EXPECT_TRUE(shot.save(folder + QLatin1Char('/') + name)) << name.toStdString();
    }

    QString Kind;
    QByteArray Host;
    QString Fingerprint;
};

// The Test of an account whose server shows its own certificate: the
// failure, the certificate's subject, issuer, validity and fingerprint, and
// "Trust this certificate"; trusted, the next Test counts the mail, OK
// keeps the trust as the last key of the account's section, and the
// program's check succeeds with it.
TEST_F(DovecotCertificate, TheTestOffersTheCertificateAndTheTrustedOneIsChecked)
{
    const bool expired = Kind == QStringLiteral("self-signed-expired");
    const QByteArray port = qgetenv("VANTREL_TEST_IMAPS_PORT");
    WriteAccount("TLS", port);
    Start();
    EXPECT_TRUE(CheckDetail().endsWith(
        QStringLiteral("the server's certificate was refused (it is not from a trusted authority)")))
        << Vantrel->Accounts[0]->Detail.toStdString();

    QString offer, afterTrust;
    bool offered = false;
    WhenReady test([] { return ShownSetup() != nullptr; }, [] { ShownSetup()->BitBtn5->click(); });
    WhenReady trust([] { return ShownSetup() && ShownSetup()->BitBtn7 && !ShownSetup()->BitBtn7->isHidden(); },
                    [&] {
                        TSetupFrm* d = ShownSetup();
                        offer = d->Label12->text();
                        Screenshot(d->Widget(), expired ? QStringLiteral("setup-certificate-offer-expired.png")
                                                        : QStringLiteral("setup-certificate-offer.png"));
                        d->BitBtn7->click();
                        d->BitBtn5->click();
                        offered = true;
                    });
    WhenReady ok([&] { return offered && ShownSetup() && !ShownSetup()->Testing(); },
                 [&] {
                     afterTrust = ShownSetup()->Label12->text();
                     ShownSetup()->BitBtn1->click();
                 });
    Vantrel->Configure1Click(nullptr);

    const QString place = QString::fromLatin1(Host) + QLatin1Char(':') + QString::fromLatin1(port);
    EXPECT_TRUE(offer.contains(QStringLiteral(
        "the server's certificate was refused (it is not from a trusted authority)\n\nThe server's certificate:\n")))
        << offer.toStdString();
    EXPECT_TRUE(offer.contains(QStringLiteral("- is not from an authority this system trusts\n")));
    EXPECT_EQ(offer.contains(QStringLiteral("- has expired\n")), expired) << offer.toStdString();
    EXPECT_TRUE(offer.contains(QStringLiteral("Subject: CN=mail.test\n")));
    EXPECT_TRUE(offer.contains(QStringLiteral("Issuer: CN=mail.test\n")));
    EXPECT_TRUE(offer.contains(QStringLiteral("Valid from: 2020-01-01 00:00:00 UTC\n")));
    EXPECT_TRUE(offer.contains(expired ? QStringLiteral("Valid until: 2020-01-31 00:00:00 UTC\n")
                                       : QStringLiteral("Valid until: 2099-12-31 23:59:59 UTC\n")));
    EXPECT_TRUE(QString(offer).remove(QLatin1Char('\n')).contains(QStringLiteral("SHA-256 fingerprint:") + Fingerprint))
        << offer.toStdString();
    const int messages = qEnvironmentVariableIntValue("VANTREL_TEST_POP3_MESSAGES");
    EXPECT_EQ(afterTrust, QStringLiteral("You have %1 message(s) waiting.").arg(messages));

    const QString value = QStringLiteral("SHA256:") + Fingerprint + QLatin1Char(' ') + place +
                          (expired ? QStringLiteral(" authority dates") : QStringLiteral(" authority"));
    QFile ini(SettingsPath());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(ini.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), QStringLiteral("Trusted Certificate=") + value);
    EXPECT_TRUE(RunUntil([] { return Vantrel->Accounts[0]->HasCount && !Vantrel->Accounts[0]->LastFailed; },
                         std::chrono::seconds(20)))
        << Vantrel->Accounts[0]->Detail.toStdString();
    EXPECT_TRUE(CheckDetail().startsWith(QStringLiteral("Checked at"))) << Vantrel->Accounts[0]->Detail.toStdString();
}

// A first start, with no account yet: the dialog that opens by itself
// tests the values typed into it, offers the certificate, and OK saves the
// new account with the trust; the program's check then succeeds.
TEST_F(DovecotCertificate, WithNoAccountYetTheTypedValuesAreTestedAndTrusted)
{
    const QByteArray port = qgetenv("VANTREL_TEST_IMAPS_PORT");
    QString afterTrust;
    bool offered = false, typed = false;
    WhenReady type([] { return ShownSetup() != nullptr; },
                   [&] {
                       TSetupFrm* d = ShownSetup();
                       d->ComboBox3->setCurrentIndex(mpIMAP);
                       d->ComboBox1->setCurrentIndex(secTls);
                       d->Edit5->setText(QString::fromLatin1(port));
                       d->Edit1->setText(QString::fromLatin1(Host));
                       d->Edit2->setText(qEnvironmentVariable("VANTREL_TEST_POP3_USER"));
                       d->Edit3->setText(qEnvironmentVariable("VANTREL_TEST_POP3_PASSWORD"));
                       d->Edit3->setModified(true);
                       typed = true;
                       d->BitBtn5->click();
                   });
    WhenReady trust([&] { return typed && ShownSetup() && !ShownSetup()->BitBtn7->isHidden(); },
                    [&] {
                        ShownSetup()->BitBtn7->click();
                        ShownSetup()->BitBtn5->click();
                        offered = true;
                    });
    WhenReady ok([&] { return offered && ShownSetup() && !ShownSetup()->Testing(); },
                 [&] {
                     afterTrust = ShownSetup()->Label12->text();
                     ShownSetup()->BitBtn1->click();
                 });
    Start();
    // The dialog opens from the event loop, after the start.
    ASSERT_TRUE(RunUntil([&] { return !afterTrust.isEmpty() && !ShownSetup(); }, std::chrono::seconds(20)));
    const int messages = qEnvironmentVariableIntValue("VANTREL_TEST_POP3_MESSAGES");
    EXPECT_EQ(afterTrust, QStringLiteral("You have %1 message(s) waiting.").arg(messages));
    QFile ini(SettingsPath());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(ini.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Trusted Certificate=SHA256:") + Fingerprint + QLatin1Char(' ') +
                              QString::fromLatin1(Host) + QLatin1Char(':') + QString::fromLatin1(port)))
        << text.toStdString();
    ASSERT_EQ(Vantrel->Accounts.size(), 1u);
    EXPECT_TRUE(CheckDetail().startsWith(QStringLiteral("Checked at"))) << Vantrel->Accounts[0]->Detail.toStdString();
}

// The same certificate on another port (STARTTLS on 143, trusted on 993),
// another certificate with the same server and port, and, for the expired
// one, a trust made while it was valid (it covers the authority alone): each
// refused as if nothing were trusted.
TEST_F(DovecotCertificate, TheTrustHoldsForItsCertificatePortAndChecksAlone)
{
    const bool expired = Kind == QStringLiteral("self-signed-expired");
    const QByteArray tlsPort = qgetenv("VANTREL_TEST_IMAPS_PORT");
    const QByteArray plainPort = qgetenv("VANTREL_TEST_IMAP_PORT");
    const QByteArray covers = expired ? " authority dates" : " authority";
    const QByteArray trusted = "SHA256:" + Fingerprint.toLatin1() + " " + Host + ":" + tlsPort + covers;
    const QByteArray other = "SHA256:" + platform::FingerprintText(QByteArray(32, '\x5a')).toLatin1() + " " + Host +
                             ":" + tlsPort + covers;
    struct Case {
        const char* name;
        const char* security;
        QByteArray port;
        QByteArray value;
        QString reason;
    };
    const QString NotTrusted = QStringLiteral("the server's certificate was refused (it is not from a trusted "
                                              "authority); it is not the certificate trusted for this account");
    std::vector<Case> cases{
        {"another port", "STARTTLS", plainPort, trusted, NotTrusted},
        {"another certificate", "TLS", tlsPort, other, NotTrusted},
    };
    if (expired)
        cases.push_back({"expired since it was trusted", "TLS", tlsPort,
                         "SHA256:" + Fingerprint.toLatin1() + " " + Host + ":" + tlsPort + " authority",
                         QStringLiteral("the server's certificate was refused (it has expired or is not yet valid)")});
    bool started = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAccount(c.security, c.port, c.value);
        if (started)
            Restart();
        else
            Start();
        started = true;
        const QString detail = CheckDetail();
        EXPECT_TRUE(Vantrel->Accounts[0]->LastFailed);
        EXPECT_TRUE(detail.endsWith(c.reason)) << detail.toStdString();
    }
}

} // namespace
