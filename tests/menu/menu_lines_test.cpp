// The lines of new mail at the top of the tray menu, with the whole program
// checking a scripted POP3 server (summaries from TOP n 0) and its tray
// entry on a real session bus: the menu as a tray host reads it over D-Bus
// (com.canonical.dbusmenu at /MenuBar, from a connection of its own), a
// host's click on a line, and how the lines follow the rounds; the status
// line above them and "Open mail"; the entry's Status as new mail comes and
// is looked at (with the test's notification service). Under an X
// server with an XEmbed tray (menu_xembed_test.sh), the menu popped up by a
// right click on the docked icon: its screenshots, and a line chosen with
// the keyboard.

#include "DesktopNotifications.h"
#include "NotificationStandIn.h"
#include "OpenMailRecorder.h"
#include "RunUntil.h"
#include "main_fixture.h"

#include <QAction>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QStyleHints>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Mail {
    std::string From;
    std::string Subject;
};

// A check of a mailbox that holds mails (the oldest first, numbered from 1,
// with the ids "m1" ... and a Date a minute apart each) of which the last
// fresh are new: STAT, UIDL, then TOP n 0 for each new one, the newest
// first. Without summaries, no TOP. A From of "@big" stands for a header
// block over the 64 KiB a summary is made from.
Pop3Script CheckOf(const std::vector<Mail>& mails, std::size_t fresh, bool summaries = true,
                   const std::string& user = "alice", const std::string& pass = "secret", int hour = 10)
{
    Pop3Script script;
    script.Send("+OK ready\r\n")
        .Expect("USER " + user).Send("+OK\r\n")
        .Expect("PASS " + pass).Send("+OK\r\n")
        .Expect("STAT").Send("+OK " + std::to_string(mails.size()) + " 1000\r\n");
    if (!mails.empty()) {
        std::string uidl = "+OK\r\n";
        for (std::size_t i = 1; i <= mails.size(); ++i)
            uidl += std::to_string(i) + " m" + std::to_string(i) + "\r\n";
        script.Expect("UIDL").Send(uidl + ".\r\n");
    }
    // Before several TOPs a client may ask CAPA (whether it may send them
    // together); this server lists nothing, so they come one at a time.
    if (summaries && fresh > 0)
        script.MayExpect("CAPA", "-ERR no capabilities here\r\n");
    for (std::size_t n = mails.size(); summaries && n > mails.size() - fresh; --n) {
        const Mail& mail = mails[n - 1];
        char date[64];
        std::snprintf(date, sizeof date, "Tue, 1 Jul 2025 %02d:%02zu:00 +0000", hour, n);
        std::string header = mail.From == "@big" ? "X-Filler: " + std::string(70 * 1024, 'x') + "\r\n"
                                                 : "From: " + mail.From + "\r\n";
        header += "Subject: " + mail.Subject + "\r\nDate: " + date + "\r\n";
        script.Expect("TOP " + std::to_string(n) + " 0").Send("+OK\r\n" + header + "\r\n.\r\n");
    }
    return script.Expect("QUIT").Send("+OK\r\n").Close();
}

// Notes the first paint of a widget after it was installed.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget* widget) : FWidget(widget) { widget->installEventFilter(this); }
    ~FirstPaint() override { FWidget->removeEventFilter(this); }
    bool Painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            Painted = true;
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* FWidget;
};

// One item of the menu as a host reads it: its id, and its label ("-" for
// a separator).
struct HostItem {
    int Id = 0;
    QString Label;
    bool Enabled = true;
};

// A tray host's view of the program's exported menu, over the session bus
// from the test's own connection; it hears LayoutUpdated as a host does.
class MenuHost : public QObject {
    Q_OBJECT
public:
    explicit MenuHost(QString service) : Service(std::move(service))
    {
        QDBusConnection::sessionBus().connect(Service, Path, Interface, QStringLiteral("LayoutUpdated"), this,
                                              SLOT(layoutUpdated(uint, int)));
    }

    // GetLayout(0, -1, []): the revision and the root's children, read
    // from the wire format (u(ia{sv}av)) by hand.
    bool Read(uint& revision, std::vector<HostItem>& items)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("GetLayout"));
        call << 0 << -1 << QStringList();
        const QDBusMessage reply = Call(call);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
            return false;
        revision = reply.arguments().at(0).toUInt();
        const QDBusArgument root = reply.arguments().at(1).value<QDBusArgument>();
        int id = -1;
        QVariantMap properties;
        root.beginStructure();
        root >> id >> properties;
        root.beginArray();
        items.clear();
        while (!root.atEnd()) {
            QDBusVariant child;
            root >> child;
            const QDBusArgument item = child.variant().value<QDBusArgument>();
            HostItem read;
            QVariantMap props;
            item.beginStructure();
            item >> read.Id >> props;
            item.endStructure();
            read.Enabled = props.value(QStringLiteral("enabled"), true).toBool();
            read.Label = props.value(QStringLiteral("type")).toString() == QLatin1String("separator")
                             ? QStringLiteral("-")
                             : props.value(QStringLiteral("label")).toString();
            items.push_back(read);
        }
        root.endArray();
        root.endStructure();
        return id == 0;
    }

    std::vector<HostItem> Items()
    {
        uint revision = 0;
        std::vector<HostItem> items;
        EXPECT_TRUE(Read(revision, items));
        return items;
    }

    // The labels under the status line and its separator joined by "|",
    // as sni_probe.py prints them.
    QString Labels()
    {
        const std::vector<HostItem> items = Items();
        EXPECT_GE(items.size(), 2u);
        if (items.size() < 2)
            return {};
        EXPECT_FALSE(items[0].Enabled) << "the status line";
        EXPECT_EQ(items[1].Label, QStringLiteral("-")) << "the separator under the status line";
        QStringList labels;
        for (std::size_t i = 2; i < items.size(); ++i)
            labels << items[i].Label;
        return labels.join(QLatin1Char('|'));
    }

    // The first item, the status line, as a host shows it.
    HostItem Status()
    {
        const std::vector<HostItem> items = Items();
        return items.empty() ? HostItem{} : items.front();
    }

    // The StatusNotifierItem's Status property, read as a host reads it.
    QString ItemStatus()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(Service, QStringLiteral("/StatusNotifierItem"),
                                                           QStringLiteral("org.freedesktop.DBus.Properties"),
                                                           QStringLiteral("Get"));
        call << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Status");
        const QDBusMessage reply = Call(call);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
            return {};
        return reply.arguments().at(0).value<QDBusVariant>().variant().toString();
    }

    // The "clicked" event, as a host sends it when the user picks an item.
    bool Click(int id)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Event"));
        call << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
        return Call(call).type() == QDBusMessage::ReplyMessage;
    }

    QString Service;
    std::vector<uint> Announced;

public Q_SLOTS:
    void layoutUpdated(uint revision, int parent)
    {
        EXPECT_EQ(parent, 0);
        Announced.push_back(revision);
    }

private:
    // The program answers on this thread: the call waits with the event
    // loop running.
    static QDBusMessage Call(const QDBusMessage& call)
    {
        QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(call, 10000));
        bool finished = false;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&] { finished = true; });
        EXPECT_TRUE(RunUntil([&] { return finished; }, 15s));
        return watcher.reply();
    }

    const QString Path = QStringLiteral("/MenuBar");
    const QString Interface = QStringLiteral("com.canonical.dbusmenu");
};

// The items under the lines: "Open mail", then the seed's.
const QString Seed = QStringLiteral("Open mail|About|Configure|Check mail now|-|Shut down");

// The status line as the menu shows it for a tooltip: its text, then its
// second part on the same line, in dbusmenu's spelling.
QString StatusLineFor(const QString& tip, const QString& detail)
{
    QString line = tip;
    if (!detail.isEmpty())
        line += QStringLiteral(" \u2014 ") + detail.split(QLatin1Char('\n')).join(QStringLiteral("; "));
    return line.replace(QLatin1Char('_'), QStringLiteral("__"));
}

class MenuLines : public MainFixture {
protected:
    void SetUp() override
    {
        MainFixture::SetUp();
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus (with-session-bus.sh runs this test on one)";
        // The desktop's own tray shell: the entry is a StatusNotifierItem on
        // the bus (and an XEmbed icon under X).
        platform::InstallTrayShell(nullptr);
        Shell = nullptr;
    }

    // The program with the settings' lines plus extra, summaries on in
    // every account (the check fetches them only then), and the host that
    // reads its menu.
    void StartProgram(const QByteArray& extra = {})
    {
        WriteValidSettings("Play Sound=0\r\nMail Program=\"" + Recorder.Program().toUtf8() + "\" --menu-line\r\n" +
                           extra);
        Start();
        // The checks are the test's own.
        Vantrel->Timer2->SetEnabled(false);
        SetSummaries(true);
        RunQueued();
        const QString prefix = QStringLiteral("org.kde.StatusNotifierItem-%1-").arg(QCoreApplication::applicationPid());
        QStringList names;
        for (const QString& name : QDBusConnection::sessionBus().interface()->registeredServiceNames().value())
            if (name.startsWith(prefix))
                names << name;
        ASSERT_EQ(names.size(), 1) << names.join(QLatin1Char(' ')).toStdString();
        Host = std::make_unique<MenuHost>(names.first());
    }

    // Summaries on or off for the rounds from now on, in every account.
    static void SetSummaries(bool on)
    {
        // The round sets each account's from the setting.
        Vantrel->ShowSummaries = on;
        for (TAccount* account : Vantrel->Accounts)
            account->WantSummaries = on;
    }

    void Check(Pop3Script script, ScriptedPop3Server& server)
    {
        server.Queue(std::move(script));
        Vantrel->Checkmailnow1Click(nullptr);
        ASSERT_TRUE(server.WaitDone()) << testing::PrintToString(server.Errors());
    }
    void Check(Pop3Script script) { Check(std::move(script), Server); }

    // The seed's items as the menu has them: caption and mnemonic each.
    static QStringList SeedItems()
    {
        QStringList items;
        for (TMenuItem* item : {Vantrel->About1, Vantrel->Configure1, Vantrel->Checkmailnow1, Vantrel->N1,
                                Vantrel->Close1})
            items << item->Action()->text() + QLatin1Char('/') +
                         QKeySequence::mnemonic(item->Action()->text()).toString();
        return items;
    }

    OpenMailRecorder Recorder{FConfig.path()};
    std::unique_ptr<MenuHost> Host;
};

// Twelve new messages: the ten newest stand above the seed's items, newest
// first, "sender: subject" as the notification lists them, then a
// separator; the seed's items follow as they were, with the ids the host
// knew. An '&' and a '_' in a subject are text: no mnemonic in the menu,
// and written literally in dbusmenu's spelling.
TEST_F(MenuLines, TheTenNewestStandAboveTheSeedsItemsAsAHostReadsThem)
{
    StartProgram();
    uint before = 0;
    std::vector<HostItem> seed;
    ASSERT_TRUE(Host->Read(before, seed));
    EXPECT_EQ(Host->Labels(), Seed);
    const QStringList seedItems = SeedItems();

    std::vector<Mail> mails;
    for (int i = 1; i <= 12; ++i)
        mails.push_back({"Sender " + std::to_string(i) + " <s" + std::to_string(i) + "@example.org>",
                         "Subject " + std::to_string(i)});
    mails[11] = {"=?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <jm@example.org>", "R&D_plan & Q3_review &&x_"};
    mails[10] = {"<only@example.org>", "&About"};
    mails[9] = {"Long <long@example.org>", std::string(200, 'w')};
    Check(CheckOf(mails, 12));
    ASSERT_EQ(Vantrel->NewMessages(), 12);
    ASSERT_EQ(Vantrel->Accounts[0]->NewSummaries.size(), 12u);

    // The change is announced, and a host that reads then sees it.
    ASSERT_TRUE(RunUntil([&] { return !Host->Announced.empty(); }));
    uint after = 0;
    std::vector<HostItem> items;
    ASSERT_TRUE(Host->Read(after, items));
    EXPECT_GT(after, before);
    EXPECT_EQ(after, Host->Announced.back());

    QStringList expected{QStringLiteral("Jürgen Müller: R&D__plan & Q3__review &&x__"),
                         QStringLiteral("only@example.org: &About"),
                         QStringLiteral("Long: ") + QString(114, QLatin1Char('w'))};
    for (int i = 9; i >= 3; --i)
        expected << QStringLiteral("Sender %1: Subject %1").arg(i);
    expected << QStringLiteral("-") << Seed.split(QLatin1Char('|'));
    QStringList labels;
    for (std::size_t i = 2; i < items.size(); ++i)
        labels << items[i].Label;
    EXPECT_EQ(labels, expected);
    ASSERT_EQ(items.size(), 19u);
    // The status line and its separator, then ten lines and theirs.
    for (std::size_t i = 0; i < seed.size(); ++i)
        EXPECT_EQ(items[i < 2 ? i : 11 + i].Id, seed[i].Id) << "the host's ids of the other items stay";

    // In the menu itself: ten items whose '&' is doubled, so that none has
    // a mnemonic; the seed's items keep their captions and mnemonics.
    ASSERT_EQ(Vantrel->MenuLineItems().size(), 10u);
    EXPECT_EQ(Vantrel->MenuLineItems()[0]->Action()->text(),
              QStringLiteral("Jürgen Müller: R&&D_plan && Q3_review &&&&x_"));
    for (TMenuItem* line : Vantrel->MenuLineItems()) {
        EXPECT_TRUE(QKeySequence::mnemonic(line->Action()->text()).isEmpty()) << line->Caption().toStdString();
        EXPECT_TRUE(line->Enabled());
    }
    EXPECT_EQ(SeedItems(), seedItems);
    const QList<QAction*> actions = Vantrel->PopupMenu1->Handle()->actions();
    ASSERT_EQ(actions.size(), 19);
    EXPECT_EQ(actions[0], Vantrel->MenuStatus->Action());
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2], Vantrel->MenuLineItems()[0]->Action());
    EXPECT_TRUE(actions[12]->isSeparator());
    EXPECT_EQ(actions[13], Vantrel->OpenMail1->Action());
    EXPECT_EQ(actions[14], Vantrel->About1->Action());
    EXPECT_EQ(actions[18], Vantrel->Close1->Action());
}

// A host's click on a line opens the mail program, once, as a left click
// on the icon does; a click on the separator under the lines does nothing.
TEST_F(MenuLines, AClickedLineOpensTheMailProgram)
{
    StartProgram();
    Check(CheckOf({{"Ann <ann@example.org>", "hello"}, {"Bob <bob@example.org>", "lunch?"}}, 2));
    const std::vector<HostItem> items = Host->Items();
    ASSERT_EQ(items.size(), 11u);
    ASSERT_EQ(items[3].Label, QStringLiteral("Ann: hello"));
    ASSERT_EQ(items[4].Label, QStringLiteral("-"));
    EXPECT_TRUE(Host->Click(items[4].Id));
    EXPECT_TRUE(Host->Click(items[3].Id));
    const std::optional<OpenMailRecorder::Run> run = Recorder.NextRun();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->Arguments, QStringList{QStringLiteral("--menu-line")});
    RunQueued();
    EXPECT_EQ(Vantrel->MailProgramStarts(), 1);
    EXPECT_FALSE(Recorder.HasMoreRuns());
}

// The lines are those of the latest round that found new mail: a round
// that finds none keeps them, one that finds some replaces them (with none
// when its messages came without summaries: the older lines are not the
// latest), and they go when nothing waits any more or summaries are off.
TEST_F(MenuLines, TheLinesFollowTheRounds)
{
    StartProgram();
    const std::vector<Mail> all{{"A <a@x.test>", "one"},   {"B <b@x.test>", "two"}, {"C <c@x.test>", "three"},
                                {"D <d@x.test>", "four"},  {"E <e@x.test>", "five"}, {"F <f@x.test>", "six"},
                                {"@big", "seven"},         {"H <h@x.test>", "eight"}};
    const auto first = [&](std::size_t n) { return std::vector<Mail>(all.begin(), all.begin() + n); };
    struct Step {
        const char* what;
        std::vector<Mail> mails;
        std::size_t fresh;
        bool summaries;
        QString lines; // above the seed's items, "|" between them
    };
    const Step steps[] = {
        {"three new", first(3), 3, true, QStringLiteral("C: three|B: two|A: one")},
        {"nothing new", first(3), 0, true, QStringLiteral("C: three|B: two|A: one")},
        {"two more", first(5), 2, true, QStringLiteral("E: five|D: four")},
        {"summaries off", first(5), 0, false, QString()},
        {"on again, one more", first(6), 1, true, QStringLiteral("F: six")},
        {"one whose header is too long", first(7), 1, true, QString()},
        {"one more", first(8), 1, true, QStringLiteral("H: eight")},
        {"all read", {}, 0, true, QString()},
    };
    for (const Step& step : steps) {
        SetSummaries(step.summaries);
        Check(CheckOf(step.mails, step.fresh, step.summaries));
        ASSERT_EQ(Vantrel->NewMessages(), static_cast<int>(step.fresh)) << step.what;
        const QString expected = step.lines.isEmpty() ? Seed : step.lines + QStringLiteral("|-|") + Seed;
        EXPECT_EQ(Host->Labels(), expected) << step.what;
    }
}

// Another mailbox confirmed in the Setup dialog: its lines were of the one
// before, and go with its count.
TEST_F(MenuLines, AnotherMailboxInTheSetupDialogTakesTheLinesAway)
{
    StartProgram();
    Check(CheckOf({{"Ann <ann@example.org>", "hello"}}, 1));
    ASSERT_EQ(Host->Labels(), QStringLiteral("Ann: hello|-|") + Seed);
    WhenReady user([] { return ShownSetup() != nullptr; },
                   [] {
                       ShownSetup()->Edit2->setText(QStringLiteral("bob"));
                       ShownSetup()->BitBtn1->click();
                   });
    Vantrel->Configure1Click(nullptr);
    ASSERT_EQ(Vantrel->Accounts[0]->Settings.UserName, QStringLiteral("bob"));
    EXPECT_EQ(Host->Labels(), Seed);
}

// With several accounts each line names its account, and the lines of
// both come in one order, the newest first.
TEST_F(MenuLines, WithSeveralAccountsEachLineNamesItsAccount)
{
    ScriptedPop3Server work;
    StartProgram("Name=Home\r\n[Account 2]\r\nName=Work\r\nPOP3 Server=127.0.0.1\r\nPort=" +
                 QByteArray::number(work.Port()) + "\r\nUser Name=bob\r\nPassword=other\r\n");
    ASSERT_EQ(Vantrel->Accounts.size(), 2u);
    Server.Queue(CheckOf({{"Ann <ann@x.test>", "early"}, {"Ann <ann@x.test>", "late"}}, 2, true, "alice", "secret", 9));
    work.Queue(CheckOf({{"Bob <bob@x.test>", "at ten"}}, 1, true, "bob", "other", 10));
    Vantrel->Checkmailnow1Click(nullptr);
    ASSERT_TRUE(Server.WaitDone()) << testing::PrintToString(Server.Errors());
    ASSERT_TRUE(work.WaitDone()) << testing::PrintToString(work.Errors());
    EXPECT_EQ(Host->Labels(), QStringLiteral("[Work] Bob: at ten|[Home] Ann: late|[Home] Ann: early|-|") + Seed);
    // The status line: the tooltip's line for each account, one after the
    // other.
    const QString detail = Vantrel->TrayIcon->ToolTipDetail();
    ASSERT_EQ(detail.count(QLatin1Char('\n')), 1) << detail.toStdString();
    EXPECT_EQ(Host->Status().Label, StatusLineFor(QStringLiteral("You have 3 message(s) waiting."), detail));
    EXPECT_TRUE(Host->Status().Label.contains(QStringLiteral("message(s); Work: ")))
        << Host->Status().Label.toStdString();
}

// The menu's first line, disabled, says what the tooltip says and follows
// each of its changes: the tooltip alone before any check, then the count
// and when the check ran, then why a check failed (a server's reply, whose
// '&' and '_' are text). A click on it does nothing; "Open mail" opens the
// mail program as a click on the icon does.
TEST_F(MenuLines, TheFirstLineSaysWhatTheTooltipSaysAndOpenMailOpensTheMail)
{
    StartProgram();
    const HostItem start = Host->Status();
    EXPECT_EQ(start.Label, QStringLiteral("Vantrel"));
    EXPECT_FALSE(start.Enabled);
    EXPECT_FALSE(Vantrel->MenuStatus->Enabled());
    EXPECT_EQ(Host->Labels(), Seed);

    Check(CheckOf({{"Ann <ann@x.test>", "hi"}, {"Bob <bob@x.test>", "re: hi"}}, 2));
    ASSERT_TRUE(RunUntil([&] { return !Host->Announced.empty(); }));
    const QString checked = Vantrel->TrayIcon->ToolTipDetail();
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^Checked at [^ ]*\\d")).match(checked).hasMatch())
        << checked.toStdString();
    HostItem status = Host->Status();
    EXPECT_EQ(status.Label, QStringLiteral("You have 2 message(s) waiting. \u2014 ") + checked);
    EXPECT_EQ(status.Id, start.Id) << "the same item takes the new text";
    EXPECT_FALSE(status.Enabled);

    // The password refused: the count stays, the reason shows.
    const std::size_t announced = Host->Announced.size();
    Server.Queue(Pop3Script().Send("+OK\r\n").Expect("USER alice").Send("+OK\r\n")
                     .Expect("PASS secret").Send("-ERR [AUTH] R&D_team: wrong password\r\n"));
    Vantrel->Checkmailnow1Click(nullptr);
    ASSERT_TRUE(Server.WaitDone()) << testing::PrintToString(Server.Errors());
    ASSERT_TRUE(RunUntil(
        [&] { return Vantrel->TrayIcon->ToolTipDetail().startsWith(QStringLiteral("Check failed")); }));
    ASSERT_TRUE(RunUntil([&] { return Host->Announced.size() > announced; })) << "the change was not announced";
    const QString failed = Vantrel->TrayIcon->ToolTipDetail();
    EXPECT_TRUE(failed.endsWith(QStringLiteral(": the password was refused (-ERR [AUTH] R&D_team: wrong password)")))
        << failed.toStdString();
    status = Host->Status();
    EXPECT_EQ(status.Label, StatusLineFor(Vantrel->TrayIcon->ToolTip(), failed));
    EXPECT_TRUE(status.Label.startsWith(QStringLiteral("You have 2 message(s) waiting. \u2014 Check failed at ")))
        << status.Label.toStdString();
    EXPECT_TRUE(status.Label.endsWith(QStringLiteral("(-ERR [AUTH] R&D__team: wrong password)")))
        << status.Label.toStdString();
    EXPECT_TRUE(QKeySequence::mnemonic(Vantrel->MenuStatus->Action()->text()).isEmpty());

    // A click on the status line opens nothing; "Open mail" does, once.
    EXPECT_TRUE(Host->Click(status.Id));
    RunQueued();
    EXPECT_FALSE(Recorder.HasMoreRuns());
    EXPECT_EQ(Vantrel->MailProgramStarts(), 0);
    const std::vector<HostItem> items = Host->Items();
    const auto open = std::find_if(items.begin(), items.end(),
                                   [](const HostItem& item) { return item.Label == QLatin1String("Open mail"); });
    ASSERT_NE(open, items.end());
    EXPECT_TRUE(open->Enabled);
    EXPECT_TRUE(Host->Click(open->Id));
    const std::optional<OpenMailRecorder::Run> run = Recorder.NextRun();
    ASSERT_TRUE(run) << "\"Open mail\" did not open the mail program";
    EXPECT_EQ(run->Arguments, QStringList{QStringLiteral("--menu-line")});
    RunQueued();
    EXPECT_EQ(Vantrel->MailProgramStarts(), 1);
    EXPECT_FALSE(Recorder.HasMoreRuns());
}

// The entry asks for attention (Status NeedsAttention, which a host may
// pulse for as long as it holds) while new mail has not been looked at:
// from the check that finds it until its notification is dismissed or
// chosen, the mail program is opened, or the count falls. Mail that still
// waits after that keeps the have-mail picture and the Active status, also
// through later checks that find the same mail; a notification that
// expired is no look.
TEST_F(MenuLines, NewMailAsksForAttentionUntilItIsLookedAt)
{
    NotificationStandIn service;
    ASSERT_TRUE(service.Registered());
    StartProgram();
    EXPECT_EQ(Host->ItemStatus(), QStringLiteral("Active"));

    const std::vector<Mail> all{{"A <a@x.test>", "one"}, {"B <b@x.test>", "two"}, {"C <c@x.test>", "three"},
                                {"D <d@x.test>", "four"}};
    const auto first = [&](std::size_t n) { return std::vector<Mail>(all.begin(), all.begin() + n); };
    // The latest notification, once the program holds its id. Every Notify
    // the program sent has reached the service once it answers a later
    // call on the same connection.
    const auto shown = [&]() -> uint {
        if (!service.Sync() || service.Calls.empty())
            return 0;
        const uint id = service.Calls.back().Id;
        return RunUntil([&] { return Vantrel->Notifications->ShownId() == id; }) ? id : 0;
    };
    const auto check = [&](std::size_t mails, std::size_t fresh) {
        return [this, &first, mails, fresh] { Check(CheckOf(first(mails), fresh)); };
    };
    // A signal of the service's, taken by the program: the answer to a
    // call after it comes after it.
    const auto closed = [&](uint reason) {
        return [&, reason] {
            const uint id = shown();
            ASSERT_NE(id, 0u);
            service.EmitClosed(id, reason);
            ASSERT_TRUE(service.Sync());
            RunQueued();
        };
    };
    const auto openMail = [&] {
        const std::vector<HostItem> items = Host->Items();
        const auto open = std::find_if(items.begin(), items.end(),
                                       [](const HostItem& item) { return item.Label == QLatin1String("Open mail"); });
        ASSERT_NE(open, items.end());
        const int before = Vantrel->MailProgramStarts();
        EXPECT_TRUE(Host->Click(open->Id));
        ASSERT_TRUE(Recorder.NextRun());
        ASSERT_TRUE(RunUntil([&] { return Vantrel->MailProgramStarts() == before + 1; }));
    };
    const auto chosen = [&] {
        const uint id = shown();
        ASSERT_NE(id, 0u);
        service.EmitActionInvoked(id, QStringLiteral("default"));
        ASSERT_TRUE(Recorder.NextRun()) << "the notification's default action opened no mail program";
        RunQueued();
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        bool attention;
        int waiting;
    };
    const Step steps[] = {
        {"two new", check(2, 2), true, 2},
        {"the same two again, not looked at yet", check(2, 0), true, 2},
        {"the notification expired", closed(1), true, 2},
        {"a third", check(3, 1), true, 3},
        {"its notification dismissed", closed(2), false, 3},
        {"the same three again", check(3, 0), false, 3},
        {"a fourth", check(4, 1), true, 4},
        {"\"Open mail\"", openMail, false, 4},
        {"the same four again", check(4, 0), false, 4},
        {"one read elsewhere", check(3, 0), false, 3},
        {"the fourth again", check(4, 1), true, 4},
        {"one read elsewhere, not looked at", check(3, 0), false, 3},
        {"the fourth again", check(4, 1), true, 4},
        {"its notification chosen", chosen, false, 4},
        {"the same four again", check(4, 0), false, 4},
        {"all read", check(0, 0), false, 0},
    };
    for (const Step& step : steps) {
        step.act();
        ASSERT_FALSE(HasFatalFailure()) << step.what;
        EXPECT_EQ(Vantrel->TrayIcon->Attention(), step.attention) << step.what;
        EXPECT_EQ(Host->ItemStatus(), step.attention ? QStringLiteral("NeedsAttention") : QStringLiteral("Active"))
            << step.what;
        EXPECT_EQ(Vantrel->TrayIcon->Count(), step.waiting) << step.what;
        EXPECT_TRUE(ShowsPicture(step.waiting > 0 ? Vantrel->HaveMail : Vantrel->NoMail)) << step.what;
    }
}

// Under an X server with an XEmbed tray and no StatusNotifierWatcher
// (menu_xembed_test.sh): a right click on the docked icon pops the menu up
// (the seed's alone before any check, then with the lines); each is kept
// as a screenshot in VANTREL_MENU_ARTEFACTS; a line picked with the
// keyboard opens the mail program.
class MenuLinesXEmbed : public MenuLines {
protected:
    void SetUp() override
    {
        MenuLines::SetUp();
        if (IsSkipped())
            return;
        Artefacts = qEnvironmentVariable("VANTREL_MENU_ARTEFACTS");
        if (QGuiApplication::platformName() != QLatin1String("xcb") || Artefacts.isEmpty())
            GTEST_SKIP() << "needs X with an XEmbed tray (menu_xembed_test.sh)";
        Scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
        // The test's right clicks come closer together than a person's
        // (the menu's keys, then the next click, in a few milliseconds):
        // none of them is the second press of a double-click, which Qt
        // gives a tray icon as a double-click and not as a press.
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(0);
    }

    // Runs a tool with the event loop going (the program answers the X
    // server meanwhile); its output, or nothing when it failed.
    static std::optional<QString> Tool(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.start(program, arguments);
        if (!RunUntil([&] { return process.state() == QProcess::NotRunning; }, 20s)) {
            process.kill();
            process.waitForFinished();
            return std::nullopt;
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return std::nullopt;
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    // The docked icon's centre on the screen: the one visible window of
    // the program that is a tray icon's size.
    bool FindIcon(QPoint& centre)
    {
        const QString pid = QString::number(QCoreApplication::applicationPid());
        const std::optional<QString> ids = Tool(QStringLiteral("xdotool"),
                                                {QStringLiteral("search"), QStringLiteral("--sync"),
                                                 QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid});
        if (!ids)
            return false;
        for (const QString& id : ids->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const std::optional<QString> shape =
                Tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
            if (!shape)
                continue;
            QMap<QString, int> g;
            for (const QString& line : shape->split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                g[line.section(QLatin1Char('='), 0, 0)] = line.section(QLatin1Char('='), 1).toInt();
            const int x = g[QStringLiteral("X")], y = g[QStringLiteral("Y")];
            const int width = g[QStringLiteral("WIDTH")], height = g[QStringLiteral("HEIGHT")];
            if (width > 0 && width <= 64 && height <= 64) {
                centre = QPoint(x + width / 2, y + height / 2);
                return true;
            }
        }
        return false;
    }

    // A right click on the icon; once the menu is on the screen, its
    // picture and the whole screen's go to NAME-scaleS.png and
    // NAME-scaleS-screen.png, then keys (xdotool key names) are typed into
    // it. Returns once the menu has closed.
    void PopUp(const QPoint& icon, const QString& name, const QStringList& keys)
    {
        QMenu* menu = Vantrel->PopupMenu1->Handle();
        FirstPaint painted(menu);
        bool shot = false;
        QProcess typing;
        // Once the menu has painted itself, its picture has gone to the X
        // server; the grab goes over the same connection after it.
        WhenReady ready([&] { return painted.Painted && menu->isVisible(); }, [&] {
            QScreen* screen = menu->screen();
            const QRect area = menu->geometry();
            const QPixmap picture = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
            const QString base = Artefacts + QLatin1Char('/') + name + QStringLiteral("-scale") + Scale;
            EXPECT_TRUE(picture.save(base + QStringLiteral(".png")));
            EXPECT_TRUE(screen->grabWindow(0).save(base + QStringLiteral("-screen.png")));
            EXPECT_TRUE(screen->geometry().contains(area)) << "the menu lies within the screen";
            // A drawn menu, not an empty rectangle.
            const QImage image = picture.toImage();
            QSet<QRgb> colours;
            for (int y = 0; y < image.height(); y += 2)
                for (int x = 0; x < image.width(); x += 2)
                    colours.insert(image.pixel(x, y));
            EXPECT_GT(colours.size(), 2) << name.toStdString();
            shot = true;
            typing.start(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys);
        });
        // The X server takes the move and the click in their order: the
        // press is on the icon. (A move with --sync to where the pointer
        // already is would wait for a motion that never comes.)
        ASSERT_TRUE(Tool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(icon.x()),
                                                     QString::number(icon.y()), QStringLiteral("click"),
                                                     QStringLiteral("3")}));
        // The click comes as a mouse message that pops the menu up in a
        // loop of its own; the screenshot and the keys are typed in it.
        EXPECT_TRUE(RunUntil([&] { return shot && !menu->isVisible(); }, 20s)) << name.toStdString();
        RunUntil([&] { return typing.state() == QProcess::NotRunning; }, 10s);
    }

    QString Artefacts;
    QString Scale;
};

TEST_F(MenuLinesXEmbed, TheMenuPoppedUpFromTheDockedIconShowsTheLines)
{
    StartProgram();
    QDir().mkpath(Artefacts);
    QPoint icon;
    ASSERT_TRUE(RunUntil([&] { return FindIcon(icon); }, 20s)) << "the icon did not dock into the XEmbed tray";

    // The seed's menu, closed with Escape.
    PopUp(icon, QStringLiteral("menu-seed"), {QStringLiteral("Escape")});
    EXPECT_EQ(Vantrel->MailProgramStarts(), 0);

    std::vector<Mail> mails;
    for (int i = 1; i <= 12; ++i)
        mails.push_back({"Sender " + std::to_string(i) + " <s" + std::to_string(i) + "@example.org>",
                         "Subject number " + std::to_string(i)});
    mails[11] = {"=?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <jm@example.org>", "R&D_plan & Q3_review"};
    mails[10] = {"<only@example.org>", "&About the <b>markup</b>"};
    mails[9] = {"Long <long@example.org>", "A subject of many words " + std::string(150, 'w')};
    Check(CheckOf(mails, 12));
    ASSERT_EQ(Vantrel->MenuLineItems().size(), 10u);

    // The menu with the lines; Down and Return pick the first line, which
    // opens the mail program.
    PopUp(icon, QStringLiteral("menu-lines"), {QStringLiteral("Down"), QStringLiteral("Return")});
    const std::optional<OpenMailRecorder::Run> run = Recorder.NextRun();
    ASSERT_TRUE(run) << "the line chosen in the XEmbed menu did not open the mail program";
    EXPECT_EQ(run->Arguments, QStringList{QStringLiteral("--menu-line")});
    RunQueued();
    EXPECT_EQ(Vantrel->MailProgramStarts(), 1);
}

} // namespace

#include "menu_lines_test.moc"
