// Failures the user hears of: the tray's could-not-check look while an
// account's latest check failed, and one notification for each failure that
// the user has to act on (a refused password or user name, a refused
// certificate, a server that stays unreachable).
//
// With several accounts, "a check failed" means that the latest check of
// some enabled account failed: the picture says that something could not be
// checked, and the tooltip's lines (ShowDetail) say which account and why.

#include "Main.h"

#include "DesktopNotifications.h"
#include "IconTheme.h"
#include "NewMail.h"
#include "Pictures.h"
#include "Windows.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <algorithm>

using namespace platform;

namespace {

// The failures that are told, each once until it changes or a check
// succeeds. Every other failure is on show in the tooltip alone: it usually
// passes by itself, or (a sign-in needed) has a notification of its own.
enum TFailureKind : int {
    fkNone = 0,
    fkCredentials = 1,  // the server refused the user name or the password
    fkCertificate = 2,  // the TLS layer refused the server's certificate
    fkUnreachable = 3,  // no server answered at the address and port
    fkOther = 4,
};

// A server that cannot be reached is told once it has stayed so for this
// many checks in a row: a single one is usually a network that is not back
// yet (after a resume, on a train).
constexpr int UnreachableChecks = 3;

TFailureKind FailureKindOf(const TAccount& account)
{
    switch (account.FailKind) {
    case TFailKind::UserRefused:
    case TFailKind::LoginRefused:
        // A refused access token is renewed by the round, and a refresh
        // token that no longer works asks for a sign-in of its own.
        return account.Settings.Auth == authPassword ? fkCredentials : fkOther;
    case TFailKind::CertName:
    case TFailKind::CertExpired:
    case TFailKind::CertUntrusted:
    case TFailKind::CertRejected:
        return fkCertificate;
    case TFailKind::NameUnknown:
    case TFailKind::Refused:
    case TFailKind::Unreachable:
        return fkUnreachable;
    case TFailKind::TimedOut:
        // One that had opened the connection stopped answering: it was
        // reached.
        return account.FailOpened ? fkOther : fkUnreachable;
    default:
        return fkOther;
    }
}

} // namespace

void TVantrel::CreateCheckFailedPicture()
{
    CheckFailed = new TImage(this);
    CheckFailed->Name = QStringLiteral("CheckFailed");
    // By its name in the icon theme where the program is installed, as the
    // other two tray pictures.
    CheckFailed->Icon()->SetImage(
        InstalledThemeIcon(LoadPicture(QStringLiteral("checkfailed")), QStringLiteral("vantrel-checkfailed")));
}

bool TVantrel::CouldNotCheck() const
{
    // A login the server's LOGIN-DELAY (RFC 2449 section 6.8) held back,
    // refused or not sent, is the server's own pace: the count is as recent
    // as it lets it be.
    return std::any_of(Accounts.begin(), Accounts.end(), [](const TAccount* a) {
        return a->Settings.Enabled && a->LastFailed && a->FailKind != TFailKind::LoginTooSoon
               && a->FailKind != TFailKind::LoginDelay;
    });
}

void TVantrel::ShowCheckFailure(std::int32_t n)
{
    if (!CouldNotCheck())
        return;
    TrayIcon->SetIcon(CheckFailed->Icon());
    // The count on the picture would read as current: it is in the tooltip,
    // with its time.
    TrayIcon->SetCount(0);
    if (std::none_of(Accounts.begin(), Accounts.end(),
                     [](const TAccount* a) { return a->Settings.Enabled && a->HasCount; })) {
        // Nothing was ever counted: the tooltip's second part says why.
        TrayIcon->SetToolTip(QStringLiteral("Vantrel"));
        return;
    }
    // The count is as the failed account's latest completed check found it
    // (the first such account's, with several).
    const auto stale = std::find_if(Accounts.begin(), Accounts.end(), [](const TAccount* a) {
        return a->Settings.Enabled && a->LastFailed && a->HasCount && !a->CheckedAt.isEmpty();
    });
    if (stale == Accounts.end())
        return;
    QString tip =
        QCoreApplication::translate("TVantrel", "You had %n message(s) waiting at %1.", nullptr, n).arg((*stale)->CheckedAt);
    if (n < 0)
        tip.replace(QLatin1String("%n"), QString::number(n));
    TrayIcon->SetToolTip(tip);
}

void TVantrel::TellCheckFailures(const std::vector<TAccount*>& round)
{
    // A round in which every account failed shows no totals (ProcessInBox
    // has nothing to add): the look follows here.
    const bool shown = TrayIcon->Icon()->Image().cacheKey() == CheckFailed->Icon()->Image().cacheKey();
    if (CouldNotCheck() != shown)
        ShowTotals();

    // What was told of an account is of the mailbox it checked: another
    // one, or an account that is gone, starts from nothing.
    std::erase_if(FFailures, [this](const TFailureTold& told) {
        const auto at = std::find(Accounts.begin(), Accounts.end(), told.Account);
        return at == Accounts.end() || (*at)->Mailbox() != told.Mailbox;
    });
    std::vector<TAccount*> untold;
    for (TAccount* account : round) {
        if (std::find(Accounts.begin(), Accounts.end(), account) == Accounts.end() || !account->Settings.Enabled)
            continue;
        auto told = std::find_if(FFailures.begin(), FFailures.end(),
                                 [account](const TFailureTold& t) { return t.Account == account; });
        if (told == FFailures.end())
            told = FFailures.insert(FFailures.end(), TFailureTold{account, account->Mailbox(), fkNone, 0});
        if (!account->LastFailed) {
            // A success: the next failure is told again.
            told->Told = fkNone;
            told->Unreachable = 0;
            continue;
        }
        const TFailureKind kind = FailureKindOf(*account);
        told->Unreachable = kind == fkUnreachable ? told->Unreachable + 1 : 0;
        const bool tell = kind == fkCredentials || kind == fkCertificate
                          || (kind == fkUnreachable && told->Unreachable >= UnreachableChecks);
        if (tell && told->Told != kind) {
            told->Told = kind;
            untold.push_back(account);
        }
    }
    if (untold.empty() || !Notify)
        return;
    // The reason as the tooltip has it: the account's line.
    QStringList lines;
    for (const TAccount* account : untold)
        lines << (Accounts.size() == 1 ? account->Detail
                                       : QCoreApplication::translate("TVantrel", "%1: %2")
                                             .arg(DisplayName(account->Settings), account->Detail));
    QString body = lines.join(QLatin1Char('\n'));
    if (Notifications->BodyMarkup())
        body = EscapeNotificationMarkup(body);
    ++FFailuresTold;
    Notifications->Show(QCoreApplication::translate("TVantrel", "Could not check mail"), body,
                        {{QStringLiteral("configure"), QCoreApplication::translate("TVantrel", "Configure")}},
                        [this](const QString&) {
                            // As the menu's Configure: posted, so that the
                            // dialog's loop never runs inside the signal's
                            // delivery, and guarded as every event is.
                            QTimer::singleShot(0, Widget(), [this] {
                                GuardedDispatch([this] {
                                    if (!FClosing)
                                        Configure1Click(nullptr);
                                });
                            });
                        });
}
