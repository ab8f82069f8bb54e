// TVantrel's watch for a tray host at start.
//
// On a desktop without a tray (GNOME Shell without its AppIndicator
// extension, a bare window manager) the program would run with nothing of
// it on the screen. The tray shell follows hosts that come later (a
// StatusNotifierWatcher that takes its name, an XEmbed tray that starts), so
// the program keeps running; it only tells the user once, by a desktop
// notification, and offers the Setup dialog from there. A host that comes
// while the notification is still up takes it off the screen.

#include "Main.h"

#include "DesktopNotifications.h"
#include "IconTheme.h"
#include "Messages.h"
#include "NewMailLines.h"
#include "Pictures.h"
#include "TrayShell.h"

#include <QCoreApplication>
#include <QSize>
#include <QTimer>

namespace {

// A tick of TrayHostTimer, in milliseconds; the watch ends NoTrayHostTicks
// of them after start.
constexpr int TrayHostTick = 1000;

} // namespace

void TVantrel::WatchTrayHost()
{
    TrayHostTimer = new TTimer(this);
    TrayHostTimer->Name = QStringLiteral("TrayHostTimer");
    TrayHostTimer->SetInterval(TrayHostTick);
    TrayHostTimer->OnTimer = [this](TObject* Sender) { TrayHostTimerTimer(Sender); };
    TrayHostTimer->SetEnabled(true);
}

void TVantrel::TrayHostTimerTimer(TObject*)
{
    const bool host = platform::TrayHostPresent();
    if (!TrayHostNotifications) {
        // A host came in time: the icon is in its tray, nothing to tell.
        if (host) {
            TrayHostTimer->SetEnabled(false);
            return;
        }
        if (++FTrayHostTicks < NoTrayHostTicks)
            return;
        TellNoTrayHost();
        // Watched on while the notification is up, to take it off once a
        // host shows the icon.
        if (FNoTrayHostShow == 0)
            TrayHostTimer->SetEnabled(false);
        return;
    }
    if (host) {
        TrayHostNotifications->Close(FNoTrayHostShow);
        TrayHostTimer->SetEnabled(false);
        return;
    }
    // Closed by the user or timed out by the server (or no server answered
    // at all): nothing more to take away.
    if (TrayHostNotifications->ShownId() == 0)
        TrayHostTimer->SetEnabled(false);
}

void TVantrel::TellNoTrayHost()
{
    auto* notifications = new platform::DesktopNotifications(Widget());
    // The program's name, icon and desktop file as the notification of new
    // mail has them.
    notifications->AppName = Notifications->AppName;
    notifications->IconName = Notifications->IconName;
    notifications->IconsFolder = Notifications->IconsFolder;
    notifications->Picture = Notifications->Picture;
    notifications->DesktopEntry = Notifications->DesktopEntry;
    TrayHostNotifications = notifications;

    QString body = QCoreApplication::translate(
        "TVantrel", "On GNOME, install the AppIndicator extension (Debian package gnome-shell-extension-appindicator) "
                    "and turn it on: the icon then appears by itself.");
    if (notifications->BodyMarkup())
        body = EscapeNotificationMarkup(body);
    const QString setup = QCoreApplication::translate("TVantrel", "Open Setup");
    FNoTrayHostShow = notifications->Show(
        QCoreApplication::translate("TVantrel", "Vantrel is running, but this desktop shows no tray icons"), body,
        {{QStringLiteral("default"), setup}, {QStringLiteral("setup"), setup}}, [this](const QString&) {
            // From the loop, as the menu's Configure is: the dialog's own
            // loop never runs inside the bus's dispatch. Configure1Click
            // raises a Setup dialog already on the screen instead of
            // opening another.
            QTimer::singleShot(0, Widget(),
                               [this] { platform::GuardedDispatch([this] { Configure1Click(nullptr); }); });
        });
}
