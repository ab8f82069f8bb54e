// Accounts' passwords against a real GNOME Keyring on a private session
// bus, as with-keyring.sh sets it up (outside it these cases skip): each
// account's record in an entry of its own, a removed account's entry gone
// once the save succeeded and kept when it failed, a moved account's
// password moved with it.

#include "AccountsFixture.h"
#include "TestKeyring.h"

#include "Exception.h"
#include "SecretStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>

#include <sys/stat.h>

namespace {

using platform::SecretStatus;

const QString Service = QStringLiteral("Vantrel");

class AccountsKeyring : public AccountsFolder {
protected:
    void SetUp() override
    {
        AccountsFolder::SetUp();
        if (!InsideTestKeyring())
            GTEST_SKIP() << "runs inside with-keyring.sh, against a keyring of its own";
        // Never the user's own keyring: these cases delete its entries.
        pid_t daemon = 0;
        ASSERT_TRUE(IsTheTestsKeyring(daemon));
        for (int i = 0; i < 4; ++i) {
            const SecretStatus cleared = platform::DeleteSecret(Service, AccountPasswordPlace(i).KeyringKey);
            ASSERT_TRUE(cleared == SecretStatus::Ok || cleared == SecretStatus::NotFound);
        }
    }

    // The keyring's entry of the account at index, or nothing.
    static std::optional<QString> entry(int index)
    {
        QString value;
        const SecretStatus status = platform::ReadSecret(Service, AccountPasswordPlace(index).KeyringKey, value);
        EXPECT_TRUE(status == SecretStatus::Ok || status == SecretStatus::NotFound) << int(status);
        return status == SecretStatus::Ok ? std::optional<QString>(value) : std::nullopt;
    }

    // Three accounts saved, each password in its own entry and none in the
    // file.
    void saveThree(TIniFile& ini)
    {
        SaveAccountsSettings(ini, TGlobalSettings{},
                             Saves(ThreeAccounts(), {u"pw one"_qs, u"pw two"_qs, u"pw three"_qs}, {}), 1);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(ini.ReadString(AccountSection(i), u"Password Store"_qs, QString()), u"Keyring"_qs) << i;
            EXPECT_FALSE(ini.ValueExists(AccountSection(i), u"Protected Password"_qs)) << i;
            EXPECT_TRUE(entry(i).has_value()) << i;
        }
    }
};

TEST_F(AccountsKeyring, EveryAccountHasAnEntryOfItsOwn)
{
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    saveThree(ini);
    const std::vector<TAccountSettings> accounts = ThreeAccounts();
    EXPECT_EQ(ReadAccounts(ini).Accounts, accounts);
    EXPECT_EQ(PasswordOf(ini, accounts[0], 0), u"pw one"_qs);
    EXPECT_EQ(PasswordOf(ini, accounts[1], 1), u"pw two"_qs);
    EXPECT_EQ(PasswordOf(ini, accounts[2], 2), u"pw three"_qs);
    // The first account's entry is the one the program has always used.
    EXPECT_EQ(AccountPasswordPlace(0), TPasswordPlace());
    EXPECT_TRUE(entry(0)->endsWith(u"pw%20one"_qs)) << entry(0)->toStdString();
    EXPECT_FALSE(file().contains("pw "));
}

struct FailureCase {
    const char* name;
    // Makes the save fail; gives the file the failing save writes.
    QString (*arrange)(const QString& root, const QString& iniPath);
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

const FailureCase failureCases[] = {
    {"the file made read-only",
     [](const QString&, const QString& iniPath) {
         EXPECT_EQ(::chmod(QFile::encodeName(iniPath).constData(), 0444), 0);
         return iniPath;
     }},
    {"a path through a regular file",
     [](const QString& root, const QString&) {
         putFile(root + u"/file"_qs, "not a folder\n");
         return root + u"/file/Vantrel.ini"_qs;
     }},
};

class AccountsKeyringFailure : public AccountsKeyring, public testing::WithParamInterface<FailureCase> {};

// A removed account's entry and sealed value go only once the save that
// removes it has replaced the file: a failed save keeps both, and the
// account, as they were.
TEST_P(AccountsKeyringFailure, RemovedAccountsEntryGoesOnlyAfterTheSave)
{
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    saveThree(ini);
    const std::vector<TAccountSettings> accounts = ThreeAccounts();
    const QByteArray before = file();
    const std::optional<QString> third = entry(2);

    TIniFile failing(GetParam().arrange(FTemp.path(), iniPath()));
    EXPECT_THROW(SaveAccountsSettings(failing, TGlobalSettings{}, Saves({accounts[0], accounts[1]}, {}, {}), 3),
                 Exception);
    EXPECT_EQ(file(), before);
    EXPECT_EQ(entry(2), third);
    EXPECT_EQ(PasswordOf(ini, accounts[2], 2), u"pw three"_qs);

    ASSERT_EQ(::chmod(QFile::encodeName(iniPath()).constData(), 0600), 0);
    SaveAccountsSettings(ini, TGlobalSettings{}, Saves({accounts[0], accounts[1]}, {}, {}), 3);
    EXPECT_EQ(ini.ReadSections(), QStringList({u"Setup"_qs, u"Account 2"_qs}));
    EXPECT_EQ(entry(2), std::nullopt);
    EXPECT_EQ(PasswordOf(ini, accounts[0], 0), u"pw one"_qs);
    EXPECT_EQ(PasswordOf(ini, accounts[1], 1), u"pw two"_qs);
}

INSTANTIATE_TEST_SUITE_P(Cases, AccountsKeyringFailure, testing::ValuesIn(failureCases),
                         [](const auto& info) { return caseName(info.param.name); });

// The first account removed: the others move up with the passwords the
// caller holds for them, into the entries of their new places, and the
// last place's entry goes.
TEST_F(AccountsKeyring, MovedAccountsTakeTheirPasswords)
{
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    saveThree(ini);
    const std::vector<TAccountSettings> accounts = ThreeAccounts();
    SaveAccountsSettings(ini, TGlobalSettings{},
                         Saves({accounts[1], accounts[2]}, {u"pw two"_qs, u"pw three"_qs}, {1, 2}), 3);
    EXPECT_EQ(ReadAccounts(ini).Accounts, (std::vector<TAccountSettings>{accounts[1], accounts[2]}));
    EXPECT_EQ(PasswordOf(ini, accounts[1], 0), u"pw two"_qs);
    EXPECT_EQ(PasswordOf(ini, accounts[2], 1), u"pw three"_qs);
    EXPECT_EQ(entry(2), std::nullopt);
    EXPECT_FALSE(file().contains("Protected Password"));
}

TEST_F(AccountsKeyring, TwoUsersOfOneServerHaveTwoEntries)
{
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    const TAccountSettings alice = Account("imap.example.test", "alice", mpIMAP);
    const TAccountSettings bob = Account("imap.example.test", "bob", mpIMAP);
    SaveAccountsSettings(ini, TGlobalSettings{}, Saves({alice, bob}, {u"alice's"_qs, u"bob's"_qs}, {}), 1);
    EXPECT_EQ(PasswordOf(ini, alice, 0), u"alice's"_qs);
    EXPECT_EQ(PasswordOf(ini, bob, 1), u"bob's"_qs);
    const TStoredPassword atBob =
        ReadPassword(ini, AccountBinding(alice), platform::SecretTimeout, AccountPasswordPlace(1));
    ASSERT_EQ(atBob.State, TStoredPassword::Stored);
    EXPECT_FALSE(BindingAllows(atBob.Binding, AccountBinding(alice)));
}

// A clear password of a further account moves into that account's entry;
// the first account's entry is not touched.
TEST_F(AccountsKeyring, ClearPasswordOfAFurtherAccountMovesIntoItsEntry)
{
    ASSERT_EQ(platform::WriteSecret(Service, u"Password"_qs, u"first's"_qs), SecretStatus::Ok);
    putFile(iniPath(), "[Setup]\nPOP3 Server=pop.example.test\nUser Name=alice\nPassword Store=Keyring\n"
                       "[Account 2]\nPOP3 Server=imap.example.test\nUser Name=bob\nPassword=second clear\n");
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    const TAccountsRead read = ReadAccounts(ini);
    ASSERT_EQ(read.Accounts.size(), 2u);
    EXPECT_EQ(PasswordOf(ini, read.Accounts[1], 1), u"second clear"_qs);
    EXPECT_FALSE(file().contains("second clear"));
    EXPECT_EQ(ini.ReadString(u"Account 2"_qs, u"Password Store"_qs, QString()), u"Keyring"_qs);
    ASSERT_TRUE(entry(1).has_value());
    EXPECT_TRUE(entry(1)->endsWith(u"second%20clear"_qs));
    EXPECT_EQ(entry(0), u"first's"_qs);
}

} // namespace
