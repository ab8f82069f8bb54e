// New mail against a real Dovecot: the whole program's check, with the
// notification service of the test's own on a private session bus
// (run-with-dovecot.sh, then with-session-bus.sh). Each case has a state
// folder of its own; the mailbox is one for the whole run, so a case counts
// from what it finds there at its start.

#include "MaildirDelivery.h"
#include "NewMail.h"
#include "NotificationStandIn.h"
#include "OpenMailRecorder.h"
#include "main_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class DovecotNewMail : public MainFixture {
protected:
    void SetUp() override
    {
        MainFixture::SetUp();
        if (!qEnvironmentVariableIsSet("VANTREL_TEST_POP3_HOST"))
            GTEST_SKIP() << "runs under run-with-dovecot.sh";
        auto resolver = std::make_unique<platform::ScriptedResolver>();
        resolver->SetService(QStringLiteral("pop3"), qEnvironmentVariable("VANTREL_TEST_POP3_PORT").toUShort());
        platform::InstallResolver(std::move(resolver));
        ASSERT_TRUE(Service.Registered()) << "no private session bus";
    }

    void WriteDovecotSettings(const QByteArray& extra = {})
    {
        WriteSettings("POP3 Server=" + qgetenv("VANTREL_TEST_POP3_HOST") + "\r\nUser Name="
                      + qgetenv("VANTREL_TEST_POP3_USER") + "\r\nPassword=\"" + qgetenv("VANTREL_TEST_POP3_PASSWORD")
                      + "\"\r\nFile Name=" + SoundFile.toUtf8() + "\r\n" + extra);
    }

    static QString Maildir() { return qEnvironmentVariable("VANTREL_TEST_DOVECOT_DIR") + QStringLiteral("/mail/Maildir"); }

    // One more message in the mailbox, as a delivery agent leaves it.
    static void Deliver() { ASSERT_FALSE(DeliverInto(Maildir()).isEmpty()); }

    // The message delivered as path goes, as another client that read and
    // deleted it leaves the mailbox: in new/ still, or in cur/ under its
    // name with the server's flags appended.
    static bool Remove(const QString& path)
    {
        const QString name = QFileInfo(path).fileName();
        for (const char* sub : {"/new", "/cur"}) {
            QDir dir(Maildir() + QLatin1String(sub));
            for (const QString& entry : dir.entryList({name + QLatin1Char('*')}, QDir::Files))
                return dir.remove(entry);
        }
        return false;
    }

    // Runs one check to its end and lets the notification reach the service.
    void Check()
    {
        Vantrel->Checkmailnow1Click(nullptr);
        ASSERT_TRUE(Service.Sync());
    }

    std::int32_t Waiting() const { return Vantrel->Accounts[0]->Pop3->MessageCount(); }

    NotificationStandIn Service;
};

// The count alone (Show Summaries=0), as the notification always said it
// before summaries; notify_lines_dovecot_test has the lines of messages.
TEST_F(DovecotNewMail, NewMailIsToldOnceAndTheNextNotificationReplacesIt)
{
    WriteDovecotSettings("Mail Program=true\r\nShow Summaries=0\r\n");
    Start();
    Check();
    const std::int32_t first = Waiting();
    ASSERT_GT(first, 0);
    // The first check of a mailbox: every waiting message is new.
    ASSERT_EQ(Service.Calls.size(), 1u);
    // A copy: Calls grows below.
    const NotifyCall told = Service.Calls[0];
    EXPECT_EQ(told.AppName, QStringLiteral("Vantrel"));
    // Run from the build tree: not installed, no icon theme has its
    // picture, so the picture goes with the notification.
    EXPECT_EQ(told.AppIcon, QString());
    EXPECT_TRUE(told.Hints.contains(QStringLiteral("image-data")));
    EXPECT_EQ(told.ReplacesId, 0u);
    EXPECT_EQ(told.Summary, QStringLiteral("%1 new message(s)").arg(first));
    EXPECT_EQ(told.Body, QStringLiteral("You have %1 message(s) waiting.").arg(first));
    EXPECT_EQ(told.Hints.value(QStringLiteral("category")).toString(), QStringLiteral("email.arrived"));
    EXPECT_EQ(told.Hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("org.example.vantrel"));
    EXPECT_EQ(told.Actions, (QStringList{QStringLiteral("default"), QStringLiteral("Open mail")}));

    // Nothing new: no notification.
    Check();
    EXPECT_EQ(Waiting(), first);
    EXPECT_EQ(Service.Calls.size(), 1u);

    Deliver();
    Check();
    EXPECT_EQ(Waiting(), first + 1);
    ASSERT_EQ(Service.Calls.size(), 2u);
    EXPECT_EQ(Service.Calls[1].Summary, QStringLiteral("1 new message(s)"));
    EXPECT_EQ(Service.Calls[1].Body, QStringLiteral("You have %1 message(s) waiting.").arg(first + 1));
    EXPECT_EQ(Service.Calls[1].ReplacesId, told.Id) << "the one still shown is replaced";

    // Once the user has closed it, the next one is a notification of its own.
    Service.EmitClosed(Service.Calls[1].Id);
    ASSERT_TRUE(Service.Sync());
    Deliver();
    Check();
    ASSERT_EQ(Service.Calls.size(), 3u);
    EXPECT_EQ(Service.Calls[2].ReplacesId, 0u);
}

// A notification of more mail than waits is taken off the screen once a
// check finds fewer messages (the mail was read and deleted elsewhere);
// one that rises replaces it, and one that stays leaves it.
TEST_F(DovecotNewMail, MailReadElsewhereClosesTheNotification)
{
    WriteDovecotSettings("Show Summaries=0\r\n");
    Start();
    Check();
    const std::int32_t first = Waiting();
    ASSERT_GT(first, 0);
    ASSERT_EQ(Service.Calls.size(), 1u);
    const uint id = Service.Calls[0].Id;

    const QString delivered = DeliverInto(Maildir());
    ASSERT_FALSE(delivered.isEmpty());
    Check();
    ASSERT_EQ(Waiting(), first + 1);
    ASSERT_EQ(Service.Calls.size(), 2u);
    EXPECT_EQ(Service.Calls[1].ReplacesId, id);
    Check();
    EXPECT_TRUE(Service.Closed.empty()) << "closed when the count rose or stayed";

    ASSERT_TRUE(Remove(delivered));
    Check();
    ASSERT_EQ(Waiting(), first);
    EXPECT_EQ(Service.Closed, std::vector<uint>{id}) << "the notification of " << first + 1 << " stayed";
    EXPECT_EQ(Service.Calls.size(), 2u);

    // The next new mail is a notification of its own.
    Deliver();
    Check();
    ASSERT_EQ(Service.Calls.size(), 3u);
    EXPECT_EQ(Service.Calls[2].ReplacesId, 0u);
}

TEST_F(DovecotNewMail, WithAlertNewTheSoundPlaysOnlyWhenACheckFoundNewMail)
{
    struct Step {
        bool deliver;
        int plays; // after the check
    };
    WriteDovecotSettings("Alert=New\r\n");
    Start();
    for (Step step : {Step{false, 1}, Step{false, 1}, Step{true, 2}, Step{false, 2}}) {
        if (step.deliver)
            Deliver();
        Check();
        EXPECT_EQ(Vantrel->Sound->PlayCount(), step.plays);
    }
    EXPECT_EQ(Service.Calls.size(), 2u);
}

TEST_F(DovecotNewMail, WithNotifyOffNothingIsShownAndTheSoundStillPlays)
{
    WriteDovecotSettings("Notify=0\r\n");
    Start();
    Check();
    Check();
    EXPECT_EQ(Service.Calls.size(), 0u);
    EXPECT_EQ(Vantrel->Sound->PlayCount(), 2) << "Alert is Waiting: every check that finds mail";
}

TEST_F(DovecotNewMail, ARestartKeepsWhatWasSeen)
{
    WriteDovecotSettings();
    Start();
    Check();
    ASSERT_EQ(Service.Calls.size(), 1u);
    App.reset();
    Vantrel = nullptr;

    App = std::make_unique<TApplication>();
    Application->Initialize();
    Start();
    Check();
    EXPECT_EQ(Vantrel->NewMessages(), 0);
    EXPECT_EQ(Service.Calls.size(), 1u);
    Deliver();
    Check();
    EXPECT_EQ(Vantrel->NewMessages(), 1);
    EXPECT_EQ(Service.Calls.size(), 2u);
}

TEST_F(DovecotNewMail, ADamagedStateFileIsAFirstCheckAndIsWrittenAfresh)
{
    WriteDovecotSettings();
    Start();
    Check();
    const std::int32_t waiting = Waiting();
    const QString path = StateFilePath(MailboxKey(QStringLiteral("pop3"), Vantrel->Accounts[0]->Settings.Server,
                                                  Vantrel->Accounts[0]->Settings.UserName));
    QFile state(path);
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    const QByteArray good = state.readAll();
    state.close();
    // Torn in the middle of an id.
    ASSERT_TRUE(state.open(QIODevice::WriteOnly | QIODevice::Truncate));
    state.write(good.left(good.size() - 3));
    state.close();

    Check();
    EXPECT_EQ(Vantrel->NewMessages(), waiting);
    ASSERT_EQ(Service.Calls.size(), 2u);
    EXPECT_EQ(Service.Calls[1].Summary, QStringLiteral("%1 new message(s)").arg(waiting));
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    EXPECT_EQ(state.readAll(), good);
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // Ids only: nothing of the account is in the file or its name.
    EXPECT_FALSE(good.contains(qgetenv("VANTREL_TEST_POP3_USER")));
    EXPECT_FALSE(good.contains(qgetenv("VANTREL_TEST_POP3_PASSWORD")));
    EXPECT_FALSE(path.contains(qEnvironmentVariable("VANTREL_TEST_POP3_USER")));
    EXPECT_FALSE(path.contains(qEnvironmentVariable("VANTREL_TEST_POP3_HOST")));
}

TEST_F(DovecotNewMail, TheNotificationsActionOpensTheMailProgram)
{
    OpenMailRecorder recorder(FConfig.path());
    WriteDovecotSettings("Mail Program=\"" + recorder.Program().toUtf8() + "\" --from \"the notification\" --end\r\n");
    Start();
    Check();
    ASSERT_EQ(Service.Calls.size(), 1u);
    // Another notification's action, and another action, open nothing.
    Service.EmitActionInvoked(Service.Calls[0].Id + 100, QStringLiteral("default"));
    Service.EmitActionInvoked(Service.Calls[0].Id, QStringLiteral("other"));
    ASSERT_TRUE(Service.Sync());
    Service.EmitActionInvoked(Service.Calls[0].Id, QStringLiteral("default"));
    const std::optional<OpenMailRecorder::Run> run = recorder.NextRun();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->Arguments.mid(0, 2), (QStringList{QStringLiteral("--from"), QStringLiteral("the notification")}));
    EXPECT_FALSE(recorder.HasMoreRuns());
}

TEST_F(DovecotNewMail, WithNoSomethingToOpenTheNotificationOffersNoAction)
{
    WriteDovecotSettings("Mail Program=/nonexistent/mail-program\r\n");
    Start();
    Check();
    ASSERT_EQ(Service.Calls.size(), 1u);
    // A program that is not there, and the desktop's default with no
    // mimeapps.list, name nothing to open.
    EXPECT_TRUE(Service.Calls[0].Actions.isEmpty());

    App.reset();
    Vantrel = nullptr;
    // The desktop's folders, for this case alone.
    struct Restore {
        std::vector<std::pair<const char*, QByteArray>> saved;
        ~Restore()
        {
            for (const auto& [name, value] : saved)
                value.isNull() ? qunsetenv(name) : qputenv(name, value);
        }
    } restore{{{"XDG_DATA_HOME", qgetenv("XDG_DATA_HOME")},
               {"XDG_DATA_DIRS", qgetenv("XDG_DATA_DIRS")},
               {"XDG_CONFIG_DIRS", qgetenv("XDG_CONFIG_DIRS")}}};
    qputenv("XDG_DATA_HOME", FConfig.filePath(QStringLiteral("no-data")).toUtf8());
    qputenv("XDG_DATA_DIRS", FConfig.filePath(QStringLiteral("no-data")).toUtf8());
    qputenv("XDG_CONFIG_DIRS", FConfig.filePath(QStringLiteral("no-config")).toUtf8());
    WriteDovecotSettings("Mail Program=\r\n");
    App = std::make_unique<TApplication>();
    Application->Initialize();
    Start();
    Deliver();
    Check();
    ASSERT_EQ(Service.Calls.size(), 2u);
    EXPECT_TRUE(Service.Calls[1].Actions.isEmpty());
}

TEST_F(DovecotNewMail, WithNoNotificationServiceTheCheckGoesOnQuietly)
{
    Service.Unregister();
    WriteDovecotSettings();
    Start();
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_GT(Vantrel->NewMessages(), 0);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have %1 message(s) waiting.").arg(Waiting()));
    EXPECT_EQ(Vantrel->Sound->PlayCount(), 1);
}

} // namespace
