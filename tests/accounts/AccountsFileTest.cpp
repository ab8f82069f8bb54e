// Accounts in the settings file, with no keyring (every password is sealed
// into the file): a file of today's program read as one account and
// written back byte for byte, several accounts saved and read back, the
// sections of removed accounts erased with their passwords, and damaged or
// hand-edited sections read as well as they can be.

#include "AccountsFixture.h"

#include "Exception.h"
#include "Main.h"

#include <QRegularExpression>

#include <optional>

namespace {

// The sealed value differs with every seal (a random nonce): compared as a
// mark of where it is.
QByteArray withoutSealedValues(QByteArray bytes)
{
    return QString::fromUtf8(bytes)
        .replace(QRegularExpression(QStringLiteral("(Protected Password=)[^\r\n]*")), QStringLiteral("\\1<sealed>"))
        .toUtf8();
}

// The file today's program wrote with the global keys that came later at
// the end of its [Setup] section, in the file's own line ends.
QByteArray withLaterKeys(QByteArray today, const TSetupSettings& s)
{
    const QByteArray end = today.contains("\r\n") ? QByteArray("\r\n") : QByteArray("\n");
    const QByteArray keys = "Show Summaries=" + QByteArray(s.ShowSummaries ? "1" : "0") + end + "Icon Count=" +
                            QByteArray(s.IconCount ? "1" : "0") + end;
    const qsizetype setup = today.indexOf("[Setup]");
    const qsizetype next = today.indexOf(end + "[", setup);
    today.insert(next < 0 ? today.size() : next + end.size(), keys);
    return today;
}

struct TodayCase {
    const char* name;
    std::optional<QByteArray> start; // the file before the save; nothing: none
    TSetupSettings settings;
    std::optional<QString> password;
    // What the program wrote before it had accounts, sealed values masked
    // (kept from a run of that program: the save in use now is the new
    // one).
    const char* today;
    friend void PrintTo(const TodayCase& c, std::ostream* os) { *os << c.name; }
};

class TodayFile : public AccountsFolder, public testing::WithParamInterface<TodayCase> {};

// The file today's Setup dialog writes is read as one account with all its
// values, a save of those values with the new save writes the same bytes
// from the same start, and a save with no change changes no byte. The only
// bytes added to what the program wrote before it had accounts are the
// later global keys, at the end of [Setup].
TEST_P(TodayFile, IsOneAccountAndIsWrittenTheSame)
{
    const TodayCase& c = GetParam();
    const TSetupSettings& s = c.settings;
    if (c.start)
        putFile(iniPath(), *c.start);
    SaveSetupSettings(s, c.password);
    const QByteArray today = file();
    EXPECT_EQ(withoutSealedValues(today), withLaterKeys(QByteArray(c.today), s));

    TIniFile ini(QStringLiteral("Vantrel.ini"));
    const TAccountsRead read = ReadAccounts(ini);
    TAccountSettings expected;
    expected.Server = s.Server;
    expected.UserName = s.UserName;
    expected.Protocol = s.Protocol;
    expected.Security = s.Security;
    expected.Port = s.Port;
    ASSERT_EQ(read.Accounts, std::vector<TAccountSettings>{expected});
    EXPECT_EQ(read.From, std::vector<int>{0});
    EXPECT_EQ(read.FileCount, 1);
    EXPECT_EQ(read.Ignored, QStringList());
    if (c.password) {
        EXPECT_EQ(PasswordOf(ini, expected, 0), *c.password);
    }

    const TGlobalSettings global{s.PlaySound, s.FileName, s.Minutes, s.Notify, s.Alert, s.ShowSummaries, s.IconCount};
    // Read back, and saved with no change.
    SaveAccountsSettings(ini, global, {TAccountSave{read.Accounts[0], std::nullopt, 0}}, read.FileCount);
    EXPECT_EQ(file(), today);

    // From the same start, the new save writes what today's wrote.
    if (c.start)
        putFile(iniPath(), *c.start);
    else
        ASSERT_TRUE(QFile::remove(iniPath()));
    SaveAccountsSettings(ini, global, {TAccountSave{expected, c.password, 0}}, ReadAccounts(ini).FileCount);
    EXPECT_EQ(withoutSealedValues(file()), withoutSealedValues(today));
}

const TodayCase todayCases[] = {
    {"new file without a password", std::nullopt,
     TSetupSettings{u"pop.example.test"_qs, u"alice"_qs, true, QString(), 5, secNone, 0, true, alWaiting, mpPOP3},
     std::nullopt,
     "[Setup]\nPOP3 Server=pop.example.test\nUser Name=alice\nPlay Sound=1\nFile Name=\nCheck Every=5\n"
     "Security=None\nPort=\nNotify=1\nAlert=Waiting\nProtocol=POP3\n"},
    {"new file with a password", std::nullopt,
     TSetupSettings{u"imap.example.test"_qs, u"bob"_qs, false, u"/sounds/ding.wav"_qs, 60, secTls, 993, false, alNew,
                    mpIMAP, false, false},
     u"s3cret pässword"_qs,
     "[Setup]\nPOP3 Server=imap.example.test\nUser Name=bob\nProtected Password=<sealed>\nPassword Store=File\n"
     "Play Sound=0\nFile Name=/sounds/ding.wav\nCheck Every=60\nSecurity=TLS\nPort=993\nNotify=0\nAlert=New\n"
     "Protocol=IMAP\n"},
    {"an older file with a clear password, comments and other sections",
     "; my settings\r\n[Setup]\r\nPOP3 Server=old.example.test\r\nPassword=clear\r\nMail Program=mutt\r\n"
     "[Other]\r\nKeep=1\r\n",
     TSetupSettings{u"old.example.test"_qs, u"ann"_qs, true, QString(), 1, secStartTls, 0, true, alWaiting, mpPOP3},
     u"new"_qs,
     "; my settings\r\n[Setup]\r\nPOP3 Server=old.example.test\r\nMail Program=mutt\r\nUser Name=ann\r\n"
     "Protected Password=<sealed>\r\nPassword Store=File\r\nPlay Sound=1\r\nFile Name=\r\nCheck Every=1\r\n"
     "Security=STARTTLS\r\nPort=\r\nNotify=1\r\nAlert=Waiting\r\nProtocol=POP3\r\n[Other]\r\nKeep=1\r\n"},
    {"a password removed", "[Setup]\nPOP3 Server=x\nSecurity=starttls\nProtocol=imap\n",
     TSetupSettings{u" padded "_qs, u"ann"_qs, true, QString(), 1, secStartTls, 143, true, alNew, mpIMAP}, u""_qs,
     "[Setup]\nPOP3 Server=\" padded \"\nSecurity=STARTTLS\nProtocol=IMAP\nUser Name=ann\nPassword Store=None\n"
     "Play Sound=1\nFile Name=\nCheck Every=1\nPort=143\nNotify=1\nAlert=New\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, TodayFile, testing::ValuesIn(todayCases),
                         [](const auto& info) { return caseName(info.param.name); });

using AccountsFile = AccountsFolder;

TEST_F(AccountsFile, SeveralAccountsAreReadBackWithTheirPasswords)
{
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    const std::vector<TAccountSettings> accounts = ThreeAccounts();
    SaveAccountsSettings(ini, TGlobalSettings{}, Saves(accounts, {u"pw one"_qs, u"pw two"_qs, u"pw three"_qs}, {}), 1);
    const TAccountsRead read = ReadAccounts(ini);
    EXPECT_EQ(read.Accounts, accounts);
    EXPECT_EQ(read.From, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(read.FileCount, 3);
    EXPECT_EQ(read.Ignored, QStringList());
    EXPECT_EQ(PasswordOf(ini, accounts[0], 0), u"pw one"_qs);
    EXPECT_EQ(PasswordOf(ini, accounts[1], 1), u"pw two"_qs);
    EXPECT_EQ(PasswordOf(ini, accounts[2], 2), u"pw three"_qs);
    // Every section holds its own sealed password, no clear one.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ini.ReadString(AccountSection(i), u"Password Store"_qs, QString()), u"File"_qs) << i;
        EXPECT_TRUE(ini.ValueExists(AccountSection(i), u"Protected Password"_qs)) << i;
    }
    EXPECT_FALSE(file().contains("pw "));
    // A further account's section holds every key of its own.
    const QByteArray masked = withoutSealedValues(file());
    EXPECT_EQ(masked.mid(masked.indexOf("[Account 2]")),
              QByteArray("[Account 2]\nName=Work\nPOP3 Server=imap.example.test\nUser Name=bob\n"
                         "Protected Password=<sealed>\nPassword Store=File\nSecurity=TLS\nPort=993\nProtocol=IMAP\n"
                         "Enabled=1\n"
                         "[Account 3]\nName=\nPOP3 Server=imap.example.test\nUser Name=carol\n"
                         "Protected Password=<sealed>\nPassword Store=File\nSecurity=STARTTLS\nPort=\nProtocol=IMAP\n"
                         "Enabled=0\n"));
}

// [Setup] holds "Name" and "Enabled" only while the first account is named
// or disabled.
TEST_F(AccountsFile, SetupHoldsNameAndEnabledOnlyWhenTheyAreSet)
{
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    const TAccountSettings plain = Account("pop.example.test", "alice");
    SaveAccountsSettings(ini, TGlobalSettings{}, Saves({plain}, {}, {}), 1);
    const QByteArray unnamed = file();
    EXPECT_FALSE(unnamed.contains("\nName=")) << unnamed.constData();
    EXPECT_FALSE(unnamed.contains("Enabled")) << unnamed.constData();

    const TAccountSettings named = Account("pop.example.test", "alice", mpPOP3, secTls, 0, "Home mail", false);
    SaveAccountsSettings(ini, TGlobalSettings{}, Saves({named}, {}, {}), 1);
    EXPECT_EQ(ReadAccounts(ini).Accounts, std::vector<TAccountSettings>{named});
    EXPECT_EQ(ini.ReadString(u"Setup"_qs, u"Enabled"_qs, QString()), u"0"_qs);

    SaveAccountsSettings(ini, TGlobalSettings{}, Saves({plain}, {}, {}), 1);
    EXPECT_EQ(file(), unnamed);
}

// A removed account's section goes with its sealed password; the account
// after it moves up with the password it is given, and one given none
// never inherits the removed account's.
TEST_F(AccountsFile, RemovedAccountGoesWithItsPassword)
{
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    const std::vector<TAccountSettings> accounts = ThreeAccounts();
    SaveAccountsSettings(ini, TGlobalSettings{}, Saves(accounts, {u"pw one"_qs, u"pw two"_qs, u"pw three"_qs}, {}), 1);
    putFile(iniPath(), file() + "[Account 21]\nPOP3 Server=kept.example.test\n[Other]\nKeep=1\n");

    SaveAccountsSettings(ini, TGlobalSettings{},
                         Saves({accounts[0], accounts[2]}, {std::nullopt, u"pw three"_qs}, {0, 2}),
                         ReadAccounts(ini).FileCount);
    TAccountsRead read = ReadAccounts(ini);
    EXPECT_EQ(read.Accounts, (std::vector<TAccountSettings>{accounts[0], accounts[2]}));
    EXPECT_EQ(ini.ReadSections(), QStringList({u"Setup"_qs, u"Account 2"_qs, u"Account 21"_qs, u"Other"_qs}));
    EXPECT_EQ(file().count("Protected Password="), 2);
    EXPECT_EQ(PasswordOf(ini, accounts[0], 0), u"pw one"_qs);
    EXPECT_EQ(PasswordOf(ini, accounts[2], 1), u"pw three"_qs);

    // The first removed, the next moved up without a password of its own:
    // [Setup]'s password was the removed account's, and is not kept.
    SaveAccountsSettings(ini, TGlobalSettings{}, Saves({accounts[2]}, {}, {1}), read.FileCount);
    EXPECT_EQ(ReadAccounts(ini).Accounts, std::vector<TAccountSettings>{accounts[2]});
    EXPECT_EQ(ReadPassword(ini, AccountBinding(accounts[2])).State, TStoredPassword::None);
    EXPECT_FALSE(file().contains("Protected Password="));
    EXPECT_EQ(ini.ReadSections(), QStringList({u"Setup"_qs, u"Account 21"_qs, u"Other"_qs}));
}

// A save that fails removes nothing: the file stays as it was, with the
// removed account and its password.
TEST_F(AccountsFile, FailedSaveRemovesNothing)
{
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    const std::vector<TAccountSettings> accounts = ThreeAccounts();
    SaveAccountsSettings(ini, TGlobalSettings{}, Saves(accounts, {u"pw one"_qs, u"pw two"_qs, u"pw three"_qs}, {}), 1);
    const QByteArray before = file();
    ASSERT_EQ(::chmod(QFile::encodeName(iniPath()).constData(), 0444), 0);
    EXPECT_THROW(SaveAccountsSettings(ini, TGlobalSettings{}, Saves({accounts[0]}, {}, {}), 3), Exception);
    EXPECT_EQ(file(), before);
    EXPECT_EQ(PasswordOf(ini, accounts[2], 2), u"pw three"_qs);
}

TEST_F(AccountsFile, MostAccountsAreSavedAndOneMoreIsRefused)
{
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    std::vector<TAccountSettings> accounts;
    for (int i = 0; i < MaxAccounts + 1; ++i)
        accounts.push_back(Account("imap.example.test", QStringLiteral("user%1").arg(i).toUtf8().constData(), mpIMAP));
    try {
        SaveAccountsSettings(ini, TGlobalSettings{}, Saves(accounts, {}, {}), 1);
        ADD_FAILURE() << "21 accounts saved";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(u"20"_qs)) << e.Message().toStdString();
    }
    EXPECT_FALSE(QFile::exists(iniPath()));
    EXPECT_THROW(SaveAccountsSettings(ini, TGlobalSettings{}, {}, 1), Exception);
    EXPECT_FALSE(QFile::exists(iniPath()));

    accounts.pop_back();
    SaveAccountsSettings(ini, TGlobalSettings{}, Saves(accounts, {}, {}), 1);
    const TAccountsRead read = ReadAccounts(ini);
    EXPECT_EQ(read.Accounts, accounts);
    EXPECT_EQ(read.FileCount, MaxAccounts);
    EXPECT_EQ(ini.ReadSections().back(), u"Account 20"_qs);
}

// Two accounts on one server with two user names hold two passwords, each
// bound to its own user.
TEST_F(AccountsFile, TwoUsersOfOneServerHaveTwoPasswords)
{
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    const TAccountSettings alice = Account("imap.example.test", "alice", mpIMAP);
    const TAccountSettings bob = Account("imap.example.test", "bob", mpIMAP);
    SaveAccountsSettings(ini, TGlobalSettings{}, Saves({alice, bob}, {u"alice's"_qs, u"bob's"_qs}, {}), 1);
    EXPECT_EQ(PasswordOf(ini, alice, 0), u"alice's"_qs);
    EXPECT_EQ(PasswordOf(ini, bob, 1), u"bob's"_qs);
    // Each is bound to its own user: bob's place gives nothing for alice.
    const TStoredPassword atBob = ReadPassword(ini, AccountBinding(alice), platform::SecretTimeout,
                                               AccountPasswordPlace(1));
    ASSERT_EQ(atBob.State, TStoredPassword::Stored);
    EXPECT_FALSE(BindingAllows(atBob.Binding, AccountBinding(alice)));
    EXPECT_TRUE(BindingAllows(atBob.Binding, AccountBinding(bob)));
}

// A clear "Password" in a further account's section is read and sealed
// into that section at once, bound to that account, as [Setup]'s is.
TEST_F(AccountsFile, ClearPasswordOfAFurtherAccountIsMigrated)
{
    putFile(iniPath(), "[Setup]\nPOP3 Server=pop.example.test\nUser Name=alice\nPassword=first clear\n"
                       "[Account 2]\nPOP3 Server=imap.example.test\nUser Name=bob\nProtocol=IMAP\nSecurity=TLS\n"
                       "Password=second clear\n");
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    const TAccountsRead read = ReadAccounts(ini);
    ASSERT_EQ(read.Accounts.size(), 2u);
    const TStoredPassword stored =
        ReadPassword(ini, AccountBinding(read.Accounts[1]), platform::SecretTimeout, AccountPasswordPlace(1));
    EXPECT_EQ(stored.State, TStoredPassword::Stored);
    EXPECT_EQ(stored.Password, u"second clear"_qs);
    EXPECT_TRUE(BindingAllows(stored.Binding, AccountBinding(read.Accounts[1])));
    EXPECT_FALSE(file().contains("second clear"));
    EXPECT_EQ(ini.ReadString(u"Account 2"_qs, u"Password Store"_qs, QString()), u"File"_qs);
    // [Setup]'s own is another account's, left for its own read.
    EXPECT_EQ(ini.ReadString(u"Setup"_qs, u"Password"_qs, QString()), u"first clear"_qs);
    EXPECT_FALSE(ini.ValueExists(u"Setup"_qs, u"Password Store"_qs));
    EXPECT_EQ(PasswordOf(ini, read.Accounts[1], 1), u"second clear"_qs);
    EXPECT_EQ(PasswordOf(ini, read.Accounts[0], 0), u"first clear"_qs);
}

// ---- damaged and hand-edited files ----------------------------------------

struct DamagedCase {
    const char* name;
    QByteArray content;
    std::vector<const char*> servers; // of the accounts read, in order
    std::vector<int> from;
    int fileCount;
    // Per text of Ignored, words it holds.
    std::vector<std::vector<const char*>> ignored;
    friend void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }
};

class Damaged : public AccountsFolder, public testing::WithParamInterface<DamagedCase> {};

TEST_P(Damaged, IsReadAsWellAsItCanBe)
{
    const DamagedCase& c = GetParam();
    putFile(iniPath(), c.content);
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    const TAccountsRead read = ReadAccounts(ini);
    std::vector<QString> servers;
    for (const TAccountSettings& a : read.Accounts)
        servers.push_back(a.Server);
    std::vector<QString> expected;
    for (const char* s : c.servers)
        expected.push_back(QString::fromUtf8(s));
    EXPECT_EQ(servers, expected);
    EXPECT_EQ(read.From, c.from);
    EXPECT_EQ(read.FileCount, c.fileCount);
    ASSERT_EQ(read.Ignored.size(), qsizetype(c.ignored.size())) << read.Ignored.join(u'\n').toStdString();
    for (std::size_t i = 0; i < c.ignored.size(); ++i)
        for (const char* word : c.ignored[i])
            EXPECT_TRUE(read.Ignored[i].contains(QString::fromUtf8(word)))
                << read.Ignored[i].toStdString() << " / " << word;
}

const DamagedCase damagedCases[] = {
    {"unknown protocol",
     "[Setup]\nPOP3 Server=a\n[Account 2]\nPOP3 Server=b\nProtocol=SMTP\n[Account 3]\nPOP3 Server=c\n",
     {"a", "b", "c"}, {0, 1, 2}, 3, {{"[Account 2]", "SMTP", "POP3"}}},
    {"a gap in the numbering",
     "[Setup]\nPOP3 Server=a\n[Account 2]\nPOP3 Server=b\n[Account 4]\nPOP3 Server=d\n[Account 5]\nPOP3 Server=e\n",
     {"a", "b", "d", "e"}, {0, 1, 3, 4}, 5,
     {{"[Account 4]", "account 3", "[Account 3]"}, {"[Account 5]", "account 4", "[Account 4]"}}},
    {"sections in the file's order and case",
     "[account 3]\nPOP3 Server=c\n[ACCOUNT 2]\nPOP3 Server=b\n[Setup]\nPOP3 Server=a\n",
     {"a", "b", "c"}, {0, 1, 2}, 3, {}},
    {"sections past the last account and names only alike",
     "[Setup]\nPOP3 Server=a\n[Account 21]\nPOP3 Server=x\n[Account 2]\nPOP3 Server=b\n[Account 99999999999]\n"
     "[Account 02]\nPOP3 Server=z\n[Account 1]\n[Accounts]\n",
     {"a", "b"}, {0, 1}, 2,
     {{"[Account 21]", "20"}, {"[Account 99999999999]"}, {"[Account 02]"}, {"[Account 1]"}}},
    {"garbage values",
     "[Setup]\nPOP3 Server=a\n[Account 2]\nPOP3 Server=b\nSecurity=SSL\nPort=abc\nEnabled=yes\nProtocol=\n"
     "not a key line\n\x01\xFF=\xFE\n[Account 3]\nPOP3 Server=c\nPort=99999\nEnabled=0\n",
     {"a", "b", "c"},
     {0, 1, 2},
     3,
     {{"[Account 2]", "SSL"}, {"[Account 2]", "abc"}, {"[Account 2]", "yes"}, {"[Account 3]", "99999"}}},
    {"unknown sign-in method", "[Setup]\nPOP3 Server=a\nAuth=oauth2\n[Account 2]\nPOP3 Server=b\nAuth=Kerberos\n",
     {"a", "b"}, {0, 1}, 2, {{"[Account 2]", "Kerberos", "password"}}},
    {"no file", "", {""}, {0}, 1, {}},
    {"a damaged [Setup]", "[Setup]\nProtocol=imap4\nPort=-1\n[Account 2]\nPOP3 Server=b\n", {"", "b"}, {0, 1}, 2,
     {{"[Setup]", "imap4"}, {"[Setup]", "-1"}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, Damaged, testing::ValuesIn(damagedCases),
                         [](const auto& info) { return caseName(info.param.name); });

// The values a damaged key is read as: the defaults today's program reads.
TEST_F(AccountsFile, DamagedValuesReadAsTheirDefaults)
{
    putFile(iniPath(), "[Setup]\n[Account 2]\nPOP3 Server=b\nSecurity=SSL\nPort=abc\nEnabled=yes\nProtocol=SMTP\n"
                       "[Account 3]\nName= \" spaced \"\nPOP3 Server=c\nSecurity=tls\nPort=0995\nEnabled=0\n"
                       "Protocol=imap\n");
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    const TAccountsRead read = ReadAccounts(ini);
    ASSERT_EQ(read.Accounts.size(), 3u);
    EXPECT_EQ(read.Accounts[1], Account("b", "", mpPOP3, secNone, 0, "", true));
    EXPECT_EQ(read.Accounts[2], Account("c", "", mpIMAP, secTls, 995, " spaced ", false));
}

// A save of what a file with a gap was read as closes the gap, and keeps
// every section it does not know.
TEST_F(AccountsFile, SaveClosesAGapAndKeepsWhatItDoesNotKnow)
{
    const QByteArray tail = "[Account 21]\nPOP3 Server=x\n[Other]\nKeep=1\n";
    putFile(iniPath(),
            "[Setup]\nPOP3 Server=a\n[Account 2]\nPOP3 Server=b\n[Account 4]\nPOP3 Server=d\nOwn=kept\n" + tail);
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    const TAccountsRead read = ReadAccounts(ini);
    std::vector<TAccountSave> saves;
    for (std::size_t i = 0; i < read.Accounts.size(); ++i)
        saves.push_back(TAccountSave{read.Accounts[i], std::nullopt, read.From[i]});
    SaveAccountsSettings(ini, TGlobalSettings{}, saves, read.FileCount);
    const TAccountsRead again = ReadAccounts(ini);
    EXPECT_EQ(again.Accounts, read.Accounts);
    EXPECT_EQ(again.Ignored, QStringList({u"[Account 21] is not read: Vantrel checks at most 20 accounts."_qs}));
    EXPECT_EQ(ini.ReadSections(), QStringList({u"Setup"_qs, u"Account 2"_qs, u"Account 21"_qs, u"Other"_qs,
                                               u"Account 3"_qs}));
    EXPECT_TRUE(file().contains(tail)) << file().constData();
    // The moved account was given no password: its new place says so.
    EXPECT_EQ(ini.ReadString(u"Account 3"_qs, u"Password Store"_qs, QString()), u"None"_qs);
}

// ---- accounts that sign in otherwise than with a password ----------------

TAccountSettings OAuthAccount(const char* server, const char* user)
{
    TAccountSettings a = Account(server, user, mpIMAP, secTls, 0);
    a.Auth = authOAuth2;
    a.OAuthIssuer = u"https://as.example.test/tenant"_qs;
    a.OAuthClientId = u"client-1.example"_qs;
    a.OAuthScope = u"openid mail offline_access"_qs;
    return a;
}

TAccountSettings GoaAccount(const char* server, const char* user)
{
    TAccountSettings a = Account(server, user, mpIMAP, secTls, 0);
    a.Auth = authGOA;
    a.GoaAccount = u"account_1700000000_0"_qs;
    return a;
}

struct AuthCase {
    const char* name;
    std::vector<TAccountSettings> accounts;
    const char* file; // what a save into no file writes
    friend void PrintTo(const AuthCase& c, std::ostream* os) { *os << c.name; }
};

class AuthFile : public AccountsFolder, public testing::WithParamInterface<AuthCase> {};

// An account that signs in with a token or through the desktop gets "Auth"
// and its method's keys after every key its section has always had, and
// reads back as saved. Saved again as a password account, its section
// loses them all: the file is byte for byte the one a password account
// has always had.
TEST_P(AuthFile, KeysComeLastAndGoWithAPasswordAccount)
{
    const AuthCase& c = GetParam();
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    SaveAccountsSettings(ini, TGlobalSettings{}, Saves(c.accounts, {}, {}), 1);
    EXPECT_EQ(file(), QByteArray(c.file));
    const TAccountsRead read = ReadAccounts(ini);
    EXPECT_EQ(read.Accounts, c.accounts);
    EXPECT_EQ(read.Ignored, QStringList());

    std::vector<TAccountSettings> plain = c.accounts;
    for (TAccountSettings& a : plain)
        a = Account(a.Server.toUtf8().constData(), a.UserName.toUtf8().constData(), a.Protocol, a.Security, a.Port);
    SaveAccountsSettings(ini, TGlobalSettings{}, Saves(plain, {}, {}), read.FileCount);
    const QByteArray saved = file();
    ASSERT_TRUE(QFile::remove(iniPath()));
    SaveAccountsSettings(ini, TGlobalSettings{}, Saves(plain, {}, {}), 1);
    EXPECT_EQ(saved, file());
    EXPECT_FALSE(saved.contains("Auth")) << saved.constData();
    EXPECT_FALSE(saved.contains("OAuth")) << saved.constData();
    EXPECT_FALSE(saved.contains("GOA")) << saved.constData();
}

const AuthCase authCases[] = {
    {"an OAuth2 first account",
     {OAuthAccount("imap.example.test", "alice")},
     "[Setup]\nPOP3 Server=imap.example.test\nUser Name=alice\nPlay Sound=1\nFile Name=\nCheck Every=1\n"
     "Security=TLS\nPort=\nNotify=1\nAlert=Waiting\nProtocol=IMAP\nShow Summaries=1\nIcon Count=1\n"
     "Auth=OAuth2\nOAuth Issuer=https://as.example.test/tenant\nOAuth Client Id=client-1.example\n"
     "OAuth Scope=openid mail offline_access\n"},
    {"a GOA further account",
     {Account("pop.example.test", "alice", mpPOP3, secNone, 0), GoaAccount("imap.example.test", "bob")},
     "[Setup]\nPOP3 Server=pop.example.test\nUser Name=alice\nPlay Sound=1\nFile Name=\nCheck Every=1\n"
     "Security=None\nPort=\nNotify=1\nAlert=Waiting\nProtocol=POP3\nShow Summaries=1\nIcon Count=1\n"
     "[Account 2]\nName=\nPOP3 Server=imap.example.test\nUser Name=bob\nSecurity=TLS\nPort=\nProtocol=IMAP\n"
     "Enabled=1\nAuth=GOA\nGOA Account=account_1700000000_0\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, AuthFile, testing::ValuesIn(authCases),
                         [](const auto& info) { return caseName(info.param.name); });

// A change of method leaves no key of the one before.
TEST_F(AccountsFile, AChangeOfSignInMethodLeavesNoKeyOfTheOldOne)
{
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    SaveAccountsSettings(ini, TGlobalSettings{}, Saves({OAuthAccount("imap.example.test", "alice")}, {}, {}), 1);
    SaveAccountsSettings(ini, TGlobalSettings{}, Saves({GoaAccount("imap.example.test", "alice")}, {}, {}), 1);
    EXPECT_FALSE(file().contains("OAuth")) << file().constData();
    EXPECT_EQ(ReadAccounts(ini).Accounts, std::vector<TAccountSettings>{GoaAccount("imap.example.test", "alice")});
    SaveAccountsSettings(ini, TGlobalSettings{}, Saves({OAuthAccount("imap.example.test", "alice")}, {}, {}), 1);
    EXPECT_FALSE(file().contains("GOA")) << file().constData();
    EXPECT_EQ(ReadAccounts(ini).Accounts, std::vector<TAccountSettings>{OAuthAccount("imap.example.test", "alice")});
}

// The refresh token of an OAuth2 account is stored at its place, bound to
// its issuer and client id as well as to the mailbox: it is never given
// out as the password of the same mailbox, nor for another client.
TEST_F(AccountsFile, ARefreshTokenIsBoundToItsIssuerAndClient)
{
    const TAccountSettings oauth = OAuthAccount("imap.example.test", "alice");
    const TPasswordBinding binding = AccountBinding(oauth);
    EXPECT_EQ(binding.Kind, TSecretKind::RefreshToken);
    EXPECT_EQ(binding.Issuer, oauth.OAuthIssuer);
    EXPECT_EQ(binding.ClientId, oauth.OAuthClientId);
    EXPECT_EQ(AccountBinding(GoaAccount("imap.example.test", "alice")).Kind, TSecretKind::Password);

    TIniFile ini(QStringLiteral("Vantrel.ini"));
    SaveAccountsSettings(ini, TGlobalSettings{},
                         Saves({Account("pop.example.test", "bob"), oauth}, {u"pw"_qs, u"rt/1"_qs}, {}), 1);
    EXPECT_EQ(PasswordOf(ini, oauth, 1), u"rt/1"_qs);
    TAccountSettings asPassword = oauth;
    asPassword.Auth = authPassword;
    EXPECT_EQ(PasswordOf(ini, asPassword, 1), QString());
    TAccountSettings otherClient = oauth;
    otherClient.OAuthClientId = u"client-2.example"_qs;
    EXPECT_EQ(PasswordOf(ini, otherClient, 1), QString());
    EXPECT_FALSE(file().contains("rt/1"));
}

// ---- a certificate the user trusts ----------------------------------------

// "Trusted Certificate" comes after every other key of its section, the
// sign-in keys included, and reads back as saved; saved again without it,
// the file is byte for byte the one of accounts that never trusted one. A
// value that is not understood trusts nothing, and the reading says so.
TEST_F(AccountsFile, TrustedCertificateComesLastAndGoesWithoutATrace)
{
    const platform::TTrustedCertificate trust{QByteArray(32, '\xab'), u"mail.home.example:993"_qs,
                                              platform::cpAuthority | platform::cpDates};
    const QByteArray value = "SHA256:" + platform::FingerprintText(trust.Sha256).toLatin1() +
                             " mail.home.example:993 authority dates";
    TAccountSettings first = Account("mail.home.example", "alice", mpIMAP, secTls, 0);
    first.TrustedCertificate = trust;
    TAccountSettings second = OAuthAccount("imap.example.test", "bob");
    second.TrustedCertificate = trust;
    second.TrustedCertificate->Place = u"imap.example.test:993"_qs;
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    SaveAccountsSettings(ini, TGlobalSettings{}, Saves({first, second}, {}, {}), 1);
    EXPECT_EQ(file(),
              "[Setup]\nPOP3 Server=mail.home.example\nUser Name=alice\nPlay Sound=1\nFile Name=\nCheck Every=1\n"
              "Security=TLS\nPort=\nNotify=1\nAlert=Waiting\nProtocol=IMAP\nShow Summaries=1\nIcon Count=1\n"
              "Trusted Certificate=" + value + "\n"
              "[Account 2]\nName=\nPOP3 Server=imap.example.test\nUser Name=bob\nSecurity=TLS\nPort=\nProtocol=IMAP\n"
              "Enabled=1\nAuth=OAuth2\nOAuth Issuer=https://as.example.test/tenant\nOAuth Client Id=client-1.example\n"
              "OAuth Scope=openid mail offline_access\nTrusted Certificate=SHA256:" +
                  platform::FingerprintText(trust.Sha256).toLatin1() + " imap.example.test:993 authority dates\n");
    TAccountsRead read = ReadAccounts(ini);
    EXPECT_EQ(read.Accounts, (std::vector<TAccountSettings>{first, second}));
    EXPECT_EQ(read.Ignored, QStringList());

    for (TAccountSettings& a : read.Accounts)
        a.TrustedCertificate.reset();
    SaveAccountsSettings(ini, TGlobalSettings{}, Saves(read.Accounts, {}, {}), read.FileCount);
    const QByteArray saved = file();
    EXPECT_FALSE(saved.contains("Trusted")) << saved.constData();
    ASSERT_TRUE(QFile::remove(iniPath()));
    SaveAccountsSettings(ini, TGlobalSettings{}, Saves(read.Accounts, {}, {}), 1);
    EXPECT_EQ(file(), saved);

    putFile(iniPath(), "[Setup]\nPOP3 Server=mail.home.example\nTrusted Certificate=SHA256:AB:CD mail:1\n");
    read = ReadAccounts(ini);
    ASSERT_EQ(read.Accounts.size(), 1u);
    EXPECT_FALSE(read.Accounts[0].TrustedCertificate);
    ASSERT_EQ(read.Ignored.size(), 1);
    EXPECT_TRUE(read.Ignored[0].contains(u"trusted certificate \"SHA256:AB:CD mail:1\""_qs))
        << read.Ignored[0].toStdString();
}

} // namespace
