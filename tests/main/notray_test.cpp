// A start on a desktop without a tray host: the whole program on a private
// session bus (with-session-bus.sh) with the desktop's tray shell, the
// test's own notification service, and a StatusNotifierWatcher of the
// test's that takes its name when a test says so. Without an X server (the
// offscreen platform) there is no XEmbed tray, so the watcher alone decides,
// as on Wayland.

#include "DesktopNotifications.h"
#include "NotificationStandIn.h"
#include "RunUntil.h"
#include "main_fixture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMutex>
#include <QThread>

#include <algorithm>

namespace {

const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString Summary = QStringLiteral("Vantrel is running, but this desktop shows no tray icons");

} // namespace

// The watcher of a tray that starts: it owns its name on a connection of
// its own, has a host, and keeps the items that register with it. It
// answers from a thread of its own, since the tray shell asks it with a
// call that waits.
class WatcherStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ HostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ Services)
    Q_PROPERTY(int ProtocolVersion READ Version)
public:
    WatcherStandIn() : FBus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("watcher")))
    {
        moveToThread(&FThread);
        FThread.start();
        Registered = FBus.isConnected()
                     && FBus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)
                     && FBus.registerService(WatcherService);
    }
    ~WatcherStandIn() override
    {
        FBus.unregisterService(WatcherService);
        FBus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        FThread.quit();
        FThread.wait();
        QDBusConnection::disconnectFromBus(QStringLiteral("watcher"));
    }
    bool HostRegistered() const { return true; }
    QStringList Services() const
    {
        QMutexLocker lock(&FMutex);
        return FServices;
    }
    int Version() const { return 0; }

    bool Registered = false;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service)
    {
        QMutexLocker lock(&FMutex);
        FServices << service;
    }
    void RegisterStatusNotifierHost(const QString&) {}

private:
    QThread FThread;
    QDBusConnection FBus;
    mutable QMutex FMutex;
    QStringList FServices;
};

class NoTrayHost : public MainFixture {
protected:
    void SetUp() override
    {
        MainFixture::SetUp();
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus (run under with-session-bus.sh)";
        ASSERT_TRUE(Service.Registered());
        // The desktop's tray shell, on the test's bus.
        platform::InstallTrayShell(nullptr);
        Shell = nullptr;
        // No password: nothing to move into a keyring at start.
        WriteSettings("POP3 Server=127.0.0.1\r\nUser Name=alice\r\n");
    }

    // The program, its ticks driven by the test alone: no check runs, and
    // the tray host's watch moves only by Tick.
    void StartQuiet()
    {
        Start();
        Vantrel->Timer1->SetEnabled(false);
        Vantrel->Timer2->SetEnabled(false);
        Vantrel->TrayHostTimer->SetInterval(TTimer::MaxInterval);
        RunQueued();
    }

    // The notifications of ours that name no tray.
    std::vector<NotifyCall> NoTrayCalls() const
    {
        std::vector<NotifyCall> calls;
        std::copy_if(Service.Calls.begin(), Service.Calls.end(), std::back_inserter(calls),
                     [](const NotifyCall& call) { return call.Summary == Summary; });
        return calls;
    }

    void Ticks(int count)
    {
        for (int i = 0; i < count; ++i)
            Vantrel->TrayHostTimer->Tick();
    }

    NotificationStandIn Service;
};

// Five ticks without a host: one notification, with the word on GNOME and
// an action to the Setup dialog; later ticks tell nothing more. The action
// opens the Setup dialog of "Configure", and a second choice of it while
// the dialog is up raises that one instead of opening another.
TEST_F(NoTrayHost, WithoutAHostOneNotificationWhoseActionOpensSetup)
{
    StartQuiet();
    Ticks(TVantrel::NoTrayHostTicks - 1);
    ASSERT_TRUE(Service.Sync());
    EXPECT_TRUE(NoTrayCalls().empty()) << "told before the fifth tick";
    Ticks(1);
    ASSERT_TRUE(RunUntil([&] { return !NoTrayCalls().empty(); }));
    Ticks(10);
    ASSERT_TRUE(Service.Sync());
    const std::vector<NotifyCall> calls = NoTrayCalls();
    ASSERT_EQ(calls.size(), 1u) << "once a run";
    const NotifyCall& told = calls.front();
    EXPECT_EQ(told.AppName, QStringLiteral("Vantrel"));
    EXPECT_TRUE(told.Body.contains(QStringLiteral("AppIndicator")));
    EXPECT_TRUE(told.Body.contains(QStringLiteral("gnome-shell-extension-appindicator")));
    EXPECT_EQ(told.Actions, (QStringList{QStringLiteral("default"), QStringLiteral("Open Setup"),
                                         QStringLiteral("setup"), QStringLiteral("Open Setup")}));
    EXPECT_EQ(told.Hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("org.example.vantrel"));

    int dialogs = 0;
    TSetupFrm* first = nullptr;
    bool raisedSame = false;
    WhenReady user([] { return ShownSetup() != nullptr; },
                   [&] {
                       ++dialogs;
                       first = ShownSetup();
                       // The notification's action again, while the dialog
                       // is up.
                       Service.EmitActionInvoked(told.Id, QStringLiteral("default"));
                       // Once the service has answered a later call, the
                       // signal is in; then the choice that it posted.
                       Service.Sync();
                       for (int i = 0; i < 3; ++i)
                           QCoreApplication::processEvents();
                       int shown = 0;
                       for (TForm* form : TForm::Forms())
                           if (dynamic_cast<TSetupFrm*>(form) && form->Showing())
                               ++shown;
                       raisedSame = shown == 1 && ShownSetup() == first;
                       first->BitBtn2->click();
                   });
    Service.EmitActionInvoked(told.Id, QStringLiteral("setup"));
    ASSERT_TRUE(RunUntil([&] { return dialogs == 1 && !ShownSetup(); }));
    EXPECT_TRUE(raisedSame) << "a second choice opened another dialog";
    EXPECT_EQ(dialogs, 1);
}

// A watcher that owns its name at start: the icon is registered with it and
// nothing is told; the watch ends at its first tick.
TEST_F(NoTrayHost, AWatcherAtStartTellsNothing)
{
    WatcherStandIn watcher;
    ASSERT_TRUE(watcher.Registered);
    StartQuiet();
    ASSERT_TRUE(RunUntil([&] { return !watcher.Services().isEmpty(); }));
    Ticks(1);
    EXPECT_FALSE(Vantrel->TrayHostTimer->Enabled()) << "the watch goes on with a host there";
    Ticks(TVantrel::NoTrayHostTicks + 2);
    ASSERT_TRUE(Service.Sync());
    EXPECT_TRUE(NoTrayCalls().empty());
}

// A tray that starts after the notification: the icon is registered with
// its watcher, and the notification is taken off the screen at the next
// tick.
TEST_F(NoTrayHost, AWatcherThatComesLaterGetsTheIconAndClosesTheNotification)
{
    StartQuiet();
    Ticks(TVantrel::NoTrayHostTicks);
    ASSERT_TRUE(RunUntil([&] { return !NoTrayCalls().empty(); }));
    const uint id = NoTrayCalls().front().Id;
    // The answer to Notify is in: the id to close is known.
    ASSERT_TRUE(RunUntil([&] { return Vantrel->TrayHostNotifications->ShownId() == id; }));

    WatcherStandIn watcher;
    ASSERT_TRUE(watcher.Registered);
    ASSERT_TRUE(RunUntil([&] { return !watcher.Services().isEmpty(); })) << "the icon never registered";
    EXPECT_TRUE(watcher.Services().front().startsWith(QStringLiteral("org.kde.StatusNotifierItem-")))
        << watcher.Services().front().toStdString();
    Ticks(1);
    ASSERT_TRUE(RunUntil([&] { return !Service.Closed.empty(); }));
    EXPECT_EQ(Service.Closed, std::vector<uint>{id});
    EXPECT_FALSE(Vantrel->TrayHostTimer->Enabled());
    Ticks(TVantrel::NoTrayHostTicks);
    ASSERT_TRUE(Service.Sync());
    EXPECT_EQ(NoTrayCalls().size(), 1u);
}

#include "notray_test.moc"
