// The keyring's prompt as the whole program meets it, against a real GNOME
// Keyring on a private session bus (with-keyring.sh) whose prompts a
// prompter of the test's own dismisses and counts: OK in the Setup dialog
// with the keyring chosen asks it once; after the dismissal the password is
// kept in the encrypted file, and neither the checks nor the next OK ask
// again, until the dialog's choice is the keyring again.

#include "KeyringPrompterFixture.h"
#include "main_fixture.h"

#include "IniFile.h"
#include "PasswordStore.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

class KeyringPromptMain : public WithKeyringPrompter<MainFixture> {
protected:
    // OK in the Setup dialog, after change; what the choice of where the
    // password is kept showed as it opened, and the line under it.
    struct Shown {
        int Keep = -1;
        QString Line;
    };
    Shown Confirm(const std::function<void(TSetupFrm*)>& change)
    {
        Shown shown;
        WhenReady user([] { return ShownSetup() != nullptr; },
                       [&] {
                           TSetupFrm* d = ShownSetup();
                           shown.Keep = d->ComboBox6->currentIndex();
                           shown.Line = d->Label20->text();
                           change(d);
                           d->BitBtn1->click();
                       });
        Vantrel->Configure1Click(nullptr);
        return shown;
    }

    TPasswordKeep KeepInFile() const
    {
        TIniFile ini(QStringLiteral("Vantrel.ini"));
        return ReadPasswordKeep(ini);
    }
};

} // namespace

TEST_F(KeyringPromptMain, ADismissedPromptIsNotShownAgainUntilTheKeyringIsChosenAgain)
{
    WriteValidSettings();
    Start();
    RunQueued();
    // The keyring took the password at the start, unprompted.
    ASSERT_EQ(Prompter->Prompts, 0);
    ASSERT_TRUE(LockDefaultKeyring());

    // OK with a new password: the keyring's unlock prompt, dismissed.
    const Shown first = Confirm([](TSetupFrm* d) {
        d->Edit3->setText(QStringLiteral("fresh"));
        d->Edit3->setModified(true);
    });
    EXPECT_EQ(first.Keep, 0) << "the keyring is the default";
    EXPECT_TRUE(first.Line.contains(QStringLiteral("keyring"))) << first.Line.toStdString();
    EXPECT_EQ(Prompter->Prompts, 1);
    EXPECT_EQ(KeepInFile(), TPasswordKeep::File);

    // The checks use it, and ask the keyring nothing.
    Server.Queue(Pop3Script::Check("alice", "fresh", "+OK 2 1"));
    Vantrel->Checkmailnow1Click(nullptr);
    EXPECT_TRUE(Server.WaitDone());
    EXPECT_EQ(Vantrel->TrayIcon->ToolTip(), QStringLiteral("You have 2 message(s) waiting."));

    // The next OK: the dialog says the file, and nothing prompts.
    const Shown second = Confirm([](TSetupFrm*) {});
    EXPECT_EQ(second.Keep, 1);
    EXPECT_TRUE(second.Line.contains(FConfig.path())) << second.Line.toStdString();
    EXPECT_EQ(Prompter->Prompts, 1) << "asked again after the dismissal";
    {
        TIniFile ini(QStringLiteral("Vantrel.ini"));
        const TStoredPassword stored = ReadPassword(ini, Vantrel->Accounts[0]->Binding());
        EXPECT_EQ(stored.State, TStoredPassword::Stored);
        EXPECT_EQ(stored.Password, QStringLiteral("fresh"));
    }

    // The keyring chosen again: asked again.
    Confirm([](TSetupFrm* d) { d->ComboBox6->setCurrentIndex(0); });
    EXPECT_EQ(Prompter->Prompts, 2);
    EXPECT_EQ(KeepInFile(), TPasswordKeep::File);
}
