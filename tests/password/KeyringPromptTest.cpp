// The keyring's prompts against a real GNOME Keyring on a private session
// bus (with-keyring.sh), answered by a prompter of the test's own that
// dismisses every prompt and counts them.

#include "KeyringPrompterFixture.h"
#include "PasswordFixture.h"

#include "IniFile.h"
#include "PasswordStore.h"
#include "SecretStore.h"

#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>

#include <ostream>
#include <string>

namespace {

using platform::SecretStatus;

const QString Service = QStringLiteral("Vantrel");
const QString Key = QStringLiteral("Password");
const QString SecretsName = QStringLiteral("org.freedesktop.secrets");

class KeyringPrompt : public WithKeyringPrompter<SettingsFolderTest> {
public:
    // The default keyring locked, as after a screen lock or a log-in
    // without the keyring's password.
    void LockDefault() { ASSERT_TRUE(LockDefaultKeyring()); }

    // No default keyring at all, as on a desktop where none was ever made:
    // the first store asks for a new one.
    void RemoveDefault()
    {
        QDBusInterface secrets(SecretsName, QStringLiteral("/org/freedesktop/secrets"),
                               QStringLiteral("org.freedesktop.Secret.Service"));
        QDBusReply<QDBusObjectPath> collection = secrets.call(QStringLiteral("ReadAlias"), QStringLiteral("default"));
        ASSERT_TRUE(collection.isValid()) << collection.error().message().toStdString();
        QDBusInterface login(SecretsName, collection.value().path(),
                             QStringLiteral("org.freedesktop.Secret.Collection"));
        QDBusReply<QDBusObjectPath> prompt = login.call(QStringLiteral("Delete"));
        ASSERT_TRUE(prompt.isValid()) << prompt.error().message().toStdString();
        ASSERT_EQ(prompt.value().path(), QStringLiteral("/")) << "the delete asked for a prompt";
        QDBusReply<QDBusObjectPath> none = secrets.call(QStringLiteral("ReadAlias"), QStringLiteral("default"));
        ASSERT_TRUE(none.isValid());
        ASSERT_EQ(none.value().path(), QStringLiteral("/"));
    }
};

// What a read finds in ini for TestBinding().
QString ReadBack(TIniFile& ini, bool mayPrompt = true)
{
    const TStoredPassword stored =
        ReadPassword(ini, TestBinding(), platform::SecretTimeout, TPasswordPlace(), mayPrompt);
    return stored.State == TStoredPassword::Stored ? stored.Password : QStringLiteral("(none)");
}

// Runs first, while the test's keyring is still unlocked and has its
// default collection. The read before a check never asks a locked keyring
// to unlock; the read at start (MayPrompt, the user's password kept there
// by the user's choice) may.
TEST_F(KeyringPrompt, TheReadBeforeACheckNeverPrompts)
{
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    SavePassword(ini, QStringLiteral("kept"), TestBinding());
    ASSERT_EQ(ini.ReadString(QStringLiteral("Setup"), QStringLiteral("Password Store"), QString()),
              QStringLiteral("Keyring"));
    EXPECT_EQ(Prompter->Prompts, 0);
    LockDefault();
    const TStoredPassword quiet = ReadPassword(ini, TestBinding(), platform::SecretTimeout, TPasswordPlace(), false);
    EXPECT_EQ(quiet.State, TStoredPassword::Unreadable);
    EXPECT_EQ(Prompter->Prompts, 0) << "the read before a check prompted";
    const TStoredPassword asked = ReadPassword(ini, TestBinding());
    EXPECT_EQ(asked.State, TStoredPassword::Unreadable);
    EXPECT_EQ(Prompter->Prompts, 1);
}

struct PromptCase {
    const char* name;
    void (KeyringPrompt::*arrange)();
};

void PrintTo(const PromptCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeyringPromptDismissed : public KeyringPrompt, public testing::WithParamInterface<PromptCase> {};

// A save with the keyring chosen prompts (the keyring's unlock, or its
// "new keyring" password); the user dismisses it: the password is kept in
// the file, and neither the next save nor a read prompts again, until the
// keyring is chosen again.
TEST_P(KeyringPromptDismissed, OnceThenNotUntilTheKeyringIsChosenAgain)
{
    (this->*GetParam().arrange)();
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    ASSERT_EQ(ReadPasswordKeep(ini), TPasswordKeep::Keyring) << "the keyring is the default";
    SavePassword(ini, QStringLiteral("first"), TestBinding());
    EXPECT_EQ(Prompter->Prompts, 1);
    EXPECT_EQ(ReadPasswordKeep(ini), TPasswordKeep::File);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Setup"), QStringLiteral("Password Store"), QString()),
              QStringLiteral("File"));
    EXPECT_EQ(ReadBack(ini), QStringLiteral("first"));

    SavePassword(ini, QStringLiteral("second"), TestBinding());
    EXPECT_EQ(ReadBack(ini), QStringLiteral("second"));
    EXPECT_EQ(ReadBack(ini, false), QStringLiteral("second"));
    EXPECT_EQ(Prompter->Prompts, 1) << "asked again after a dismissal";

    // The keyring chosen again: asked again, and dismissed again.
    TIniWrites choice;
    WritePasswordKeep(choice, TPasswordKeep::Keyring);
    ini.Apply(choice);
    SavePassword(ini, QStringLiteral("third"), TestBinding());
    EXPECT_EQ(Prompter->Prompts, 2);
    EXPECT_EQ(ReadPasswordKeep(ini), TPasswordKeep::File);
    EXPECT_EQ(ReadBack(ini), QStringLiteral("third"));
    EXPECT_EQ(Prompter->Prompts, 2);
}

INSTANTIATE_TEST_SUITE_P(KeyringPrompt, KeyringPromptDismissed,
                         testing::Values(PromptCase{"LockedKeyring", &KeyringPrompt::LockDefault},
                                         PromptCase{"NoDefaultKeyring", &KeyringPrompt::RemoveDefault}),
                         [](const testing::TestParamInfo<PromptCase>& info) { return std::string(info.param.name); });

} // namespace
