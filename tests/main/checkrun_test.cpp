// The check run: its three triggers, what a completed check shows, what a
// failed one leaves, the missing-settings message, and triggers that come
// while a check runs.

#include "main_fixture.h"

#include "SoundModule.h"
#include "Winsock.h"

#include <QLocalServer>
#include <QRegularExpression>

using namespace std::chrono_literals;

namespace {

// Builds the server's side of one whole session for user alice with password secret, the login the
// settings in these tests hold, so a test varies only the STAT reply. The reply goes in without CR
// LF, unlike the texts given to Send, which carry their own line end.
Pop3Script CheckWith(const std::string& statReply)
{
    return Pop3Script::Check("alice", "secret", statReply);
}

} // namespace

// One row of the table: the STAT reply to serve and what a single check on a fresh window must
// show for it. The plays field is the sound's PlayCount after that one check, so it is 0 or 1
// whatever the number of messages.
struct CountCase {
    const char* name;
    const char* stat;
    bool haveMail;
    const char* tip;
    const char* status;
    int plays;
};

// GoogleTest finds this by the argument's type and uses it when it reports the parameter. It must
// stay in the same namespace as the struct; otherwise the report falls back to a dump of the
// object's bytes.
void PrintTo(const CountCase& c, std::ostream* os)
{
    *os << c.name;
}

class CheckRunCount : public MainFixture, public testing::WithParamInterface<CountCase> {};

// The order matters: the settings are on disk before Start, and the script is queued before the
// click that connects. The click returns only when the check is over, so the results can be read
// on the next line without waiting.
TEST_P(CheckRunCount, ShowsTheResult)
{
    const CountCase& c = GetParam();
    WriteValidSettings();
    Start();
    Server.Queue(CheckWith(c.stat));
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_EQ(ShowsPicture(c.haveMail ? Vantrel->HaveMail : Vantrel->NoMail), true);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QString::fromUtf8(c.tip));
    EXPECT_EQ(Vantrel->StatusBar->PanelText(0), QString::fromUtf8(c.status));
    EXPECT_EQ(Vantrel->Sound->PlayCount(), c.plays);
    // The shell was told at once.
    ASSERT_FALSE(Shell->Calls.empty());
    // Only the last call counts here, so a later call with another tip would fail the test. The
    // assertion before it has to stop the test on an empty list, because back() on an empty
    // container is undefined.
    EXPECT_EQ(Shell->Calls.back().data.szTip, QString::fromUtf8(c.tip));
    EXPECT_EQ(platform::OpenSocketCount(), 0);
}

// The count is shown as the server sent it, while picture and sound depend on its being above
// zero: -3 gives "You have -3 message(s) waiting." with the no-mail picture and no sound. Twelve
// messages still play one sound, one per check. The lambda's names become part of the test names,
// so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckRunCount,
    testing::Values(CountCase{"None", "+OK 0 0", false, "You have 0 message(s) waiting.", "No New Messages", 0},
                    // After a completed QUIT the idle status has emptied the panel.
                    CountCase{"One", "+OK 1 300", true, "You have 1 message(s) waiting.", "", 1},
                    CountCase{"Twelve", "+OK 12 9000", true, "You have 12 message(s) waiting.", "", 1},
                    CountCase{"Negative", "+OK -3 0", false, "You have -3 message(s) waiting.", "No New Messages",
                              0}),
    [](const testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

// Both rounds report the same 12 messages, so the second sound shows that a play does not depend
// on the count having grown. The second round comes through the periodic timer's handler, which
// takes the same path as the menu item.
TEST_F(MainFixture, EveryCheckThatFindsMailPlaysAgain)
{
    WriteValidSettings();
    Start();
    // Each connection uses up one queued script, in the order of queueing, so two checks need two
    // scripts.
    Server.Queue(CheckWith("+OK 12 1"));
    Server.Queue(CheckWith("+OK 12 1"));
    Vantrel->Checkmailnow1Click(nullptr);
    Vantrel->Timer1Timer(nullptr);
    EXPECT_EQ(Vantrel->Sound->PlayCount(), 2);
}

TEST_F(MainFixture, ASoundThatCannotBePlayedIsDroppedQuietly)
{
    // Everything needed for the check is valid and just the sound file does not exist. The check
    // must therefore complete with its picture and tip, and the failed play may leave a trace only
    // in PlayCount, which stays at 0.
    WriteSettings("POP3 Server=127.0.0.1\r\nUser Name=alice\r\nPassword=secret\r\nFile Name=/nonexistent/chime.wav\r\n");
    Start();
    Server.Queue(CheckWith("+OK 2 1"));
    // This has to exist before the click, since a message box would open and be answered while the
    // click is still running. Its Shown count of 0 at the end is the proof that none came up.
    MessageBoxAnswer none;
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_TRUE(ShowsPicture(Vantrel->HaveMail));
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 2 message(s) waiting."));
    EXPECT_EQ(Vantrel->Sound->PlayCount(), 0);
    EXPECT_EQ(none.Shown, 0);
}

// No "File Name": the sound theme's new-mail sound, through the event-sound
// library. These tests have no sound server: the library's answer comes
// back (an error) without holding up the check, and nothing is shown.
TEST_F(MainFixture, WithNoFileNameTheThemesSoundPlaysAndAMissingSoundServerIsQuiet)
{
    WriteSettings("POP3 Server=127.0.0.1\r\nUser Name=alice\r\nPassword=secret\r\nPlay Sound=1\r\n");
    Start();
    Server.Queue(CheckWith("+OK 2 1"));
    Server.Queue(CheckWith("+OK 2 1"));
    MessageBoxAnswer none;
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 2 message(s) waiting."));
    // The play counts as soon as the library has taken the request; its error arrives later and
    // does not lower the count. A wave file that cannot be opened is different and leaves the
    // count at 0.
    EXPECT_EQ(Vantrel->Sound->PlayCount(), 1);
    ASSERT_NE(sound::Events(), nullptr);
    // The result has three meanings: below zero is the library's error code, 0 is success, and 1
    // says that the request was not answered within the wait. Asking for less than zero thus
    // rejects both a sound server that was found and an answer that never came.
    EXPECT_LT(sound::Events()->WaitHandled(1, 20000), 0) << "no answer from the library, or it found a server";
    // The next round plays again: the library's context is kept.
    Vantrel->Timer1Timer(nullptr);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 2 message(s) waiting."));
    EXPECT_EQ(Vantrel->Sound->PlayCount(), 2);
    // The second round's stop of the first sound, then its play.
    EXPECT_LT(sound::Events()->WaitHandled(3, 20000), 0);
    EXPECT_EQ(none.Shown, 0);
}

// A sound server that takes the connection and never answers (its own
// ctest entry, SoundServerHangs, so that this process's first play meets
// it): the library waits on it on its own thread, and the checks go on.
TEST_F(MainFixture, SoundServerHangs)
{
    // Listening is enough to let the library connect. Nothing in the test reads from the
    // connection or writes to it, so the library gets a connection and then no reply.
    QLocalServer server;
    const QString socket = FConfig.filePath(QStringLiteral("pulse.sock"));
    ASSERT_TRUE(server.listen(socket));
    // The PulseAudio client library takes its server's address from this variable when it
    // connects, so it has to be set before the first play. The "unix:" prefix makes the rest a
    // socket path.
    qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
    WriteSettings("POP3 Server=127.0.0.1\r\nUser Name=alice\r\nPassword=secret\r\nPlay Sound=1\r\n");
    Start();
    Server.Queue(CheckWith("+OK 2 1"));
    // The second count differs from the first on purpose: the tip with 3 can come only from the
    // second round, so a tip left over from the first cannot pass for it.
    Server.Queue(CheckWith("+OK 3 1"));
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 2 message(s) waiting."));
    ASSERT_NE(sound::Events(), nullptr);
    Vantrel->Timer1Timer(nullptr);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 3 message(s) waiting."));
    EXPECT_EQ(Vantrel->Sound->PlayCount(), 2);
    // Both rounds are over; the library has reached the server and still
    // waits for its answer.
    // (The rounds' event loop may have taken the connection in already;
    // waitForNewConnection would then wait for a second one.)
    EXPECT_TRUE(server.hasPendingConnections() || server.waitForNewConnection(20000))
        << "the library never tried the sound server";
    // With a wait of 0 this only looks: 1 means that the first request is still unanswered,
    // although both checks have finished by now.
    EXPECT_EQ(sound::Events()->WaitHandled(1, 0), 1) << "the sound server answered";
    // The variable belongs to the whole process and not to the fixture, so it is taken out again
    // by hand.
    qunsetenv("PULSE_SERVER");
}

// The reply reports mail, and the picture shows that the check saw it. The play count of 0 is
// therefore the switch's doing and not the result of a check that found nothing.
TEST_F(MainFixture, NoSoundWhenItIsSwitchedOff)
{
    WriteValidSettings("Play Sound=0\r\n");
    Start();
    Server.Queue(CheckWith("+OK 2 1"));
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_TRUE(ShowsPicture(Vantrel->HaveMail));
    EXPECT_EQ(Vantrel->Sound->PlayCount(), 0);
}

TEST_F(MainFixture, ARefusedPasswordLeavesTheResultAndReleasesTheConnection)
{
    WriteValidSettings();
    Start();
    Server.Queue(CheckWith("+OK 4 1"));
    Vantrel->Checkmailnow1Click(nullptr);
    // The rest of the test needs a completed result to fall back on, so it stops here if the first
    // check did not leave the count of 4.
    ASSERT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 4 message(s) waiting."));

    // The session ends at the refusal: no STAT and no QUIT are scripted after it.
    Server.Queue(Pop3Script().Send("+OK\r\n").Expect("USER alice").Send("+OK\r\n").Expect("PASS secret")
                     .Send("-ERR [AUTH] Authentication failed.\r\n"));
    MessageBoxAnswer none;
    Vantrel->Checkmailnow1Click(nullptr);
    // The could-not-check picture, and the count with the time it was
    // counted.
    EXPECT_TRUE(ShowsPicture(Vantrel->CheckFailed));
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(),
              QStringLiteral("You had 4 message(s) waiting at %1.").arg(Vantrel->Accounts[0]->CheckedAt));
    // The panel keeps the text of the last phase reached, here the login, because a failed check
    // does not go through the completed QUIT that empties it.
    EXPECT_EQ(Vantrel->StatusBar->PanelText(0), QStringLiteral("Logging In"));
    EXPECT_EQ(none.Shown, 0);
    EXPECT_EQ(platform::OpenSocketCount(), 0);
}

TEST_F(MainFixture, AFailedCheckLeavesNoSocketOpen)
{
    WriteValidSettings();
    Start();
    // The server goes quiet after the greeting: the check fails by the
    // countdown, with the connection still open underneath.
    Vantrel->Accounts[0]->Pop3->TimeOut = 1;
    // Silence keeps the connection open and sends nothing more, so neither a reply nor a close can
    // end the wait after USER. What ends it is the TimeOut of 1 set above.
    Server.Queue(Pop3Script().Send("+OK\r\n").Expect("USER alice").Silence());
    Vantrel->Checkmailnow1Click(nullptr);
    // No check has completed in this window, so there is no earlier count to show with its time
    // and the tip stays at the bare program name.
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("Vantrel"));
    EXPECT_EQ(platform::OpenSocketCount(), 0);
    // The socket count is the client's view; this is the server's: it has to see the connection
    // close, and not merely be forgotten.
    EXPECT_TRUE(Server.WaitClientClosed());
}

// The settings field is the whole content of the settings file, not an addition to valid settings,
// so a row leaves out a key simply by not listing it.
struct MissingCase {
    const char* name;
    const char* settings;
};

void PrintTo(const MissingCase& c, std::ostream* os)
{
    *os << c.name;
}

class CheckRunMissing : public MainFixture, public testing::WithParamInterface<MissingCase> {};

// The message replaces the check: one box with a single button, no connection accepted by the
// server, and a tip still in its start state. No script is queued, since none should be used.
TEST_P(CheckRunMissing, ShowsTheMessageAndConnectsNothing)
{
    WriteSettings(GetParam().settings);
    Start();
    MessageBoxAnswer box;
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_EQ(box.Shown, 1);
    EXPECT_EQ(box.Caption, QStringLiteral("Error"));
    // The box shows the message's CR LF as a line break.
    EXPECT_EQ(box.Text, QStringLiteral("You might want to enter the information\nin the Setup dialog box..."));
    EXPECT_EQ(box.Icon, QMessageBox::Critical);
    EXPECT_EQ(box.Buttons, 1);
    EXPECT_EQ(Server.Accepted(), 0);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("Vantrel"));
}

// After the empty file, each row leaves out exactly one of the three needed keys. A test of the
// settings that forgot one of them would fail in the row named after it.
INSTANTIATE_TEST_SUITE_P(Table, CheckRunMissing,
                         testing::Values(MissingCase{"NoSettingsAtAll", ""},
                                         MissingCase{"NoServer", "User Name=alice\r\nPassword=secret\r\n"},
                                         MissingCase{"NoUserName", "POP3 Server=127.0.0.1\r\nPassword=secret\r\n"},
                                         MissingCase{"NoPassword", "POP3 Server=127.0.0.1\r\nUser Name=alice\r\n"}),
                         [](const testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.name); });

// The quotes in the file keep the blank, and the script expects that blank as the password. A
// value of one space thus counts as given and goes to the server unchanged; it must not be trimmed
// to nothing and then reported as missing.
TEST_F(MainFixture, BlanksCountAsSettings)
{
    WriteSettings("POP3 Server=127.0.0.1\r\nUser Name=alice\r\nPassword=\" \"\r\n");
    Start();
    Server.Queue(Pop3Script::Check("alice", " ", "+OK 0 0"));
    MessageBoxAnswer none;
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_EQ(none.Shown, 0);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 0 message(s) waiting."));
}

// Timer2 runs the start-up check on its fifth tick and is switched off on
// every way out of it.
struct StartupCase {
    const char* name;
    bool settings;
    // A function rather than a finished script, so the script is built when the test runs and not
    // when the table is set up. A null one means that no connection is expected and nothing is
    // queued.
    std::function<Pop3Script()> script;
    const char* tip;
};

void PrintTo(const StartupCase& c, std::ostream* os)
{
    *os << c.name;
}

class CheckRunStartup : public MainFixture, public testing::WithParamInterface<StartupCase> {};

// The ticks are made by hand, so the test does not wait for real time. The same five ticks are run
// for a completed check, a failed one and missing settings, and the timer must be off after each.
TEST_P(CheckRunStartup, FifthTickChecksThenSwitchesOff)
{
    const StartupCase& c = GetParam();
    if (c.settings)
        WriteValidSettings();
    else
        WriteSettings(""); // no keys: the defaults, and no first-start dialog
    Start();
    // Keeps a session that gets stuck from holding up the test; the rows themselves do not rely on
    // the countdown.
    Vantrel->Accounts[0]->Pop3->TimeOut = 1;
    if (c.script)
        Server.Queue(c.script());
    ASSERT_TRUE(Vantrel->Timer2->Enabled());
    MessageBoxAnswer box;
    // The first four ticks may only count: StartupTicks goes from 1 to 4, nothing connects and the
    // timer stays on. A check that came one tick early would show in the accepted connections.
    for (int tick = 1; tick <= 4; ++tick) {
        Vantrel->Timer2->Tick();
        EXPECT_EQ(StartupTicks, tick);
        EXPECT_EQ(Server.Accepted(), 0);
        EXPECT_TRUE(Vantrel->Timer2->Enabled());
    }
    Vantrel->Timer2->Tick();
    // With settings, the fifth tick gives one connection and no box; without them it is the other
    // way round. The missing-settings message thus appears on the start-up path too.
    EXPECT_EQ(Server.Accepted(), c.settings ? 1 : 0);
    EXPECT_EQ(box.Shown, c.settings ? 0 : 1);
    EXPECT_FALSE(Vantrel->Timer2->Enabled());
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QString::fromUtf8(c.tip));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckRunStartup,
    testing::Values(StartupCase{"Completed", true, [] { return CheckWith("+OK 3 1"); },
                                "You have 3 message(s) waiting."},
                    StartupCase{"Failed", true, [] { return Pop3Script().Send("-ERR go away\r\n"); }, "Vantrel"},
                    StartupCase{"MissingSettings", false, nullptr, "Vantrel"}),
    [](const testing::TestParamInfo<StartupCase>& info) { return std::string(info.param.name); });

TEST_F(MainFixture, TimersStartWhenCreationHasEnded)
{
    WriteValidSettings("Check Every=10\r\n");
    Start();
    EXPECT_TRUE(Vantrel->Timer1->Enabled());
    EXPECT_TRUE(Vantrel->Timer2->Enabled());
    // The setting is in minutes and the timer in milliseconds: 10 × 60 × 1000 = 600000. The other
    // timer's 1000 is one second, which puts the start-up check, on the fifth tick, about five
    // seconds after the start.
    EXPECT_EQ(Vantrel->Timer1->Interval(), 600000);
    EXPECT_EQ(Vantrel->Timer2->Interval(), 1000);
    EXPECT_EQ(StartupTicks, 0);
}

TEST_F(MainFixture, ATriggerDuringACheckIsDropped)
{
    WriteValidSettings();
    Start();
    // The delayed greeting keeps the check running while the other triggers come in. UIDL and TOP
    // are optional steps, so the script fits whether or not the client asks for them. Only this
    // one script is queued, for the one connection expected.
    Server.Queue(Pop3Script()
                     .SendAfter(100ms, "+OK\r\n")
                     .Expect("USER alice")
                     .Send("+OK\r\n")
                     .Expect("PASS secret")
                     .Send("+OK\r\n")
                     .Expect("STAT")
                     .Send("+OK 5 5\r\n")
                     .MayExpect("UIDL", Pop3Script::UidlReply(5))
                     .MayTop(5)
                     .Expect("QUIT")
                     .Send("+OK\r\n")
                     .Close());
    // Without this flag the test would also pass if the login phase were never noticed and no
    // trigger had been sent.
    bool triggered = false;
    // The condition is watched while the click below runs its event loop, so the action is carried
    // out inside the running check. It sends all three triggers; the five ticks bring StartupTicks
    // from 0 to the one that would start a check.
    WhenReady again([&] { return Vantrel->Accounts[0]->Pop3->Status() == psLoggingIn; },
                    [&] {
                        triggered = true;
                        Vantrel->Checkmailnow1Click(nullptr);
                        Vantrel->Timer1Timer(nullptr);
                        for (int i = 0; i < 5; ++i)
                            Vantrel->Timer2->Tick();
                    });
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_TRUE(triggered);
    EXPECT_EQ(Server.Accepted(), 1);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 5 message(s) waiting."));
    // The start-up check's fifth tick came during the running check and was
    // answered by it.
    EXPECT_FALSE(Vantrel->Timer2->Enabled());
    EXPECT_TRUE(Server.WaitDone());
    EXPECT_TRUE(Server.Errors().empty());
}

TEST_F(MainFixture, ATriggerDuringTheMissingSettingsMessageIsDropped)
{
    // A settings file without keys: the defaults, and no first-start dialog.
    WriteSettings("");
    Start();
    // Stays 0 if the action never runs or if no box is open after the timer's trigger, so the
    // check for 1 below covers both.
    int nested = 0;
    // The box runs its own event loop inside the click, and this action runs inside that loop. It
    // must press the button at the end, because the click does not return while the box is open.
    WhenReady again([] { return ActiveMessageBox() != nullptr; },
                    [&] {
                        Vantrel->Timer1Timer(nullptr);
                        nested = ActiveMessageBox() ? 1 : 0;
                        ActiveMessageBox()->defaultButton()->click();
                    });
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_EQ(nested, 1);
    // The way out through the message must also clear the running state; if it stayed set, later
    // triggers would be dropped as well.
    EXPECT_FALSE(Vantrel->Checking());
}

// ---- The tooltip's second part: when the last check ran, and why it failed ----

namespace {

// The second part's "Check failed at <time>: " before the reason; the time
// is the locale's short format of a time of day, so it holds a digit.
QString ReasonOf(const QString& detail)
{
    // The time may hold colons of its own but must end at a colon followed by a blank. In "Check
    // failed at 9:05: timed out", the first group takes "9:05" and the second "timed out". Colons
    // in the reason do no harm, and a line feed in it prevents a match.
    static const QRegularExpression form(QStringLiteral("^Check failed at ([^:]*\\d[^ ]*): (.*)$"));
    const QRegularExpressionMatch match = form.match(detail);
    // A text that does not match comes back whole inside a marker, so the failed comparison shows
    // what the tooltip really said instead of an empty string.
    return match.hasMatch() ? match.captured(2) : QStringLiteral("(not a failure: %1)").arg(detail);
}

} // namespace

struct ReasonCase {
    const char* name;
    // Settings lines beyond server, user and password, and what the test
    // sets up; the fixture's server is reached unless the case says not.
    std::function<QByteArray(ScriptedPop3Server&, platform::ScriptedResolver&, std::uint16_t refusingPort)> arrange;
    const char* reason;
    // The server held the login back for its own pace ([LOGIN-DELAY]):
    // the count is as recent as it allows, and the look stays.
    bool paced = false;
};

void PrintTo(const ReasonCase& c, std::ostream* os)
{
    *os << c.name;
}

class CheckRunReason : public MainFixture, public testing::WithParamInterface<ReasonCase> {};

// Two checks run in one window: the first completes with 4 messages, the second fails in the row's
// own way. Since arrange and Start come before both, the row's server, port and security are set
// aside for the first check and put back for the second.
TEST_P(CheckRunReason, TheTooltipSaysWhenAndWhyAndKeepsTheResult)
{
    const ReasonCase& c = GetParam();
    // A completed check first (its script goes first): its result stays on
    // show after the failure.
    Server.Queue(CheckWith("+OK 4 1"));
    // This must come after the first script has been queued, because arrange may queue the script
    // for the second connection. What it returns are extra settings lines, empty if the row needs
    // none.
    const QByteArray extra = c.arrange(Server, *Resolver, RefusingPort());
    // A row that names its own server must not get the usual server line as well, or the key would
    // be in the file twice.
    WriteSettings(extra.contains("POP3 Server=") ? "User Name=alice\r\nPassword=secret\r\n" + extra
                                                  : "POP3 Server=127.0.0.1\r\nUser Name=alice\r\nPassword=secret\r\n"
                                                        + extra);
    Start();
    Vantrel->Accounts[0]->Pop3->TimeOut = 1;
    // These are the values read from the file for this row. Without the detour through the
    // scripted server, a row such as ConnectionRefused would fail its first check too, and no
    // count would be there to keep.
    const QByteArray server = Vantrel->Accounts[0]->Settings.Server.toUtf8();
    const TSecurity security = Vantrel->Accounts[0]->Settings.Security;
    const std::uint16_t port = Vantrel->Accounts[0]->Settings.Port;
    Vantrel->Accounts[0]->Settings.Server = QStringLiteral("127.0.0.1");
    Vantrel->Accounts[0]->Settings.Security = secNone;
    Vantrel->Accounts[0]->Settings.Port = 0;
    Vantrel->Checkmailnow1Click(nullptr);
    // Proves that the first check completed; a failure would start with "Check failed at". It
    // stops the test, as the comparisons below would mean nothing without that result.
    ASSERT_TRUE(Vantrel->TrayIcon->ToolTipDetail().startsWith(QStringLiteral("Checked at ")))
        << Vantrel->TrayIcon->ToolTipDetail().toStdString();
    EXPECT_TRUE(Vantrel->TrayIcon->Attention());
    Vantrel->Accounts[0]->Settings.Server = QString::fromUtf8(server);
    Vantrel->Accounts[0]->Settings.Security = security;
    Vantrel->Accounts[0]->Settings.Port = port;

    MessageBoxAnswer none;
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_EQ(ReasonOf(Vantrel->TrayIcon->ToolTipDetail()), QString::fromUtf8(c.reason));
    // The shell got it with the count marked with its time, and the
    // could-not-check picture.
    ASSERT_FALSE(Shell->Calls.empty());
    EXPECT_EQ(Shell->Calls.back().data.szTipDetail, Vantrel->TrayIcon->ToolTipDetail());
    // A failed check turns "You have" into "You had ... at" with the time of the count. The paced
    // row keeps the plain text and the mail picture, as its count is still as fresh as the server
    // allows.
    EXPECT_EQ(Shell->Calls.back().data.szTip,
              c.paced ? QStringLiteral("You have 4 message(s) waiting.")
                      : QStringLiteral("You had 4 message(s) waiting at %1.").arg(Vantrel->Accounts[0]->CheckedAt));
    // Attention stands for the waiting mail of the last completed check, so the failure must not
    // take it away.
    EXPECT_EQ(Shell->Calls.back().data.dwState, platform::NIS_ATTENTION);
    EXPECT_TRUE(ShowsPicture(c.paced ? Vantrel->HaveMail : Vantrel->CheckFailed));
    EXPECT_EQ(none.Shown, 0);
    EXPECT_EQ(platform::OpenSocketCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckRunReason,
    testing::Values(
        ReasonCase{"PasswordRefused",
                   [](ScriptedPop3Server& server, platform::ScriptedResolver&, std::uint16_t) {
                       server.Queue(Pop3Script().Send("+OK\r\n").Expect("USER alice").Send("+OK\r\n")
                                          .Expect("PASS secret").Send("-ERR [AUTH] Authentication failed.\r\n"));
                       return QByteArray();
                   },
                   "the password was refused (-ERR [AUTH] Authentication failed.)"},
        ReasonCase{"UserNameRefused",
                   [](ScriptedPop3Server& server, platform::ScriptedResolver&, std::uint16_t) {
                       server.Queue(Pop3Script().Send("+OK\r\n").Expect("USER alice").Send("-ERR no such user\r\n"));
                       return QByteArray();
                   },
                   "the user name was refused (-ERR no such user)"},
        // Refusals that are not about the password (RFC 2449 section 8.1,
        // RFC 3206), as Cyrus and Mailutils send them after PASS.
        ReasonCase{"LoginTooSoonAfterTheLast",
                   [](ScriptedPop3Server& server, platform::ScriptedResolver&, std::uint16_t) {
                       // The client may ask for the capabilities after this refusal, to learn the
                       // delay. The step is optional and answered with an error, so no delay
                       // becomes known and the reason stays the refusal itself.
                       server.Queue(Pop3Script().Send("+OK\r\n").Expect("USER alice").Send("+OK\r\n")
                                          .Expect("PASS secret")
                                          .Send("-ERR [LOGIN-DELAY] Minimum time between mail checks violated\r\n")
                                          .MayExpect("CAPA", "-ERR\r\n"));
                       return QByteArray();
                   },
                   "the server refused a login so soon after the last one "
                   "(-ERR [LOGIN-DELAY] Minimum time between mail checks violated)", true},
        ReasonCase{"MailboxInUse",
                   [](ScriptedPop3Server& server, platform::ScriptedResolver&, std::uint16_t) {
                       server.Queue(Pop3Script().Send("+OK\r\n").Expect("USER alice").Send("+OK\r\n")
                                          .Expect("PASS secret").Send("-ERR [IN-USE] Mailbox is locked\r\n"));
                       return QByteArray();
                   },
                   "the mailbox is in use by another session (-ERR [IN-USE] Mailbox is locked)"},
        ReasonCase{"ServerTemporaryProblem",
                   [](ScriptedPop3Server& server, platform::ScriptedResolver&, std::uint16_t) {
                       server.Queue(Pop3Script().Send("+OK\r\n").Expect("USER alice").Send("+OK\r\n")
                                          .Expect("PASS secret").Send("-ERR [SYS/TEMP] Database unavailable\r\n"));
                       return QByteArray();
                   },
                   "the server reported a temporary problem (-ERR [SYS/TEMP] Database unavailable)"},
        ReasonCase{"ServerLastingProblem",
                   [](ScriptedPop3Server& server, platform::ScriptedResolver&, std::uint16_t) {
                       server.Queue(Pop3Script().Send("+OK\r\n").Expect("USER alice").Send("+OK\r\n")
                                          .Expect("PASS secret").Send("-ERR [SYS/PERM] Account disabled\r\n"));
                       return QByteArray();
                   },
                   "the server reported a lasting problem (-ERR [SYS/PERM] Account disabled)"},
        ReasonCase{"StlsRefused",
                   [](ScriptedPop3Server& server, platform::ScriptedResolver&, std::uint16_t) {
                       // No USER step follows, so the refused upgrade ends the session before a
                       // name or password is sent in plain text.
                       server.Queue(Pop3Script().Send("+OK\r\n").Expect("STLS")
                                          .Send("-ERR TLS support isn't enabled.\r\n"));
                       return QByteArray("Security=STARTTLS\r\n");
                   },
                   "the server refused STLS (-ERR TLS support isn't enabled.)"},
        ReasonCase{"GreetingNegative",
                   [](ScriptedPop3Server& server, platform::ScriptedResolver&, std::uint16_t) {
                       server.Queue(Pop3Script().Send("-ERR too many connections\r\n"));
                       return QByteArray();
                   },
                   "the server answered with an error (-ERR too many connections)"},
        // Control characters of a reply line cannot make lines of their own.
        ReasonCase{"ControlCharactersInTheReply",
                   [](ScriptedPop3Server& server, platform::ScriptedResolver&, std::uint16_t) {
                       // The literal is split because a hex escape takes in every hex digit that
                       // follows, and the "C" of "Checked" is one. The vertical tab must come out
                       // as a blank, giving "-ERR no Checked at 9:00" on a single line.
                       server.Queue(Pop3Script().Send("+OK\r\n").Expect("USER alice").Send("+OK\r\n")
                                          .Expect("PASS secret").Send("-ERR no\x0b" "Checked at 9:00\r\n"));
                       return QByteArray();
                   },
                   "the password was refused (-ERR no Checked at 9:00)"},
        ReasonCase{"ClosedInsteadOfAReply",
                   [](ScriptedPop3Server& server, platform::ScriptedResolver&, std::uint16_t) {
                       server.Queue(Pop3Script().Send("+OK\r\n").Expect("USER alice").Close());
                       return QByteArray();
                   },
                   "the server closed the connection"},
        ReasonCase{"ConnectionRefused",
                   [](ScriptedPop3Server&, platform::ScriptedResolver&, std::uint16_t refusing) {
                       return QByteArray("Port=") + QByteArray::number(refusing) + "\r\n";
                   },
                   "the server could not be reached (connection refused)"},
        ReasonCase{"NameUnknown",
                   [](ScriptedPop3Server&, platform::ScriptedResolver& resolver, std::uint16_t) {
                       resolver.SetHostError(QStringLiteral("mail.example.invalid"), platform::WSAHOST_NOT_FOUND);
                       return QByteArray("POP3 Server=mail.example.invalid\r\n");
                   },
                   "the server's name is unknown"},
        ReasonCase{"NameWithoutIPv4Address",
                   [](ScriptedPop3Server&, platform::ScriptedResolver& resolver, std::uint16_t) {
                       // The lookup succeeds but gives an empty address list. That is reported
                       // with the same words as a name that was not found.
                       resolver.SetHost(QStringLiteral("v6only.example"), {});
                       return QByteArray("POP3 Server=v6only.example\r\n");
                   },
                   "the server's name is unknown"},
        ReasonCase{"LookupTimedOut",
                   [](ScriptedPop3Server&, platform::ScriptedResolver& resolver, std::uint16_t) {
                       // The lookup gets no answer, so the countdown ends it before any connection
                       // exists. The text therefore says "could not be reached", unlike the row
                       // below, where a connected server goes quiet.
                       resolver.SetHostSilent(QStringLiteral("slow.example"));
                       return QByteArray("POP3 Server=slow.example\r\n");
                   },
                   "the server could not be reached (timed out)"},
        ReasonCase{"ServerStopsAnswering",
                   [](ScriptedPop3Server& server, platform::ScriptedResolver&, std::uint16_t) {
                       server.Queue(Pop3Script().Send("+OK\r\n").Expect("USER alice").Silence());
                       return QByteArray();
                   },
                   "the server did not answer in time"},
        ReasonCase{"StatUnreadable",
                   [](ScriptedPop3Server& server, platform::ScriptedResolver&, std::uint16_t) {
                       // The word stands where the message count belongs, and the reason quotes
                       // it, so the user sees what the server sent.
                       server.Queue(CheckWith("+OK many 1"));
                       return QByteArray();
                   },
                   "the server's answer could not be read ('many' is not a valid integer value)"}),
    [](const testing::TestParamInfo<ReasonCase>& info) { return std::string(info.param.name); });

// A server that refused a login with [LOGIN-DELAY] and announces the delay
// in CAPA (RFC 2449 section 6.8): inside it, neither "Check mail now" nor
// the periodic check logs in; each says why instead.
TEST_F(MainFixture, InsideTheServersLoginDelayACheckSaysSoWithoutConnecting)
{
    WriteValidSettings();
    Start();
    // Here CAPA is a required step, since the delay of 600 can come only from its reply. The other
    // capabilities around it show that the line is picked out of a list.
    Server.Queue(Pop3Script().Send("+OK\r\n").Expect("USER alice").Send("+OK\r\n").Expect("PASS secret")
                     .Send("-ERR [LOGIN-DELAY] Minimum time between mail checks violated\r\n")
                     .Expect("CAPA").Send("+OK\r\nTOP\r\nLOGIN-DELAY 600\r\nUIDL\r\n.\r\n"));
    MessageBoxAnswer none;
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_EQ(ReasonOf(Vantrel->TrayIcon->ToolTipDetail()),
              QStringLiteral("the server refused a login so soon after the last one "
                             "(-ERR [LOGIN-DELAY] Minimum time between mail checks violated)"));
    ASSERT_TRUE(Server.WaitDone());
    // Taken after the script is done, so the comparisons below show that neither trigger opened a
    // further connection.
    const int accepted = Server.Accepted();

    // Both triggers go through the same checks one after the other, so the second also shows that
    // the first refusal did not lift the delay.
    for (const auto& check : std::vector<std::function<void()>>{[&] { Vantrel->Checkmailnow1Click(nullptr); },
                                                                [&] { Vantrel->Timer1Timer(nullptr); }}) {
        check();
        EXPECT_EQ(ReasonOf(Vantrel->TrayIcon->ToolTipDetail()),
                  QStringLiteral("the server allows a check only every 600 second(s)"));
        EXPECT_EQ(Server.Accepted(), accepted);
        EXPECT_FALSE(Vantrel->Checking());
        EXPECT_EQ(platform::OpenSocketCount(), 0);
    }
    EXPECT_EQ(none.Shown, 0);
    EXPECT_TRUE(Server.Errors().empty());
}

TEST_F(MainFixture, ACompletedCheckSaysWhenAndWhetherMailWaits)
{
    WriteValidSettings();
    Start();
    // Before the first check there is no time to report, so the second part is empty.
    EXPECT_EQ(Vantrel->TrayIcon->ToolTipDetail(), QString());
    Server.Queue(CheckWith("+OK 2 1"));
    Vantrel->Checkmailnow1Click(nullptr);
    const QString detail = Vantrel->TrayIcon->ToolTipDetail();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Checked at [^ ]*\\d")).match(detail).hasMatch())
        << detail.toStdString();
    EXPECT_TRUE(Vantrel->TrayIcon->Attention());
    EXPECT_EQ(Shell->Calls.back().data.dwState, platform::NIS_ATTENTION);

    // No mail: no attention; a failure in between changes neither.
    Server.Queue(CheckWith("+OK 0 0"));
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_FALSE(Vantrel->TrayIcon->Attention());
    EXPECT_EQ(Shell->Calls.back().data.dwState, 0u);
    EXPECT_TRUE(Vantrel->TrayIcon->ToolTipDetail().startsWith(QStringLiteral("Checked at ")));
}

// Beside an account that can be checked, one without its user name is left
// out of the round with a line that says so; no message box asks for it.
TEST_F(MainFixture, AnAccountWithoutItsSettingsIsLeftOutBesideTheOthers)
{
    WriteValidSettings("Play Sound=0\r\n");
    {
        // The inner block matters: the file is closed, and so written out, when it ends, before
        // Start reads the settings.
        QFile ini(SettingsPath());
        ASSERT_TRUE(ini.open(QIODevice::Append));
        ini.write("[Account 2]\r\nName=Half\r\nPOP3 Server=127.0.0.1\r\n");
    }
    Start();
    RunQueued();
    ASSERT_EQ(Vantrel->Accounts.size(), 2u);
    // One script for two accounts: the incomplete one must not connect, as nothing is queued for
    // it.
    Server.Queue(Pop3Script::Check("alice", "secret", "+OK 2 200"));
    MessageBoxAnswer box;
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_EQ(box.Shown, 0);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 2 message(s) waiting."));
    const QStringList lines = Vantrel->TrayIcon->ToolTipDetail().split(QLatin1Char('\n'));
    // There is one line for each account, in their order. The size is asserted first because the
    // lines are then read by index.
    ASSERT_EQ(lines.size(), 2);
    // An account without a name of its own is shown as user@server, while the second goes by its
    // Name, "Half".
    EXPECT_EQ(lines[0], QStringLiteral("alice@127.0.0.1: 2 message(s)"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Half: Check failed at "))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("the server, user name or password is missing")));
}
