// A first start, with no settings file: the Setup dialog opens by itself
// from the message loop, before the start-up check, which then checks what
// was confirmed or tells that the settings are missing. A file that exists,
// whatever it holds, opens nothing.

#include "main_fixture.h"

#include "RunUntil.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>

namespace {

// What the program had done when the dialog came up.
struct AtDialog {
    int Shown = 0;
    int Accepted = -1;
    int Boxes = -1;
    bool StartupRunning = true;
};

} // namespace

class FirstRun : public MainFixture {
protected:
    // Starts without a settings file and lets the loop run until the
    // dialog has come and gone, answered by answer.
    AtDialog StartAndAnswer(const std::function<void(TSetupFrm*)>& answer)
    {
        AtDialog seen;
        WhenReady user([] { return ShownSetup() != nullptr; },
                       [&] {
                           ++seen.Shown;
                           seen.Accepted = Server.Accepted();
                           seen.Boxes = ActiveMessageBox() ? 1 : 0;
                           seen.StartupRunning = Vantrel->Timer2->Enabled();
                           answer(ShownSetup());
                       });
        Start();
        // Nothing opens inside the creation: the dialog comes from the loop.
        EXPECT_EQ(seen.Shown, 0);
        if (Vantrel->Timer2->Enabled()) {
            ADD_FAILURE() << "the start-up ticks run before the dialog has been answered";
            return seen;
        }
        EXPECT_TRUE(RunUntil([&] { return seen.Shown == 1 && !ShownSetup(); }));
        return seen;
    }

    // The start-up check's five ticks; true when the first four did nothing.
    bool FourQuietTicks(const MessageBoxAnswer& box)
    {
        bool quiet = true;
        for (int tick = 1; tick <= 4; ++tick) {
            Vantrel->Timer2->Tick();
            quiet = quiet && StartupTicks == tick && Server.Accepted() == 0 && box.Shown == 0
                    && Vantrel->Timer2->Enabled();
        }
        return quiet;
    }
};

TEST_F(FirstRun, CancelThenTheMissingSettingsMessageAfterTheStartupTicks)
{
    const AtDialog seen = StartAndAnswer([](TSetupFrm* d) { d->BitBtn2->click(); });
    ASSERT_EQ(seen.Shown, 1);
    EXPECT_EQ(seen.Accepted, 0);
    EXPECT_EQ(seen.Boxes, 0);
    EXPECT_FALSE(seen.StartupRunning) << "no start-up tick counts while the dialog is up";
    EXPECT_FALSE(QFileInfo::exists(SettingsPath())) << "Cancel writes nothing";

    ASSERT_TRUE(Vantrel->Timer2->Enabled());
    EXPECT_EQ(StartupTicks, 0);
    MessageBoxAnswer box;
    EXPECT_TRUE(FourQuietTicks(box));
    Vantrel->Timer2->Tick();
    EXPECT_EQ(box.Shown, 1);
    EXPECT_EQ(box.Caption, QStringLiteral("Error"));
    EXPECT_EQ(box.Text, QStringLiteral("You might want to enter the information\nin the Setup dialog box..."));
    EXPECT_EQ(Server.Accepted(), 0);
    EXPECT_FALSE(Vantrel->Timer2->Enabled());
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("Vantrel"));
}

TEST_F(FirstRun, OkSavesAndTheStartupCheckChecksTheNewSettings)
{
    const AtDialog seen = StartAndAnswer([](TSetupFrm* d) {
        d->Edit1->setText(QStringLiteral("127.0.0.1"));
        d->Edit2->setText(QStringLiteral("alice"));
        d->Edit3->setText(QStringLiteral("secret"));
        d->Edit3->setModified(true);
        d->ComboBox1->setCurrentIndex(secNone);
        // The standard service, which the test's resolver points here.
        d->Edit5->clear();
        d->BitBtn1->click();
    });
    ASSERT_EQ(seen.Shown, 1);
    EXPECT_EQ(seen.Accepted, 0);
    EXPECT_EQ(seen.Boxes, 0);
    ASSERT_TRUE(QFileInfo::exists(SettingsPath()));
    EXPECT_EQ(Vantrel->Accounts[0]->Settings.Server, QStringLiteral("127.0.0.1"));

    Server.Queue(Pop3Script::Check("alice", "secret", "+OK 3 1"));
    ASSERT_TRUE(Vantrel->Timer2->Enabled());
    EXPECT_EQ(StartupTicks, 0);
    MessageBoxAnswer box;
    EXPECT_TRUE(FourQuietTicks(box));
    Vantrel->Timer2->Tick();
    EXPECT_EQ(Server.Accepted(), 1);
    EXPECT_EQ(box.Shown, 0);
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 3 message(s) waiting."));
    EXPECT_FALSE(Vantrel->Timer2->Enabled());
}

// A message box up when the posted dialog's turn comes (here the check's
// own missing-settings box) keeps the dialog back until the box is gone.
TEST_F(FirstRun, TheDialogNeverOpensInsideAnotherWait)
{
    Start();
    ASSERT_FALSE(Vantrel->Timer2->Enabled()) << "the start-up check waits for the dialog";
    int setupInsideBox = -1;
    WhenReady answer([] { return ActiveMessageBox() != nullptr; },
                     [&] {
                         // The loop passes that ran before this one had the
                         // posted dialog's turn.
                         setupInsideBox = ShownSetup() ? 1 : 0;
                         ActiveMessageBox()->defaultButton()->click();
                     });
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_EQ(setupInsideBox, 0);
    bool shown = false;
    WhenReady user([] { return ShownSetup() != nullptr; },
                   [&] {
                       shown = !ActiveMessageBox();
                       ShownSetup()->BitBtn2->click();
                   });
    EXPECT_TRUE(RunUntil([&] { return shown && !ShownSetup(); }));
    EXPECT_TRUE(Vantrel->Timer2->Enabled());
}

struct PresentCase {
    const char* name;
    const char* settings;
};

void PrintTo(const PresentCase& c, std::ostream* os)
{
    *os << c.name;
}

class FirstRunFilePresent : public MainFixture, public testing::WithParamInterface<PresentCase> {};

TEST_P(FirstRunFilePresent, OpensNoDialog)
{
    if (GetParam().settings) {
        WriteSettings(GetParam().settings);
    } else {
        QFile empty(SettingsPath());
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }
    int shown = 0;
    WhenReady user([] { return ShownSetup() != nullptr; },
                   [&] {
                       ++shown;
                       ShownSetup()->BitBtn2->click();
                   });
    Start();
    EXPECT_TRUE(Vantrel->Timer2->Enabled());
    // More passes than the posted dialog would need.
    RunQueued();
    RunQueued();
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(StartupTicks, 0);
    EXPECT_TRUE(Vantrel->Timer2->Enabled());
}

INSTANTIATE_TEST_SUITE_P(Table, FirstRunFilePresent,
                         testing::Values(PresentCase{"EmptyFile", nullptr}, PresentCase{"SectionOnly", ""},
                                         PresentCase{"NoServer", "User Name=alice\r\nPassword=secret\r\n"}),
                         [](const testing::TestParamInfo<PresentCase>& info) { return std::string(info.param.name); });
