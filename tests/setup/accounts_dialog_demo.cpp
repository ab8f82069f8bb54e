// The Setup dialog with two accounts and a stand-in for the main window's
// test, for setup_accounts_desktop_test.sh to drive under a real X server.
// It says on stdout, a line each, flushed at once:
//   at NAME X Y W H     where a control sits in the dialog's window, once it
//                       is up (then "shown")
//   test SERVER|USER|PASSWORD   Test was pressed with these values
//   answer TEXT|ENABLED what the result label shows once the stand-in
//                       answered, and whether Test is enabled again
//   cancelled           the dialog cancelled the test under way
//   result ok|cancel, then one "account" line per account, and "end"
// The stand-in answers on the next pass of the message loop: "3 message(s)
// waiting." for the password "right", a refusal for any other; for the
// server "slow.test" it never answers, as a server that says nothing.

#include "Application.h"
#include "Setup.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

void Say(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

TAccountEdit Account(const QString& name, const QString& server, const QString& user, TMailProtocol protocol,
                     TSecurity security, int from)
{
    TAccountEdit a;
    a.Settings.Name = name;
    a.Settings.Server = server;
    a.Settings.UserName = user;
    a.Settings.Protocol = protocol;
    a.Settings.Security = security;
    a.Password = QStringLiteral("stored");
    a.From = from;
    return a;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TApplication application;
    Application->Initialize();
    Application->SetTitle(QStringLiteral("Vantrel"));

    TSetupFrm dialog(&application);
    dialog.SetAccounts({Account(QString(), QStringLiteral("pop.home.test"), QStringLiteral("alice"), mpPOP3,
                                secNone, 0),
                        Account(QStringLiteral("Work"), QStringLiteral("imap.work.test"), QStringLiteral("bob"),
                                mpIMAP, secTls, 1)});
    dialog.SetIgnored({QStringLiteral("[Account 23]: past the last account, not read")});
    dialog.OnTest = [&dialog](const TAccountSettings& account, const QString& password) {
        Say(QStringLiteral("test %1|%2|%3").arg(account.Server, account.UserName, password));
        if (account.Server == QLatin1String("slow.test"))
            return;
        const QString answer = password == QLatin1String("right")
                                   ? QStringLiteral("3 message(s) waiting.")
                                   : QStringLiteral("The server refused the user name or the password.");
        QTimer::singleShot(0, dialog.Widget(), [&dialog, answer] {
            dialog.ShowTestResult(answer);
            Say(QStringLiteral("answer %1|%2").arg(dialog.Label12->text()).arg(int(dialog.BitBtn5->isEnabled())));
        });
    };
    dialog.OnTestCancel = [] { Say(QStringLiteral("cancelled")); };

    // Where the buttons and the list are, once the dialog is up.
    QTimer where;
    where.setInterval(0);
    QObject::connect(&where, &QTimer::timeout, &app, [&] {
        if (!dialog.Showing() || !dialog.Widget()->isActiveWindow())
            return;
        where.stop();
        for (QWidget* w : {static_cast<QWidget*>(dialog.ComboBox4), static_cast<QWidget*>(dialog.BitBtn3),
                           static_cast<QWidget*>(dialog.BitBtn4), static_cast<QWidget*>(dialog.BitBtn5)}) {
            const QRect r(w->mapTo(dialog.Widget(), QPoint(0, 0)), w->size());
            Say(QStringLiteral("at %1 %2 %3 %4 %5").arg(w->objectName()).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()));
        }
        Say(QStringLiteral("shown"));
    });
    where.start();

    const int result = dialog.ShowModal();
    Say(QStringLiteral("result %1").arg(result == mrOk ? QStringLiteral("ok") : QStringLiteral("cancel")));
    for (const TAccountEdit& a : dialog.Accounts()) {
        const TAccountSettings& s = a.Settings;
        Say(QStringLiteral("account from=%1 name=%2 server=%3 user=%4 protocol=%5 security=%6 port=%7 enabled=%8 "
                           "typed=%9")
                .arg(a.From)
                .arg(s.Name, s.Server, s.UserName)
                .arg(int(s.Protocol))
                .arg(int(s.Security))
                .arg(s.Port)
                .arg(int(s.Enabled))
                .arg(int(a.PasswordModified)));
    }
    Say(QStringLiteral("end"));
    return 0;
}
