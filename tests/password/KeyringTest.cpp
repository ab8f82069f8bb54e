// The password against a real GNOME Keyring on a private session bus, as
// with-keyring.sh sets it up (outside it these cases skip): a save goes to
// the keyring and removes the file's copies, the keyring wins a read, and a
// keyring that is locked or does not answer in time counts as absent.

#include "PasswordFixture.h"
#include "TestKeyring.h"

#include "Exception.h"
#include "IniFile.h"
#include "PasswordStore.h"
#include "SecretStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>

#include <signal.h>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using platform::SecretStatus;

const QString Service = QStringLiteral("Vantrel");
const QString Key = QStringLiteral("Password");
const QString Section = QStringLiteral("Setup");
const QString Protected = QStringLiteral("Protected Password");
const QString Clear = QStringLiteral("Password");
const QString SecretsName = QStringLiteral("org.freedesktop.secrets");

class Keyring : public SettingsFolderTest {
protected:
    void SetUp() override
    {
        SettingsFolderTest::SetUp();
        if (!InsideTestKeyring())
            GTEST_SKIP() << "runs inside with-keyring.sh, against a keyring of its own";
        // Never the user's own keyring: these cases delete its entry and
        // stop its daemon.
        ASSERT_TRUE(IsTheTestsKeyring(FDaemon));
        const SecretStatus cleared = platform::DeleteSecret(Service, Key);
        ASSERT_TRUE(cleared == SecretStatus::Ok || cleared == SecretStatus::NotFound);
    }

    // What another program of the desktop finds in the keyring.
    static std::optional<QString> lookedUp()
    {
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"),
                   {QStringLiteral("lookup"), QStringLiteral("server"), Service, QStringLiteral("user"), Key});
        EXPECT_TRUE(tool.waitForFinished()) << "secret-tool: " << tool.errorString().toStdString();
        if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            return std::nullopt;
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

    // The password in what lookedUp() found: the last line of the record
    // that binds it to the settings it was saved for, which come first
    // (server, port, security, user name, protocol).
    static std::optional<QString> passwordOf(const std::optional<QString>& record)
    {
        if (!record)
            return std::nullopt;
        const QStringList lines = record->split(QLatin1Char('\n'));
        EXPECT_EQ(lines.size(), 7) << record->toStdString();
        EXPECT_EQ(lines.value(1), TestBinding().Server);
        EXPECT_EQ(lines.value(4), TestBinding().UserName);
        EXPECT_EQ(lines.value(5), QStringLiteral("0")) << "POP3";
        return QUrl::fromPercentEncoding(lines.last().toUtf8());
    }

    pid_t FDaemon = 0;
};

TEST_F(Keyring, SaveGoesToTheKeyringAndRemovesTheFileCopies)
{
    putFile(iniPath(), "[Setup]\nUser Name=alice\nPassword=clear old\nProtected Password="
                           + sealedForFile(QStringLiteral("protected old")).toLatin1() + "\n");
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    SavePassword(ini, QStringLiteral("new pässword"), TestBinding());

    EXPECT_FALSE(ini.ValueExists(Section, Clear));
    EXPECT_FALSE(ini.ValueExists(Section, Protected));
    EXPECT_FALSE(bytesUnder(FTemp.path()).contains(QStringLiteral("new pässword").toUtf8()));
    EXPECT_EQ(ini.ReadString(Section, QStringLiteral("User Name"), QString()), QStringLiteral("alice"));
    EXPECT_EQ(passwordOf(lookedUp()), QStringLiteral("new pässword"));
    EXPECT_EQ(passwordIn(ini), QStringLiteral("new pässword"));
}

// A refresh token goes to the keyring as a record with its kind, issuer
// and client id, and reads back bound to them alone; a password saved at
// the same place after it is the record a password has always had.
TEST_F(Keyring, ATokenRecordRoundTripsAndAPasswordRecordStaysAsItWas)
{
    const QString token = QStringLiteral("1//0g-token+/=");
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    SavePassword(ini, token, TokenBinding());
    EXPECT_FALSE(ini.ValueExists(Section, Protected));
    EXPECT_FALSE(bytesUnder(FTemp.path()).contains("0g-token"));
    const std::optional<QString> record = lookedUp();
    ASSERT_TRUE(record);
    const QStringList lines = record->split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 10) << record->toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("\x01Vantrel password record 3"));
    EXPECT_EQ(lines[6], QStringLiteral("1"));
    EXPECT_EQ(QUrl::fromPercentEncoding(lines[7].toUtf8()), TokenBinding().Issuer);
    EXPECT_EQ(QUrl::fromPercentEncoding(lines[8].toUtf8()), TokenBinding().ClientId);
    EXPECT_EQ(QUrl::fromPercentEncoding(lines[9].toUtf8()), token);

    TIniFile again(QStringLiteral("Vantrel.ini"));
    const TStoredPassword stored = ReadPassword(again, TokenBinding());
    EXPECT_EQ(stored.Password, token);
    EXPECT_TRUE(BindingAllows(stored.Binding, TokenBinding()));
    EXPECT_FALSE(BindingAllows(ReadPassword(again, TestBinding()).Binding, TestBinding()));
    TPasswordBinding otherClient = TokenBinding();
    otherClient.ClientId = QStringLiteral("client-2");
    EXPECT_FALSE(BindingAllows(ReadPassword(again, otherClient).Binding, otherClient));

    SavePassword(ini, QStringLiteral("s3cret"), TestBinding());
    EXPECT_EQ(lookedUp(), PasswordRecordOf(QStringLiteral("s3cret")));
    EXPECT_FALSE(BindingAllows(ReadPassword(again, TokenBinding()).Binding, TokenBinding()));
}

TEST_F(Keyring, KeyringWinsOverTheFile)
{
    ASSERT_EQ(platform::WriteSecret(Service, Key, QStringLiteral("from the keyring")), SecretStatus::Ok);
    putFile(iniPath(), "[Setup]\nProtected Password=" + sealedForFile(QStringLiteral("from the file")).toLatin1()
                           + "\nPassword=in clear\n");
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    EXPECT_EQ(passwordIn(ini), QStringLiteral("from the keyring"));
}

TEST_F(Keyring, EntryIsWrittenReplacedReadAndDeleted)
{
    QString value;
    EXPECT_EQ(platform::ReadSecret(Service, Key, value), SecretStatus::NotFound);
    EXPECT_EQ(platform::DeleteSecret(Service, Key), SecretStatus::NotFound);

    ASSERT_EQ(platform::WriteSecret(Service, Key, QStringLiteral("first")), SecretStatus::Ok);
    ASSERT_EQ(platform::WriteSecret(Service, Key, QStringLiteral("second")), SecretStatus::Ok);
    EXPECT_EQ(platform::ReadSecret(Service, Key, value), SecretStatus::Ok);
    EXPECT_EQ(value, QStringLiteral("second"));
    EXPECT_EQ(lookedUp(), QStringLiteral("second"));

    EXPECT_EQ(platform::DeleteSecret(Service, Key), SecretStatus::Ok);
    EXPECT_EQ(platform::ReadSecret(Service, Key, value), SecretStatus::NotFound);
    EXPECT_EQ(lookedUp(), std::nullopt);
}

TEST_F(Keyring, EmptyPasswordLeavesNoEntry)
{
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    SavePassword(ini, QStringLiteral("s3cret"), TestBinding());
    ASSERT_EQ(passwordOf(lookedUp()), QStringLiteral("s3cret"));
    SavePassword(ini, QString(), TestBinding());
    EXPECT_EQ(lookedUp(), std::nullopt);
    EXPECT_FALSE(ini.ValueExists(Section, Protected));
    EXPECT_EQ(passwordIn(ini), QString());
}

// A save that cannot replace the file (its owner may not write it, which
// holds for root too) changes no store: the keyring keeps the password it
// held, bound to the settings the file still holds, and a read finds it.
TEST_F(Keyring, ASaveThatCannotWriteTheFileLeavesTheKeyringAsItWas)
{
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    SavePassword(ini, QStringLiteral("old one"), TestBinding());
    const std::optional<QString> before = lookedUp();
    ASSERT_EQ(passwordOf(before), QStringLiteral("old one"));
    const QByteArray file = fileBytes(iniPath());
    ASSERT_EQ(::chmod(QFile::encodeName(iniPath()).constData(), 0400), 0);

    TPasswordBinding other = TestBinding();
    other.UserName = QStringLiteral("bob");
    try {
        SavePassword(ini, QStringLiteral("new one"), other);
        ADD_FAILURE() << "the save did not raise";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Unable to write to Vantrel.ini"));
    }
    EXPECT_EQ(fileBytes(iniPath()), file);
    EXPECT_EQ(lookedUp(), before) << "the keyring took the password of a save that failed";
    EXPECT_EQ(passwordIn(ini), QStringLiteral("old one"));
}

// A keyring record that does not decode is no password for any settings:
// it is not taken as a bare password bound to the settings of the read,
// and the keyring keeps it as it is.
TEST_F(Keyring, ARecordThatDoesNotDecodeBindsToNothing)
{
    const QString damaged = QStringLiteral("\x01Vantrel password record 1\npop.example.test\nport\n0\nalice\ns3cret");
    ASSERT_EQ(platform::WriteSecret(Service, Key, damaged), SecretStatus::Ok);
    putFile(iniPath(), "[Setup]\nPassword Store=Keyring\n");
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    const TStoredPassword stored = ReadPassword(ini, TestBinding());
    EXPECT_EQ(stored.State, TStoredPassword::Stored);
    EXPECT_FALSE(BindingAllows(stored.Binding, TestBinding())) << "sent as \"" << stored.Password.toStdString() << '"';
    EXPECT_EQ(lookedUp(), damaged) << "bound anew and stored again";
}

// The daemon stopped (SIGSTOP) is a keyring that takes its time: the calls
// give up, the save goes to the file, and the jobs that gave up finish
// once it runs again, without calling into the waits that are gone, and
// in order, so that no stale copy is left in the keyring.
TEST_F(Keyring, KeyringThatDoesNotAnswerInTimeCountsAsAbsent)
{
    ASSERT_EQ(platform::WriteSecret(Service, Key, QStringLiteral("old")), SecretStatus::Ok);
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    {
        ASSERT_EQ(::kill(FDaemon, SIGSTOP), 0);
        struct Resume {
            pid_t pid;
            ~Resume() { ::kill(pid, SIGCONT); }
        } resume{FDaemon};

        QString value = QStringLiteral("untouched");
        EXPECT_EQ(platform::ReadSecret(Service, Key, value, 200ms), SecretStatus::NoAnswer);
        EXPECT_EQ(value, QStringLiteral("untouched"));
        SavePassword(ini, QStringLiteral("new"), TestBinding(), 500ms);
        EXPECT_TRUE(ini.ValueExists(Section, Protected));
        EXPECT_EQ(passwordIn(ini, 200ms), QStringLiteral("new"));
    }
    // Queued behind all of the above.
    QString value;
    EXPECT_EQ(platform::ReadSecret(Service, Key, value), SecretStatus::NotFound) << "left in the keyring: "
                                                                                 << value.toStdString();
    EXPECT_EQ(passwordIn(ini), QStringLiteral("new"));
}

using KeyringLocked = Keyring;

// A locked keyring whose unlock prompt cannot be shown (no display here)
// counts as absent, and nothing claims to have deleted what is still there.
TEST_F(KeyringLocked, LockedKeyringThatCannotPromptCountsAsAbsent)
{
    ASSERT_EQ(platform::WriteSecret(Service, Key, QStringLiteral("old")), SecretStatus::Ok);
    ASSERT_TRUE(LockDefaultKeyring());

    QString value;
    SecretStatus read = platform::ReadSecret(Service, Key, value);
    EXPECT_NE(read, SecretStatus::Ok) << value.toStdString();
    EXPECT_NE(platform::DeleteSecret(Service, Key), SecretStatus::Ok) << "the entry is still there";

    TIniFile ini(QStringLiteral("Vantrel.ini"));
    SavePassword(ini, QStringLiteral("new"), TestBinding());
    EXPECT_TRUE(ini.ValueExists(Section, Protected));
    EXPECT_EQ(passwordIn(ini), QStringLiteral("new"));
}

} // namespace
