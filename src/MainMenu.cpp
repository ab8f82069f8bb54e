// TVantrel: the tray menu's status line and "Open mail", and how long the
// tray icon asks for attention (see Main.h).
//
// Some tray hosts show no tooltip and open the menu on a left click, so the
// menu is all their user sees of the program: its first line says what the
// tooltip says, and "Open mail" reaches what a click on the icon opens
// elsewhere. Both are items of the one menu, which the XEmbed icon pops up
// and the StatusNotifierItem exports (DBusMenu announces every change of
// an item's text), so every host shows the same.
//
// A host that draws an entry needing attention as a pulsing or blinking
// icon keeps doing so for as long as the entry's status says so: that is a
// call to look at something new, not a picture of mail that waits.

#include "Main.h"

#include "DesktopNotifications.h"

#include <QCoreApplication>

void TVantrel::MakeMenuStatus()
{
    MenuStatus = new TMenuItem(this);
    MenuStatus->Name = QStringLiteral("MenuStatus");
    // Words to read, not a command.
    MenuStatus->SetEnabled(false);
    PopupMenu1->Insert(0, MenuStatus);
    MenuStatusEnd = new TMenuItem(this);
    MenuStatusEnd->Name = QStringLiteral("MenuStatusEnd");
    MenuStatusEnd->SetCaption(QStringLiteral("-"));
    PopupMenu1->Insert(1, MenuStatusEnd);

    // Above the seed's items, under the lines of new mail once they come.
    OpenMail1 = new TMenuItem(this);
    OpenMail1->Name = QStringLiteral("OpenMail1");
    OpenMail1->SetCaption(QCoreApplication::translate("TVantrel", "Open mail"));
    OpenMail1->OnClick = [this](TObject* Sender) { OpenMail1Click(Sender); };
    PopupMenu1->Insert(MenuLinesAt(), OpenMail1);

    TrayIcon->OnToolTipChange = [this](TObject*) { FollowMenuStatus(); };
    FollowMenuStatus();

    // Only the notification of new mail counts: the user who dismissed a
    // later one (a sign-in, a failure) has not looked at the mail.
    Notifications->OnDismissed = [this](std::uint64_t shown) {
        if (shown != 0 && shown == FToldShow)
            MailLookedAt();
    };
}

void TVantrel::FollowMenuStatus()
{
    if (!MenuStatus)
        return;
    QString text = TrayIcon->ToolTip();
    // The tooltip's second part has a line for each of several accounts;
    // a menu item shows one line.
    const QString detail =
        TrayIcon->ToolTipDetail().split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QStringLiteral("; "));
    if (!detail.isEmpty())
        text = QCoreApplication::translate("TVantrel", "%1 \u2014 %2",
                                           "the tray menu's status line: the tooltip, then its detail")
                   .arg(text, detail);
    text = FirstCodePoints(text, MaxMenuStatus);
    // A server's reply is text, not a caption: an '&' in it is no
    // mnemonic. The line always holds more than "-" (a separator's
    // caption): the tooltip is never empty.
    MenuStatus->SetCaption(text.replace(QLatin1Char('&'), QLatin1String("&&")));
}

void TVantrel::OpenMail1Click(TObject*)
{
    OpenMailProgram();
}

int TVantrel::MenuLinesAt() const
{
    return MenuStatus ? 2 : 0;
}

void TVantrel::FollowAttention(std::int32_t waiting)
{
    // Mail read elsewhere, or nothing waiting: what there was to look at is
    // gone or has been seen.
    if (waiting <= 0 || waiting < FWaiting)
        FMailUnseen = false;
    if (FRoundNewMail && waiting > 0)
        FMailUnseen = true;
    TrayIcon->SetAttention(FMailUnseen);
}

void TVantrel::MailLookedAt()
{
    FMailUnseen = false;
    TrayIcon->SetAttention(false);
}
