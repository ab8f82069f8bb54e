// The notification client against the test's own notification service on a
// private session bus (with-session-bus.sh): an action and the closing of
// our notification count only when the server that shows it signals them,
// and an action goes to the handler of the notification it was chosen on.
// Whether the body is markup, the server's capabilities say. Any other client of the bus can emit the same signals with
// the same id, and a server that restarts (a new connection, a new unique
// name) numbers its notifications anew, so that its id of ours means
// another notification.

#include "DesktopNotifications.h"
#include "IconTheme.h"
#include "NotificationStandIn.h"
#include "Watchdog.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantList>

#include <gtest/gtest.h>

#include <functional>
#include <cstdint>
#include <memory>
#include <vector>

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

    }

    // Shows a notification that offers the default action, and waits until
    // the client holds the id the server gave it.
    uint Show()
    {
        const std::size_t before = Server->Calls.size();
        Notes->Show(QStringLiteral("1 new message(s)"), QStringLiteral("You have 1 message(s) waiting."),
                    {{QStringLiteral("default"), QStringLiteral("Open mail")}},
                    [this](const QString& key) { Actions += key == QLatin1String("default") ? 1 : 100; });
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

namespace {

// Key by key, what the handlers of two notifications were given.
struct Chosen {
    QStringList First;
    QStringList Second;
};

} // namespace

// Only the keys the notification offers count, each for the handler of the
// notification it was chosen on: one chosen before the server had shown
// the replacement (its signal comes before its answer to that Notify) is
// the replaced one's.
TEST_F(NotificationSender, AnActionGoesToTheHandlerOfTheNotificationItWasChosenOn)
{
    Chosen chosen;
    const std::vector<platform::TNotificationAction> actions{
        {QStringLiteral("default"), QStringLiteral("Open mail")},
        {QStringLiteral("mark-read"), QStringLiteral("Mark as read")}};
    Notes->Show(QStringLiteral("2 new message(s)"), QStringLiteral("a: one\nb: two"), actions,
                [&chosen](const QString& key) { chosen.First << key; });
    ASSERT_TRUE(Server->WaitForCalls(1));
    const uint id = Server->Calls[0].Id;
    EXPECT_EQ(Server->Calls[0].Actions, (QStringList{QStringLiteral("default"), QStringLiteral("Open mail"),
                                                     QStringLiteral("mark-read"), QStringLiteral("Mark as read")}));
    ASSERT_TRUE(PumpUntil([&] { return Notes->ShownId() == id; }));
    Server->EmitActionInvoked(id, QStringLiteral("delete-all"));
    Server->EmitActionInvoked(id, QStringLiteral("mark-read"));
    ASSERT_TRUE(PumpUntil([&] { return !chosen.First.isEmpty(); }));
    ASSERT_TRUE(Server->Sync());
    EXPECT_EQ(chosen.First, QStringList{QStringLiteral("mark-read")}) << "a key it does not offer was taken";

    // The replacement offers the default action alone. The user chooses on
    // the first one while the server has not taken the replacement yet.
    Notes->Show(QStringLiteral("1 new message(s)"), QStringLiteral("c: three"), {actions[0]},
                [&chosen](const QString& key) { chosen.Second << key; });
    Server->EmitActionInvoked(id, QStringLiteral("mark-read"));
    ASSERT_TRUE(Server->WaitForCalls(2));
    ASSERT_EQ(Server->Calls[1].ReplacesId, id);
    ASSERT_TRUE(Server->Sync());
    EXPECT_EQ(chosen.First, (QStringList{QStringLiteral("mark-read"), QStringLiteral("mark-read")}));
    Server->EmitActionInvoked(id, QStringLiteral("mark-read"));
    Server->EmitActionInvoked(id, QStringLiteral("default"));
    ASSERT_TRUE(PumpUntil([&] { return !chosen.Second.isEmpty(); }));
    ASSERT_TRUE(Server->Sync());
    EXPECT_EQ(chosen.Second, QStringList{QStringLiteral("default")});
    EXPECT_EQ(chosen.First.size(), 2) << "the replaced notification's handler ran for the replacement";
}

// "body-markup" is asked once of each owner of the name; until the answer
// is in, the body counts as markup (escaped, it cannot be read as markup).
TEST_F(NotificationSender, TheBodyIsMarkupWhereTheServersCapabilitiesSaySo)
{
    // The client of SetUp asked the server of SetUp.
    ASSERT_TRUE(PumpUntil([&] { return Notes->CapabilitiesKnown(); }));
    EXPECT_FALSE(Notes->BodyMarkup()) << "the server lists no body-markup";
    Show();
    Show();
    EXPECT_EQ(Server->CapabilityQueries, 1) << "asked again of the same server";

    Server.reset();
    ASSERT_TRUE(PumpUntil([&] { return !Notes->CapabilitiesKnown(); }));
    EXPECT_TRUE(Notes->BodyMarkup()) << "no answer yet: not escaping is unsafe";
    Server = std::make_unique<NotificationStandIn>();
    Server->Capabilities << QStringLiteral("body-markup");
    ASSERT_TRUE(Server->Registered());
    ASSERT_TRUE(PumpUntil([&] { return Notes->CapabilitiesKnown(); }));
    EXPECT_TRUE(Notes->BodyMarkup());
    EXPECT_EQ(Server->CapabilityQueries, 1);

    // A client made before any server is there asks the first one that
    // comes, and counts the body as markup until it has answered.
    Server.reset();
    auto later = std::make_unique<platform::DesktopNotifications>();
    EXPECT_TRUE(later->BodyMarkup());
    Server = std::make_unique<NotificationStandIn>();
    ASSERT_TRUE(Server->Registered());
    ASSERT_TRUE(PumpUntil([&] { return later->CapabilitiesKnown(); }));
    EXPECT_FALSE(later->BodyMarkup());
}

namespace {

// The "image-data" hint as the server reads it; Width is -1 when the hint
// is not there or is not of the form (iiibiiay).
struct ImageData {
    int Width = -1;
    int Height = -1;
    int RowBytes = -1;
    bool Alpha = false;
    int Bits = 0;
    int Channels = 0;
    QByteArray Pixels;
};

ImageData ReadImageData(const QVariantMap& hints)
{
    ImageData image;
    const QVariant hint = hints.value(QStringLiteral("image-data"));
    if (!hint.canConvert<QDBusArgument>())
        return image;
    const QDBusArgument argument = hint.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("(iiibiiay)"))
        return image;
    argument.beginStructure();
    argument >> image.Width >> image.Height >> image.RowBytes >> image.Alpha >> image.Bits >> image.Channels
        >> image.Pixels;
    argument.endStructure();
    return image;
}

// A prefix's share/icons with the program's picture in the hicolor theme,
// as the install rules leave it.
QString MakeIconsFolder(const QString& prefix)
{
    const QString apps = prefix + QStringLiteral("/share/icons/hicolor/scalable/apps");
    if (!QDir().mkpath(apps))
        return {};
    QFile svg(apps + QStringLiteral("/vantrel.svg"));
    if (!svg.open(QIODevice::WriteOnly))
        return {};
    svg.write("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"/>\n");
    return prefix + QStringLiteral("/share/icons");
}

} // namespace

// Servers look a name up in the icon theme of the XDG data folders only:
// installed there (<prefix>/bin beside <prefix>/share/icons with the
// program's picture, as the tray icon tells it), the icon goes by name;
// installed elsewhere, by the picture's file; not installed (a build tree,
// or a prefix without the pictures), as the picture itself. The desktop
// entry and the category go with each.
TEST_F(NotificationSender, TheIconIsOneEveryServerFinds)
{
    QTemporaryDir prefixes;
    ASSERT_TRUE(prefixes.isValid());
    const QString usr = prefixes.filePath(QStringLiteral("usr"));
    const QString opt = prefixes.filePath(QStringLiteral("opt/vantrel"));
    const QString build = prefixes.filePath(QStringLiteral("build"));
    const QString bare = prefixes.filePath(QStringLiteral("bare"));
    ASSERT_FALSE(MakeIconsFolder(usr).isEmpty());
    ASSERT_FALSE(MakeIconsFolder(opt).isEmpty());
    ASSERT_FALSE(MakeIconsFolder(build).isEmpty());
    for (const QString& prefix : {usr, opt, bare})
        ASSERT_TRUE(QDir().mkpath(prefix + QStringLiteral("/bin")));
    const QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_DIRS", QFile::encodeName(usr + QStringLiteral("/share")));

    QImage picture(24, 20, QImage::Format_ARGB32);
    picture.fill(QColor(10, 20, 30, 40));
    Notes->IconName = QStringLiteral("vantrel");
    Notes->Picture = picture;
    Notes->DesktopEntry = QStringLiteral("org.example.vantrel");
    Notes->Category = QStringLiteral("email.arrived");

    const QString optSvg = QDir(opt).canonicalPath() + QStringLiteral("/share/icons/hicolor/scalable/apps/vantrel.svg");
    struct Case {
        const char* name;
        QString programFolder;
        QString appIcon;
        bool imageData;
    };
    const Case cases[] = {
        {"installed where servers look", usr + QStringLiteral("/bin"), QStringLiteral("vantrel"), false},
        {"installed elsewhere", opt + QStringLiteral("/bin"), QUrl::fromLocalFile(optSvg).toString(), false},
        {"run from the build tree", build, QString(), true},
        {"a prefix without the pictures", bare + QStringLiteral("/bin"), QString(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Notes->IconsFolder = platform::InstalledIconsFolder(c.programFolder);
        Show();
        ASSERT_FALSE(Server->Calls.empty());
        const NotifyCall& told = Server->Calls.back();
        EXPECT_EQ(told.AppIcon, c.appIcon);
        EXPECT_EQ(told.Hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("org.example.vantrel"));
        EXPECT_EQ(told.Hints.value(QStringLiteral("category")).toString(), QStringLiteral("email.arrived"));
        const ImageData image = ReadImageData(told.Hints);
        if (!c.imageData) {
            EXPECT_FALSE(told.Hints.contains(QStringLiteral("image-data")));
            continue;
        }
        ASSERT_EQ(image.Width, 24) << "no image-data of the form (iiibiiay)";
        EXPECT_EQ(image.Height, 20);
        EXPECT_EQ(image.RowBytes, 24 * 4);
        EXPECT_TRUE(image.Alpha);
        EXPECT_EQ(image.Bits, 8);
        EXPECT_EQ(image.Channels, 4);
        ASSERT_EQ(image.Pixels.size(), 24 * 4 * 20);
        // RGBA, not premultiplied.
        EXPECT_EQ(image.Pixels.left(4), QByteArray("\x0a\x14\x1e\x28", 4));
    }
    if (dataDirs.isNull())
        qunsetenv("XDG_DATA_DIRS");
    else
        qputenv("XDG_DATA_DIRS", dataDirs);
}

// Close takes our notification off the screen by its id, and only the one
// it was asked for: not one that replaced it, nor one already closed; asked
// before the server's answer, once the answer is in.
TEST_F(NotificationSender, CloseClosesTheNotificationItNames)
{
    const std::uint64_t first = Notes->Show(QStringLiteral("2 new message(s)"), QStringLiteral("b"), {}, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return Notes->ShownId() != 0; }));
    const uint id = Show();
    ASSERT_EQ(Server->Calls.back().ReplacesId, id);
    ASSERT_NE(id, 0u);
    Notes->Close(first);
    ASSERT_TRUE(Server->Sync());
    EXPECT_TRUE(Server->Closed.empty()) << "closed the notification that replaced it";

    const std::uint64_t latest =
        Notes->Show(QStringLiteral("3 new message(s)"), QStringLiteral("c"), {}, nullptr);
    Notes->Close(latest);
    ASSERT_TRUE(PumpUntil([&] { return !Server->Closed.empty(); }));
    EXPECT_EQ(Server->Closed, std::vector<uint>{id});
    EXPECT_EQ(Notes->ShownId(), 0u);
    Notes->Close(latest);
    ASSERT_TRUE(Server->Sync());
    EXPECT_EQ(Server->Closed.size(), 1u) << "closed twice";

    // Closed by the server first: nothing to close.
    const std::uint64_t next = Notes->Show(QStringLiteral("1 new message(s)"), QStringLiteral("d"), {}, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return Notes->ShownId() != 0; }));
    EXPECT_EQ(Server->Calls.back().ReplacesId, 0u) << "the closed one was replaced";
    Server->EmitClosed(Notes->ShownId());
    ASSERT_TRUE(PumpUntil([&] { return Notes->ShownId() == 0; }));
    Notes->Close(next);
    ASSERT_TRUE(Server->Sync());
    EXPECT_EQ(Server->Closed.size(), 1u) << "closed one the server had closed";
}

// The user dismissing our notification (reason 2) is told with the number
// Show gave it; its expiry, a closing by a call, and another client's
// signal are not; nor is a notification that a later one has replaced.
TEST_F(NotificationSender, ADismissalByTheUserIsToldWithItsNumber)
{
    std::vector<std::uint64_t> dismissed;
    Notes->OnDismissed = [&](std::uint64_t shown) { dismissed.push_back(shown); };
    struct Case {
        const char* what;
        uint reason;
        bool told;
    };
    for (const Case& c : {Case{"expired", 1, false}, Case{"closed by a call", 3, false}, Case{"other", 4, false},
                          Case{"dismissed", 2, true}}) {
        dismissed.clear();
        const uint id = Show();
        ASSERT_NE(id, 0u) << c.what;
        const std::uint64_t number = Notes->LatestShow();
        OtherClient other;
        other.Emit(QStringLiteral("NotificationClosed"), {id, 2u});
        ASSERT_TRUE(Server->Sync());
        EXPECT_TRUE(dismissed.empty()) << "another client dismissed our notification";
        Server->EmitClosed(id, c.reason);
        ASSERT_TRUE(PumpUntil([&] { return Notes->ShownId() == 0; })) << c.what;
        EXPECT_EQ(dismissed, c.told ? std::vector<std::uint64_t>{number} : std::vector<std::uint64_t>{}) << c.what;
    }

    // Shown, then replaced: the dismissal is of the replacement, once its
    // answer is in.
    dismissed.clear();
    const uint id = Show();
    ASSERT_EQ(Show(), id);
    Server->EmitClosed(id, 2);
    ASSERT_TRUE(PumpUntil([&] { return !dismissed.empty(); }));
    EXPECT_EQ(dismissed, std::vector<std::uint64_t>{Notes->LatestShow()});
}
