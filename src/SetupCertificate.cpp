// The Setup dialog's certificate offer (see Setup.h): what a person needs
// to decide whether to trust a server's certificate that failed the checks
// (its subject, issuer, validity and SHA-256 fingerprint, and which checks
// it failed), and "Trust this certificate", which makes it the tested
// entry's trusted certificate.
#include "Setup.h"

#include "Messages.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QStringList>

#include <algorithm>

namespace {

QString dateText(const QDateTime& time)
{
    if (!time.isValid())
        return QCoreApplication::translate("TSetupFrm", "unknown");
    // In UTC, as the certificate holds it, in a form every reader reads alike.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"));
}

} // namespace

QString TSetupFrm::CertificateText(const platform::TCertificateFacts& Certificate)
{
    QStringList lines;
    lines << QCoreApplication::translate("TSetupFrm", "The server's certificate:");
    if (Certificate.Problems & platform::cpAuthority)
        lines << QCoreApplication::translate("TSetupFrm", "- is not from an authority this system trusts");
    if (Certificate.Problems & platform::cpName)
        lines << QCoreApplication::translate("TSetupFrm", "- is not for this server's name");
    if (Certificate.Problems & platform::cpDates) {
        const bool early = Certificate.NotBefore.isValid() && Certificate.NotBefore > QDateTime::currentDateTimeUtc();
        lines << (early ? QCoreApplication::translate("TSetupFrm", "- is not valid yet")
                        : QCoreApplication::translate("TSetupFrm", "- has expired"));
    }
    lines << QCoreApplication::translate("TSetupFrm", "Subject: %1").arg(Certificate.Subject);
    lines << QCoreApplication::translate("TSetupFrm", "Issuer: %1").arg(Certificate.Issuer);
    lines << QCoreApplication::translate("TSetupFrm", "Valid from: %1").arg(dateText(Certificate.NotBefore));
    lines << QCoreApplication::translate("TSetupFrm", "Valid until: %1").arg(dateText(Certificate.NotAfter));
    // The fingerprint in two halves: a label breaks lines at blanks only,
    // and the whole of it is wider than the dialog.
    const QString fingerprint = platform::FingerprintText(Certificate.Sha256);
    const qsizetype half = fingerprint.size() / 2 + 1;
    lines << QCoreApplication::translate("TSetupFrm", "SHA-256 fingerprint:");
    lines << fingerprint.left(half);
    if (fingerprint.size() > half)
        lines << fingerprint.mid(half);
    return lines.join(QLatin1Char('\n'));
}

void TSetupFrm::CreateCertificateOffer()
{
    BitBtn7 = new QPushButton(QCoreApplication::translate("TSetupFrm", "Trust this certificate"), Widget());
    BitBtn7->setObjectName(QStringLiteral("BitBtn7"));
    QObject::connect(BitBtn7, &QPushButton::clicked, Widget(),
                     [this] { platform::GuardedDispatch([this] { BitBtn7Click(this); }); });
    BitBtn7->hide();
    QWidget::setTabOrder(BitBtn5, BitBtn7);
    QWidget::setTabOrder(BitBtn7, BitBtn1);
}

int TSetupFrm::PlaceCertificateOffer(int Shift)
{
    if (!BitBtn7 || BitBtn7->isHidden())
        return 0;
    const QSize hint = BitBtn7->sizeHint();
    const int height = std::max(Scale(25), hint.height());
    BitBtn7->setGeometry(Scale(8), Scale(168) + Shift, std::max(Scale(75), hint.width()), height);
    return height + Scale(8);
}

void TSetupFrm::HideCertificateOffer()
{
    FOffer = platform::TCertificateFacts{};
    FOfferTag = -1;
    if (BitBtn7)
        BitBtn7->hide();
}

void TSetupFrm::ShowTestResult(const QString& Text, const platform::TCertificateFacts& Certificate)
{
    if (!Testing())
        return;
    const int tested = FTestTag;
    const bool offer = FEntries[FShown].Tag == tested && !Certificate.IsNull() &&
                       platform::CertificateMayBeTrusted(Certificate.Problems);
    if (!offer) {
        ShowTestResult(Text);
        return;
    }
    ShowTestResult(Text + QStringLiteral("\n\n") + CertificateText(Certificate));
    FOffer = Certificate;
    FOfferTag = tested;
    BitBtn7->show();
    Arrange();
}

void TSetupFrm::BitBtn7Click(TObject*)
{
    const int index = IndexOfTag(FOfferTag);
    if (FOffer.IsNull() || index < 0)
        return;
    // The trust covers what the offer showed, for the place it came from.
    FEntries[static_cast<std::size_t>(index)].Edit.Settings.TrustedCertificate =
        platform::TTrustedCertificate::Of(FOffer);
    const QString place = FOffer.Place;
    ShowResultText(QCoreApplication::translate("TSetupFrm", "This certificate is now trusted for %1. Test again to "
                                                            "check the account with it; OK keeps it.")
                       .arg(place));
    Arrange();
    BitBtn5->setFocus(Qt::OtherFocusReason);
}
