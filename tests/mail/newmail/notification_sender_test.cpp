// The notification client against the test's own notification service on a
// private session bus (with-session-bus.sh): the default action and the
// closing of our notification count only when the server that shows it
// signals them. Any other client of the bus can emit the same signals with
// the same id, and a server that restarts (a new connection, a new unique
// name) numbers its notifications anew, so that its id of ours means
// another notification.

#include "DesktopNotifications.h"
#include "NotificationStandIn.h"
#include "Watchdog.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QVariantList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");

// Pumps events until done() holds; false when the deadline passes first.
bool PumpUntil(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(30000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    return done();
}

// Another client of the session bus, on a connection of its own, that
// emits the server's signals from the server's path.
class OtherClient {
public:
    OtherClient() : FBus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, Name())) {}
    ~OtherClient() { QDBusConnection::disconnectFromBus(Name()); }

    // Returns once the bus has routed the signal: it handles one
    // connection's messages in order, so the answer to a call sent after
    // the signal comes once the signal is on its way to every listener.
    void Emit(const QString& member, const QVariantList& arguments)
    {
        QDBusMessage signal = QDBusMessage::createSignal(Path, Interface, member);
        signal.setArguments(arguments);
        EXPECT_TRUE(FBus.send(signal));
        const QDBusMessage reply = FBus.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

private:
    static QString Name() { return QStringLiteral("other-client"); }
    QDBusConnection FBus;
};

class NotificationSender : public testing::Test {
protected:
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "runs under with-session-bus.sh";
        Server = std::make_unique<NotificationStandIn>();
        ASSERT_TRUE(Server->Registered());
        Notes = std::make_unique<platform::DesktopNotifications>();
        Notes->OnDefaultAction = [this] { ++Actions; };
    }

    // Shows a notification that offers the default action, and waits until
    // the client holds the id the server gave it.
    uint Show()
    {
        const std::size_t before = Server->Calls.size();
        Notes->Show(QStringLiteral("1 new message(s)"), QStringLiteral("You have 1 message(s) waiting."), true,
                    QStringLiteral("Open mail"));
        EXPECT_TRUE(Server->WaitForCalls(before + 1));
        if (Server->Calls.size() <= before)
            return 0;
        const uint id = Server->Calls.back().Id;
        EXPECT_TRUE(PumpUntil([&] { return Notes->ShownId() == id; }));
        // Its answer reached the client: so did everything the server sent
        // before it.
        EXPECT_TRUE(Server->Sync());
        return id;
    }

    Watchdog FWatchdog;
    std::unique_ptr<NotificationStandIn> Server;
    std::unique_ptr<platform::DesktopNotifications> Notes;
    int Actions = 0;
};

} // namespace

// As `gdbus emit` does it: the signals of another client are not the
// server's, whatever id they name; the server's own, which come after
// them, are taken.
TEST_F(NotificationSender, SignalsOfAnotherClientAreIgnored)
{
    const uint id = Show();
    ASSERT_NE(id, 0u);
    OtherClient other;
    // An answer to the client that comes after a signal reaches it after it.
    other.Emit(QStringLiteral("ActionInvoked"), {id, QStringLiteral("default")});
    ASSERT_TRUE(Server->Sync());
    EXPECT_EQ(Actions, 0) << "another client pressed \"Open mail\"";
    other.Emit(QStringLiteral("NotificationClosed"), {id, 2u});
    ASSERT_TRUE(Server->Sync());
    EXPECT_EQ(Notes->ShownId(), id) << "another client closed our notification";

    Server->EmitActionInvoked(id, QStringLiteral("default"));
    EXPECT_TRUE(PumpUntil([&] { return Actions == 1; })) << "the server's own action was not taken";

    Server->EmitClosed(id);
    EXPECT_TRUE(PumpUntil([&] { return Notes->ShownId() == 0; })) << "the server's own closing was not taken";
}

// The server ends and another takes its name: our notification went with
// the first, so the second's signals about that id are about one of its
// own, and the next notification replaces nothing.
TEST_F(NotificationSender, ARestartedServerIsAnotherServer)
{
    const uint id = Show();
    ASSERT_NE(id, 0u);
    Server.reset();
    EXPECT_TRUE(PumpUntil([&] { return Notes->ShownId() == 0; })) << "the gone server's id is kept";
    Server = std::make_unique<NotificationStandIn>();
    ASSERT_TRUE(Server->Registered());
    Server->EmitActionInvoked(id, QStringLiteral("default"));

    const uint next = Show();
    ASSERT_NE(next, 0u);
    EXPECT_EQ(Server->Calls.back().ReplacesId, 0u);
    EXPECT_EQ(Actions, 0) << "the new server's signal about its own notification opened the mail";

    Server->EmitActionInvoked(next, QStringLiteral("default"));
    EXPECT_TRUE(PumpUntil([&] { return Actions == 1; })) << "the new server's action on ours was not taken";
}
