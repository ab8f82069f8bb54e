// The password where no secret store answers (no session bus): a save seals
// it, bound to its settings, into the settings file under the key beside
// it; a read opens it, or reads an older file's clear value and binds it; a
// value that does not open reads as a password that cannot be read, not as
// none; a write that cannot be made raises.

#include "PasswordFixture.h"

#include "Exception.h"
#include "IniFile.h"
#include "PasswordStore.h"
#include "PrivateProfile.h"
#include "SecretBox.h"
#include "SecretStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/rand.h>

#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace {

using platform::SecretStatus;

const QString Section = QStringLiteral("Setup");
const QString Protected = QStringLiteral("Protected Password");
const QString Clear = QStringLiteral("Password");

class PasswordFile : public SettingsFolderTest {
protected:
    void SetUp() override
    {
        SettingsFolderTest::SetUp();
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(FTemp.path()) + "/no-bus");
    }

    QString protectedValue(const TIniFile& ini) const
    {
        return platform::GetPrivateProfileValue(Section, Protected, ini.Path()).value_or(QString());
    }
};

// The premise of every other case here, and with the default time-out:
// no bus must mean no store at once, not after 30 seconds.
TEST_F(PasswordFile, NoSessionBusMeansNoSecretStore)
{
    QString value = QStringLiteral("untouched");
    EXPECT_EQ(platform::ReadSecret(QStringLiteral("Vantrel"), Clear, value), SecretStatus::Unavailable);
    EXPECT_EQ(value, QStringLiteral("untouched"));
    EXPECT_EQ(platform::WriteSecret(QStringLiteral("Vantrel"), Clear, QStringLiteral("x")), SecretStatus::Unavailable);
    EXPECT_EQ(platform::DeleteSecret(QStringLiteral("Vantrel"), Clear), SecretStatus::Unavailable);
}

struct PasswordCase {
    const char* name;
    QString password;
};

void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }

class PasswordFileRoundTrip : public PasswordFile, public testing::WithParamInterface<PasswordCase> {};

TEST_P(PasswordFileRoundTrip, SaveSealsItIntoTheFileAndReadOpensIt)
{
    const QString password = GetParam().password;
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    SavePassword(ini, password, TestBinding());

    EXPECT_TRUE(ini.ValueExists(Section, Protected));
    EXPECT_FALSE(ini.ValueExists(Section, Clear));
    EXPECT_FALSE(bytesUnder(FTemp.path()).contains(password.toUtf8())) << "the password is in clear in a file";
    EXPECT_EQ(modeOf(folder()), mode_t(0700));
    EXPECT_EQ(modeOf(keyPath()), mode_t(0600));
    EXPECT_EQ(QFileInfo(keyPath()).size(), 32);
    EXPECT_EQ(passwordIn(ini), password);

    // Every save seals with a new nonce under the same key: GCM with a
    // nonce used twice gives the password away.
    const QString first = protectedValue(ini);
    const QByteArray key = fileBytes(keyPath());
    SavePassword(ini, password, TestBinding());
    EXPECT_NE(protectedValue(ini), first);
    EXPECT_EQ(fileBytes(keyPath()), key);
    TIniFile again(QStringLiteral("Vantrel.ini"));
    EXPECT_EQ(passwordIn(again), password);
}

// The long one seals to more than the 1023 characters a string read gives.
INSTANTIATE_TEST_SUITE_P(Passwords, PasswordFileRoundTrip,
                         testing::Values(PasswordCase{"Plain", QStringLiteral("correct horse battery")},
                                         PasswordCase{"NotAscii", QStringLiteral("pässwörd секрет 密码")},
                                         PasswordCase{"Long", QStringLiteral("long-password-").repeated(100)}),
                         [](const testing::TestParamInfo<PasswordCase>& info) { return info.param.name; });

TEST_F(PasswordFile, ClearPasswordOfAnOlderFileIsReadAndGoneAfterASave)
{
    putFile(iniPath(), "[Setup]\r\nUser Name=alice\r\nPassword=old clear one\r\nPlay Sound=1\r\n");
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    EXPECT_EQ(passwordIn(ini), QStringLiteral("old clear one"));

    // The Section dialog saves the password it read, unchanged.
    SavePassword(ini, QStringLiteral("old clear one"), TestBinding());
    EXPECT_FALSE(ini.ValueExists(Section, Clear));
    EXPECT_FALSE(fileBytes(iniPath()).contains("old clear one"));
    EXPECT_EQ(ini.ReadString(Section, QStringLiteral("User Name"), QString()), QStringLiteral("alice"));
    EXPECT_EQ(passwordIn(ini), QStringLiteral("old clear one"));
}

TEST_F(PasswordFile, EmptyPasswordIsStoredNowhere)
{
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    SavePassword(ini, QString(), TestBinding());
    EXPECT_FALSE(QFileInfo::exists(keyPath())) << "a key made for nothing";
    EXPECT_EQ(passwordIn(ini), QString());

    SavePassword(ini, QStringLiteral("s3cret"), TestBinding());
    SavePassword(ini, QString(), TestBinding());
    EXPECT_FALSE(ini.ValueExists(Section, Protected));
    EXPECT_FALSE(ini.ValueExists(Section, Clear));
    EXPECT_EQ(passwordIn(ini), QString());
}

QByteArray randomKey(int size)
{
    QByteArray key(size, '\0');
    EXPECT_EQ(RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), size), 1);
    return key;
}

// Flips one bit of the sealed value's byte at (counted from the end when
// negative).
std::function<void(SettingsFolderTest&, TIniFile&)> flipBit(int at)
{
    return [at](SettingsFolderTest&, TIniFile& ini) {
        QByteArray box = QByteArray::fromBase64(ini.ReadString(Section, Protected, QString()).toLatin1());
        box[at < 0 ? box.size() + at : at] ^= 0x01;
        ini.WriteString(Section, Protected, QString::fromLatin1(box.toBase64()));
    };
}

struct Damage {
    const char* name;
    std::function<void(SettingsFolderTest&, TIniFile&)> apply;
    bool keyRefused; // the key file is not used, so a save replaces it
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class PasswordFileDamage : public PasswordFile, public testing::WithParamInterface<Damage> {};

TEST_P(PasswordFileDamage, ValueThatDoesNotOpenReadsAsUnreadable)
{
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    SavePassword(ini, QStringLiteral("s3cret"), TestBinding());
    const QByteArray key = fileBytes(keyPath());
    GetParam().apply(*this, ini);
    const QByteArray damagedKey = fileBytes(keyPath());

    EXPECT_EQ(ReadPassword(ini, TestBinding()).State, TStoredPassword::Unreadable);

    // The next save works again; a refused key is replaced by a new one.
    SavePassword(ini, QStringLiteral("s3cret"), TestBinding());
    EXPECT_EQ(passwordIn(ini), QStringLiteral("s3cret"));
    EXPECT_EQ(modeOf(keyPath()), mode_t(0600));
    ASSERT_EQ(QFileInfo(keyPath()).size(), 32);
    if (GetParam().keyRefused)
        EXPECT_NE(fileBytes(keyPath()), key) << "a key that was refused is used again";
    else
        EXPECT_EQ(fileBytes(keyPath()), damagedKey);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, PasswordFileDamage,
    testing::Values(
        Damage{"NonceChanged", flipBit(0), false}, Damage{"CipherTextChanged", flipBit(12), false},
        Damage{"TagChanged", flipBit(-1), false},
        Damage{"CutShort",
               [](SettingsFolderTest&, TIniFile& ini) {
                   QByteArray box = QByteArray::fromBase64(ini.ReadString(Section, Protected, QString()).toLatin1());
                   ini.WriteString(Section, Protected, QString::fromLatin1(box.chopped(1).toBase64()));
               },
               false},
        Damage{"NotBase64",
               [](SettingsFolderTest&, TIniFile& ini) {
                   ini.WriteString(Section, Protected, QStringLiteral("not*base64*at*all"));
               },
               false},
        Damage{"OtherKey",
               [](SettingsFolderTest& t, TIniFile&) { putFile(t.keyPath(), randomKey(32), 0600); }, false},
        Damage{"NoKeyFile", [](SettingsFolderTest& t, TIniFile&) { QFile::remove(t.keyPath()); }, true},
        Damage{"KeyGroupReadable",
               [](SettingsFolderTest& t, TIniFile&) { putFile(t.keyPath(), fileBytes(t.keyPath()), 0640); }, true},
        Damage{"KeyOthersReadable",
               [](SettingsFolderTest& t, TIniFile&) { putFile(t.keyPath(), fileBytes(t.keyPath()), 0604); }, true},
        Damage{"KeyTooShort",
               [](SettingsFolderTest& t, TIniFile&) { putFile(t.keyPath(), fileBytes(t.keyPath()).left(31)); }, true},
        Damage{"KeyTooLong",
               [](SettingsFolderTest& t, TIniFile&) { putFile(t.keyPath(), fileBytes(t.keyPath()) + 'x'); }, true}),
    [](const testing::TestParamInfo<Damage>& info) { return info.param.name; });

// What "Password Store" says is what a read believes: "None" asks no store,
// "File" with its sealed value removed by hand is no password.
TEST_F(PasswordFile, TheStoreKeyDecidesWhereAReadLooks)
{
    putFile(iniPath(), "[Setup]\nPassword Store=None\nPassword=left in clear\n");
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    EXPECT_EQ(ReadPassword(ini, TestBinding()).State, TStoredPassword::None);

    SavePassword(ini, QStringLiteral("s3cret"), TestBinding());
    EXPECT_EQ(ini.ReadString(Section, QStringLiteral("Password Store"), QString()), QStringLiteral("File"));
    ini.DeleteKey(Section, Protected);
    EXPECT_EQ(ReadPassword(ini, TestBinding()).State, TStoredPassword::None);
}

// A password from before the binding is bound to the settings of its first
// read, and stays bound to them after the file changes.
TEST_F(PasswordFile, AnOlderPasswordIsBoundAtItsFirstRead)
{
    for (const QByteArray& older :
         {QByteArray("Password=old clear one\n"),
          "Protected Password=" + sealedForFile(QStringLiteral("old clear one")).toLatin1() + "\n"}) {
        SCOPED_TRACE(older.toStdString());
        putFile(iniPath(), "[Setup]\n" + older);
        TIniFile ini(QStringLiteral("Vantrel.ini"));
        const TStoredPassword first = ReadPassword(ini, TestBinding());
        EXPECT_EQ(first.State, TStoredPassword::Stored);
        EXPECT_EQ(first.Password, QStringLiteral("old clear one"));
        EXPECT_TRUE(BindingAllows(first.Binding, TestBinding()));
        EXPECT_FALSE(ini.ValueExists(Section, Clear));

        TPasswordBinding elsewhere = TestBinding();
        elsewhere.Server = QStringLiteral("elsewhere.example.test");
        const TStoredPassword later = ReadPassword(ini, elsewhere);
        EXPECT_EQ(later.Password, QStringLiteral("old clear one"));
        EXPECT_FALSE(BindingAllows(later.Binding, elsewhere)) << "bound again at a later read";
    }
}

// A record that does not decode (cut, a field that is no number or out of
// range, a version this program does not know) is no password for any
// settings: not a bare password bound to the settings of the read, and not
// stored again, with the file's store key or without it (an older file).
struct DamagedRecordCase {
    const char* name;
    const char* record;
};

void PrintTo(const DamagedRecordCase& c, std::ostream* os) { *os << c.name; }

class PasswordFileDamagedRecord : public PasswordFile, public testing::WithParamInterface<DamagedRecordCase> {};

TEST_P(PasswordFileDamagedRecord, BindsToNothing)
{
    for (const QByteArray& store : {QByteArray("Password Store=File\n"), QByteArray()}) {
        SCOPED_TRACE(store.isEmpty() ? "no store key" : "store key");
        putFile(iniPath(), "[Setup]\n" + store + "Protected Password="
                               + sealedForFile(QString::fromUtf8(GetParam().record)).toLatin1() + "\n");
        TIniFile ini(QStringLiteral("Vantrel.ini"));
        const QByteArray before = fileBytes(iniPath());
        const TStoredPassword stored = ReadPassword(ini, TestBinding());
        EXPECT_EQ(stored.State, TStoredPassword::Stored);
        EXPECT_FALSE(BindingAllows(stored.Binding, TestBinding()))
            << "sent as \"" << stored.Password.toStdString() << '"';
        EXPECT_EQ(fileBytes(iniPath()), before) << "bound anew and stored again";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Records, PasswordFileDamagedRecord,
    testing::Values(
        DamagedRecordCase{"TooFewLines", "\x01Vantrel password record 1\npop.example.test\n0\n0\nalice"},
        DamagedRecordCase{"TooManyLines", "\x01Vantrel password record 1\npop.example.test\n0\n0\nalice\nx\ns3cret"},
        DamagedRecordCase{"PortNotANumber", "\x01Vantrel password record 1\npop.example.test\nport\n0\nalice\ns3cret"},
        DamagedRecordCase{"PortTooLarge", "\x01Vantrel password record 1\npop.example.test\n65536\n0\nalice\ns3cret"},
        DamagedRecordCase{"SecurityUnknown", "\x01Vantrel password record 1\npop.example.test\n0\n3\nalice\ns3cret"},
        DamagedRecordCase{"ProtocolUnknown",
                          "\x01Vantrel password record 2\npop.example.test\n0\n0\nalice\n2\ns3cret"},
        DamagedRecordCase{"TokenTooFewLines",
                          "\x01Vantrel password record 3\npop.example.test\n0\n0\nalice\n0\ns3cret"},
        DamagedRecordCase{"KindUnknown",
                          "\x01Vantrel password record 3\npop.example.test\n0\n0\nalice\n0\n2\nhttps://as\nid\ns3cret"},
        DamagedRecordCase{"KindNotANumber",
                          "\x01Vantrel password record 3\npop.example.test\n0\n0\nalice\n0\nx\nhttps://as\nid\ns3cret"},
        DamagedRecordCase{"LaterVersion", "\x01Vantrel password record 4\npop.example.test\n0\n0\nalice\n0\n1\n"
                                          "https://as\nid\ns3cret"}),
    [](const testing::TestParamInfo<DamagedRecordCase>& info) { return info.param.name; });

struct BindingCase {
    const char* name;
    std::function<void(TPasswordBinding&)> change;
    bool allowed;
};

void PrintTo(const BindingCase& c, std::ostream* os) { *os << c.name; }

class PasswordBindingRule : public testing::TestWithParam<BindingCase> {};

TEST_P(PasswordBindingRule, AllowsOnlyTheSettingsItWasSavedForOrAStrongerSecurity)
{
    TPasswordBinding saved = TestBinding();
    saved.Security = secStartTls;
    TPasswordBinding now = saved;
    GetParam().change(now);
    EXPECT_EQ(BindingAllows(saved, now), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PasswordBindingRule,
    testing::Values(BindingCase{"Same", [](TPasswordBinding&) {}, true},
                    BindingCase{"ServerInOtherCase",
                                [](TPasswordBinding& b) { b.Server = QStringLiteral("POP.Example.TEST"); }, true},
                    BindingCase{"OtherServer", [](TPasswordBinding& b) { b.Server = QStringLiteral("pop.example.org"); },
                                false},
                    BindingCase{"OtherUser", [](TPasswordBinding& b) { b.UserName = QStringLiteral("Alice"); }, false},
                    BindingCase{"OtherPort", [](TPasswordBinding& b) { b.Port = 110; }, false},
                    BindingCase{"Stronger", [](TPasswordBinding& b) { b.Security = secTls; }, true},
                    BindingCase{"Weaker", [](TPasswordBinding& b) { b.Security = secNone; }, false},
                    BindingCase{"OtherProtocol", [](TPasswordBinding& b) { b.Protocol = TPasswordProtocol::Imap; },
                                false},
                    BindingCase{"AsARefreshToken",
                                [](TPasswordBinding& b) {
                                    b.Kind = TSecretKind::RefreshToken;
                                    b.Issuer = TokenBinding().Issuer;
                                    b.ClientId = TokenBinding().ClientId;
                                },
                                false}),
    [](const testing::TestParamInfo<BindingCase>& info) { return info.param.name; });

// A refresh token goes only to the issuer and client it was issued to,
// compared exactly, and is never a password of the same mailbox.
class TokenBindingRule : public testing::TestWithParam<BindingCase> {};

TEST_P(TokenBindingRule, AllowsOnlyItsIssuerAndClientAndTheMailboxRules)
{
    TPasswordBinding saved = TokenBinding();
    saved.Security = secStartTls;
    TPasswordBinding now = saved;
    GetParam().change(now);
    EXPECT_EQ(BindingAllows(saved, now), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, TokenBindingRule,
    testing::Values(BindingCase{"Same", [](TPasswordBinding&) {}, true},
                    BindingCase{"Stronger", [](TPasswordBinding& b) { b.Security = secTls; }, true},
                    BindingCase{"Weaker", [](TPasswordBinding& b) { b.Security = secNone; }, false},
                    BindingCase{"OtherUser", [](TPasswordBinding& b) { b.UserName = QStringLiteral("bob"); }, false},
                    BindingCase{"AsAPassword",
                                [](TPasswordBinding& b) {
                                    b.Kind = TSecretKind::Password;
                                    b.Issuer.clear();
                                    b.ClientId.clear();
                                },
                                false},
                    BindingCase{"AsAPasswordWithTheSameIssuer",
                                [](TPasswordBinding& b) { b.Kind = TSecretKind::Password; }, false},
                    BindingCase{"OtherIssuer",
                                [](TPasswordBinding& b) { b.Issuer = QStringLiteral("https://as.example.test/other"); },
                                false},
                    BindingCase{"IssuerWithATrailingSlash", [](TPasswordBinding& b) { b.Issuer += u'/'; }, false},
                    BindingCase{"IssuerInOtherCase", [](TPasswordBinding& b) { b.Issuer = b.Issuer.toUpper(); },
                                false},
                    BindingCase{"OtherClient", [](TPasswordBinding& b) { b.ClientId = QStringLiteral("client-2"); },
                                false},
                    BindingCase{"ClientInOtherCase", [](TPasswordBinding& b) { b.ClientId = b.ClientId.toUpper(); },
                                false},
                    BindingCase{"NoClient", [](TPasswordBinding& b) { b.ClientId.clear(); }, false}),
    [](const testing::TestParamInfo<BindingCase>& info) { return info.param.name; });

// A refresh token is sealed as a record that holds its kind, issuer and
// client id and reads back bound to them; a password's record stays the
// version it has always been, byte for byte.
TEST_F(PasswordFile, ATokenRecordRoundTripsAndAPasswordRecordStaysAsItWas)
{
    const QString token = QStringLiteral("1//0g-token+/=\nwith a line");
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    SavePassword(ini, token, TokenBinding());
    const std::optional<platform::SecretBox> box = platform::SecretBox::Load(keyPath());
    ASSERT_TRUE(box);
    const QString record = box->Open(protectedValue(ini)).value_or(QString());
    const QStringList lines = record.split(u'\n');
    ASSERT_EQ(lines.size(), 10) << record.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("\x01Vantrel password record 3"));
    EXPECT_EQ(lines[6], QStringLiteral("1"));
    EXPECT_EQ(QUrl::fromPercentEncoding(lines[7].toUtf8()), TokenBinding().Issuer);
    EXPECT_EQ(QUrl::fromPercentEncoding(lines[8].toUtf8()), TokenBinding().ClientId);
    EXPECT_FALSE(bytesUnder(FTemp.path()).contains("0g-token"));

    TIniFile again(QStringLiteral("Vantrel.ini"));
    const TStoredPassword stored = ReadPassword(again, TokenBinding());
    EXPECT_EQ(stored.State, TStoredPassword::Stored);
    EXPECT_EQ(stored.Password, token);
    EXPECT_EQ(stored.Binding.Kind, TSecretKind::RefreshToken);
    EXPECT_EQ(stored.Binding.Issuer, TokenBinding().Issuer);
    EXPECT_EQ(stored.Binding.ClientId, TokenBinding().ClientId);
    EXPECT_TRUE(BindingAllows(stored.Binding, TokenBinding()));
    // Read for a password account of the same mailbox: not its password.
    EXPECT_FALSE(BindingAllows(ReadPassword(again, TestBinding()).Binding, TestBinding()));

    SavePassword(ini, QStringLiteral("pässword"), TestBinding());
    EXPECT_EQ(box->Open(protectedValue(ini)), PasswordRecordOf(QStringLiteral("p%C3%A4ssword")));
    EXPECT_FALSE(BindingAllows(ReadPassword(ini, TokenBinding()).Binding, TokenBinding()));
    EXPECT_TRUE(BindingAllows(ReadPassword(ini, TestBinding()).Binding, TestBinding()));
}

// Every record from before the kind, and every bare secret from before the
// record, holds a password: read for an account that signs in with a token
// now, it is not sent as its refresh token.
TEST_F(PasswordFile, OlderRecordsAndBareSecretsAreNeverATokenRecord)
{
    const QByteArray olders[] = {
        "Protected Password="
            + sealedForFile(QStringLiteral("\x01Vantrel password record 1\npop.example.test\n0\n0\nalice\nold"))
                  .toLatin1(),
        "Protected Password=" + sealedForFile(PasswordRecordOf(QStringLiteral("old"))).toLatin1(),
        "Protected Password=" + sealedForFile(QStringLiteral("old")).toLatin1(),
        "Password=old",
    };
    for (const QByteArray& older : olders) {
        SCOPED_TRACE(older.toStdString());
        putFile(iniPath(), "[Setup]\n" + older + "\n");
        TIniFile ini(QStringLiteral("Vantrel.ini"));
        const TStoredPassword stored = ReadPassword(ini, TokenBinding());
        EXPECT_EQ(stored.State, TStoredPassword::Stored);
        EXPECT_EQ(stored.Password, QStringLiteral("old"));
        EXPECT_EQ(stored.Binding.Kind, TSecretKind::Password);
        EXPECT_FALSE(BindingAllows(stored.Binding, TokenBinding()));
        EXPECT_FALSE(BindingAllows(ReadPassword(ini, TokenBinding()).Binding, TokenBinding())) << "at a later read";
    }
}

// A record from before the protocol was in it was saved for the file's
// "Protocol" of the time, which it cannot tell: with the protocol's own
// port (an empty "Port") it binds to POP3, what every file before that key
// was for, so a hand edit to IMAP does not send it to the IMAP port; with
// a port of its own it goes to that port over the protocol the file names.
// It is not stored again.
struct OlderRecordCase {
    const char* name;
    std::uint16_t port;
    TPasswordProtocol fileSays;
    bool allowed;
};

void PrintTo(const OlderRecordCase& c, std::ostream* os) { *os << c.name; }

class PasswordFileOlderRecord : public PasswordFile, public testing::WithParamInterface<OlderRecordCase> {};

TEST_P(PasswordFileOlderRecord, BindsToPop3UnlessItNamesItsPort)
{
    const OlderRecordCase& c = GetParam();
    const QByteArray record =
        "\x01Vantrel password record 1\npop.example.test\n" + QByteArray::number(c.port) + "\n0\nalice\nold%20one";
    putFile(iniPath(), "[Setup]\nPassword Store=File\nProtected Password="
                           + sealedForFile(QString::fromUtf8(record)).toLatin1() + "\n");
    const QByteArray before = fileBytes(iniPath());
    TPasswordBinding now = TestBinding();
    now.Port = c.port;
    now.Protocol = c.fileSays;
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    const TStoredPassword stored = ReadPassword(ini, now);
    EXPECT_EQ(stored.State, TStoredPassword::Stored);
    EXPECT_EQ(stored.Password, QStringLiteral("old one"));
    EXPECT_EQ(BindingAllows(stored.Binding, now), c.allowed);
    EXPECT_EQ(fileBytes(iniPath()), before);
}

INSTANTIATE_TEST_SUITE_P(Records, PasswordFileOlderRecord,
                         testing::Values(OlderRecordCase{"OwnPortPop3", 0, TPasswordProtocol::Pop3, true},
                                         OlderRecordCase{"OwnPortImap", 0, TPasswordProtocol::Imap, false},
                                         OlderRecordCase{"PortOfItsOwnPop3", 2110, TPasswordProtocol::Pop3, true},
                                         OlderRecordCase{"PortOfItsOwnImap", 2110, TPasswordProtocol::Imap, true}),
                         [](const testing::TestParamInfo<OlderRecordCase>& info) { return info.param.name; });

// A save binds the password to the protocol too: read with the other one it
// is not allowed, whatever the port.
TEST_F(PasswordFile, ASaveBindsTheProtocol)
{
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    for (const std::uint16_t port : {std::uint16_t(0), std::uint16_t(2110)}) {
        TPasswordBinding imap = TestBinding();
        imap.Port = port;
        imap.Protocol = TPasswordProtocol::Imap;
        SavePassword(ini, QStringLiteral("s3cret"), imap);
        TPasswordBinding pop3 = imap;
        pop3.Protocol = TPasswordProtocol::Pop3;
        EXPECT_TRUE(BindingAllows(ReadPassword(ini, imap).Binding, imap)) << port;
        EXPECT_FALSE(BindingAllows(ReadPassword(ini, pop3).Binding, pop3)) << port;
    }
}

// Programs that make the key at the same moment (saves of two instances)
// all end with the one key that is in place: none reads a key file that is
// still being written, and none seals under a key that is not kept.
TEST_F(PasswordFile, KeysMadeAtTheSameMomentAreOneKey)
{
    constexpr int Makers = 6;
    for (int round = 0; round < 30 && !HasFailure(); ++round) {
        const QString path = folder() + QStringLiteral("/round%1/Vantrel.key").arg(round);
        std::vector<std::optional<platform::SecretBox>> boxes(Makers);
        std::vector<std::thread> makers;
        for (int i = 0; i < Makers; ++i)
            makers.emplace_back([&boxes, &path, i] { boxes[i] = platform::SecretBox::LoadOrCreate(path); });
        for (std::thread& maker : makers)
            maker.join();
        std::optional<platform::SecretBox> kept = platform::SecretBox::Load(path);
        ASSERT_TRUE(kept) << "round " << round;
        for (int i = 0; i < Makers; ++i) {
            ASSERT_TRUE(boxes[i]) << "round " << round << ", maker " << i << " got no key";
            const std::optional<QString> sealed = boxes[i]->Seal(QStringLiteral("s3cret"));
            ASSERT_TRUE(sealed);
            EXPECT_EQ(kept->Open(*sealed), QStringLiteral("s3cret")) << "round " << round << ", maker " << i;
        }
    }
}

// Ways a save cannot write that hold for root too (CI runs as root).
struct Blocked {
    const char* name;
    std::function<void(SettingsFolderTest&)> apply;
};

void PrintTo(const Blocked& b, std::ostream* os) { *os << b.name; }

class PasswordFileBlocked : public PasswordFile, public testing::WithParamInterface<Blocked> {};

TEST_P(PasswordFileBlocked, SaveThatCannotWriteRaises)
{
    GetParam().apply(*this);
    TIniFile ini(QStringLiteral("Vantrel.ini"));
    const QByteArray before = fileBytes(ini.Path());
    try {
        SavePassword(ini, QStringLiteral("new one"), TestBinding());
        ADD_FAILURE() << "the save did not raise";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Unable to write to Vantrel.ini"));
    }
    EXPECT_EQ(fileBytes(ini.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, PasswordFileBlocked,
    testing::Values(
        // The owner write bit is what the settings writer honours even for root.
        Blocked{"SettingsFileReadOnly",
                [](SettingsFolderTest& t) { putFile(t.iniPath(), "[Setup]\nPassword=old\n", 0400); }},
        Blocked{"SettingsFolderUnderAFile",
                [](SettingsFolderTest& t) {
                    putFile(t.FTemp.path() + QStringLiteral("/file"), "x");
                    qputenv("XDG_CONFIG_HOME", QFile::encodeName(t.FTemp.path() + QStringLiteral("/file/config")));
                }},
        Blocked{"KeyFileIsAFolder",
                [](SettingsFolderTest& t) { ASSERT_TRUE(QDir().mkpath(t.keyPath())); }}),
    [](const testing::TestParamInfo<Blocked>& info) { return info.param.name; });

} // namespace
