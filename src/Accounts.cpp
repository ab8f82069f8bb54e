/*
 * Turns the account sections of the settings file into TAccountSettings and back. Reading takes
 * [Setup] first and then the numbered sections by rising number, closes gaps in the numbering, and
 * gathers a text for the user wherever something was read otherwise than it stands. Saving has
 * three steps in a fixed order: the constructor of TAccountsSave queues the keys, password saves
 * and removals in a TIniWrites, the caller applies that to the file, and Finish then completes the
 * passwords. Both directions share the section names, the key names and the text conversions, so a
 * change to one of these changes what older files mean.
 */
#include "Accounts.h"

#include "Exception.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <utility>

namespace {

// Must stay equal to AccountSection(0): reading takes the first account's section from here,
// saving takes it from that function.
const QString Setup = QStringLiteral("Setup");

const QString NameIdent = QStringLiteral("Name");
// Holds the server of an IMAP account too; the key does not depend on the protocol.
const QString ServerIdent = QStringLiteral("POP3 Server");
const QString UserNameIdent = QStringLiteral("User Name");
const QString SecurityIdent = QStringLiteral("Security");
const QString PortIdent = QStringLiteral("Port");
const QString ProtocolIdent = QStringLiteral("Protocol");
const QString EnabledIdent = QStringLiteral("Enabled");
const QString AuthIdent = QStringLiteral("Auth");
const QString IssuerIdent = QStringLiteral("OAuth Issuer");
const QString ClientIdIdent = QStringLiteral("OAuth Client Id");
const QString ScopeIdent = QStringLiteral("OAuth Scope");
const QString GoaAccountIdent = QStringLiteral("GOA Account");

// The texts of "Security", by TSecurity.
const QString SecurityTexts[] = {QStringLiteral("None"), QStringLiteral("STARTTLS"), QStringLiteral("TLS")};

// The texts of "Protocol", by TMailProtocol.
const QString ProtocolTexts[] = {QStringLiteral("POP3"), QStringLiteral("IMAP")};

// The texts of "Auth", by TAuthMethod.
const QString AuthTexts[] = {QStringLiteral("Password"), QStringLiteral("OAuth2"), QStringLiteral("GOA")};

// The texts of "Alert", by TAlert.
const QString AlertTexts[] = {QStringLiteral("Waiting"), QStringLiteral("New")};

// The texts for the user, translated at their use.
const char* const PastLastText =
    QT_TRANSLATE_NOOP("TAccounts", "[%1] is not read: Vantrel checks at most %2 accounts.");
const char* const NotAnAccountText = QT_TRANSLATE_NOOP(
    "TAccounts", "[%1] is not read: the sections of further accounts are named [Account 2] to [Account %2].");
const char* const GapText = QT_TRANSLATE_NOOP(
    "TAccounts", "[%1] is read as account %2, as the numbering has a gap before it; a save stores it as [%3].");
const char* const NoAccountText = QT_TRANSLATE_NOOP("TAccounts", "There is no account to save.");
const char* const TooManyText = QT_TRANSLATE_NOOP("TAccounts", "Vantrel checks at most %1 accounts.");

// QT_TRANSLATE_NOOP only marks a literal and returns it as it is; the lookup happens here, so the
// context must be the same "TAccounts" the marks give.
QString translated(const char* text) { return QCoreApplication::translate("TAccounts", text); }

// The table is taken by reference with its length, which lets std::end find its end; a table of
// another length needs its own overload, as the three-text one below.
bool isOneOf(const QString& text, const QString (&texts)[2])
{
    return std::any_of(std::begin(texts), std::end(texts),
                       [&text](const QString& t) { return text.compare(t, Qt::CaseInsensitive) == 0; });
}

bool isOneOf(const QString& text, const QString (&texts)[3])
{
    return std::any_of(std::begin(texts), std::end(texts),
                       [&text](const QString& t) { return text.compare(t, Qt::CaseInsensitive) == 0; });
}

// A port text that means the protocol's own port as it stands: nothing, or
// zeros.
bool isOwnPortText(const QString& text)
{
    // True for an empty text as well, since all_of holds for an empty range: "" and "000" pass,
    // "0x" does not.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c == QLatin1Char('0'); });
}

// One account's keys, as [Setup]'s have always been read, and what of
// them was read otherwise than it stands.
TAccountSettings readAccount(const TIniFile& ini, const QString& section, QStringList& ignored)
{
    // The raw texts of the keys with a restricted form are kept beside the parsed values, because
    // the parsers answer a bad text with a default and the checks below can tell the two apart
    // only by the text.
    TAccountSettings account;
    account.Name = ini.ReadString(section, NameIdent, QString());
    account.Server = ini.ReadString(section, ServerIdent, QString());
    account.UserName = ini.ReadString(section, UserNameIdent, QString());
    const QString security = ini.ReadString(section, SecurityIdent, QString());
    account.Security = accounts::SecurityFromText(security);
    const QString port = ini.ReadString(section, PortIdent, QString());
    account.Port = accounts::PortFromText(port);
    const QString protocol = ini.ReadString(section, ProtocolIdent, QString());
    account.Protocol = accounts::ProtocolFromText(protocol);
    const QString enabled = ini.ReadString(section, EnabledIdent, QString());
    // A missing key or a text that is no integer counts as 1, so only an integer of value 0
    // switches the account off.
    account.Enabled = StrToIntDef(enabled, 1) != 0;
    const QString auth = ini.ReadString(section, AuthIdent, QString());
    account.Auth = accounts::AuthFromText(auth);
    account.OAuthIssuer = ini.ReadString(section, IssuerIdent, QString());
    account.OAuthClientId = ini.ReadString(section, ClientIdIdent, QString());
    account.OAuthScope = ini.ReadString(section, ScopeIdent, QString());
    account.GoaAccount = ini.ReadString(section, GoaAccountIdent, QString());

    // Each text names the account as the user knows it, and the section
    // where the file has it.
    auto ignore = [&](const char* text, const QString& value) {
        // DisplayName needs the name, user name and server, so this may be called only once they
        // are read. The three values go in with one arg call, so that a "%2" within an account's
        // name is not taken for a placeholder.
        ignored << translated(text).arg(DisplayName(account), section, value);
    };
    // An empty text means the default and is not reported. "pop3" passes, as case does not matter;
    // "IMAP4" is reported, and was read as POP3.
    if (!protocol.isEmpty() && !isOneOf(protocol, ProtocolTexts))
        ignore(QT_TRANSLATE_NOOP("TAccounts", "Account \"%1\" [%2]: the protocol \"%3\" is unknown; POP3 is used."),
               protocol);
    if (!security.isEmpty() && !isOneOf(security, SecurityTexts))
        ignore(QT_TRANSLATE_NOOP("TAccounts", "Account \"%1\" [%2]: the security \"%3\" is unknown; the connection "
                                              "is not secured (None)."),
               security);
    // PortFromText gives 0 both for the protocol's own port and for a text it cannot use. "0" and
    // "" stay silent here, while "70000" and "99x" are reported.
    if (account.Port == 0 && !isOwnPortText(port))
        ignore(QT_TRANSLATE_NOOP("TAccounts", "Account \"%1\" [%2]: the port \"%3\" is not a number from 1 to "
                                              "65535; the protocol's own port is used."),
               port);
    // StrToIntDef gives each default only for a text that is no integer.
    if (!enabled.isEmpty() && StrToIntDef(enabled, 0) == 0 && StrToIntDef(enabled, 1) == 1)
        ignore(QT_TRANSLATE_NOOP("TAccounts", "Account \"%1\" [%2]: \"Enabled\" is \"%3\", not a number; the "
                                              "account is checked."),
               enabled);
    if (!auth.isEmpty() && !isOneOf(auth, AuthTexts))
        ignore(QT_TRANSLATE_NOOP("TAccounts", "Account \"%1\" [%2]: the sign-in method \"%3\" is unknown; the "
                                              "password is used."),
               auth);
    return account;
}

// The sign-in keys of an account after all its others: none for a password
// account, so that its section is the one the program wrote before there
// were other methods; for the others "Auth" and the method's own keys, and
// the other method's keys deleted.
void writeAuth(TIniWrites& writes, const QString& section, const TAccountSettings& account)
{
    const bool oauth = account.Auth == authOAuth2;
    const bool goa = account.Auth == authGOA;
    if (oauth || goa)
        writes.WriteString(section, AuthIdent, accounts::AuthText(account.Auth));
    else
        writes.DeleteKey(section, AuthIdent);
    // The pairs hold pointers, so no text is copied. An account that left OAuth 2.0 loses all
    // three keys; one that uses it has them written even where a value is empty.
    for (const auto& [ident, value] : {std::pair{&IssuerIdent, &account.OAuthIssuer},
                                       std::pair{&ClientIdIdent, &account.OAuthClientId},
                                       std::pair{&ScopeIdent, &account.OAuthScope}}) {
        if (oauth)
            writes.WriteString(section, *ident, *value);
        else
            writes.DeleteKey(section, *ident);
    }
    if (goa)
        writes.WriteString(section, GoaAccountIdent, account.GoaAccount);
    else
        writes.DeleteKey(section, GoaAccountIdent);
}

} // namespace

// Without a name, user "ann" on server "mail" is shown as "ann@mail".
QString DisplayName(const TAccountSettings& Account)
{
    if (!Account.Name.isEmpty())
        return Account.Name;
    return Account.UserName + QLatin1Char('@') + Account.Server;
}

// Index counts from 0, the names from 2: index 1 is "Account 2", and no index gives "Account 1".
// ReadAccounts goes the other way with number - 1.
QString AccountSection(int Index)
{
    return Index == 0 ? QStringLiteral("Setup") : QStringLiteral("Account %1").arg(Index + 1);
}

// The place follows the index, not the account, so an account that moves up in the list gets
// another place for its password.
TPasswordPlace AccountPasswordPlace(int Index)
{
    return TPasswordPlace{AccountSection(Index),
                          Index == 0 ? QStringLiteral("Password") : QStringLiteral("Password %1").arg(Index + 1)};
}

// Only what is copied here ties a stored secret to its account: a new display name or OAuth scope
// leaves the binding equal, a new server or port does not. Port goes in as stored, 0 included, not
// resolved to the protocol's port.
TPasswordBinding AccountBinding(const TAccountSettings& Account)
{
    TPasswordBinding binding;
    binding.Server = Account.Server;
    binding.Port = Account.Port;
    binding.Security = Account.Security;
    binding.UserName = Account.UserName;
    binding.Protocol = Account.Protocol == mpIMAP ? TPasswordProtocol::Imap : TPasswordProtocol::Pop3;
    if (Account.Auth == authOAuth2) {
        binding.Kind = TSecretKind::RefreshToken;
        binding.Issuer = Account.OAuthIssuer;
        binding.ClientId = Account.OAuthClientId;
    }
    return binding;
}

namespace accounts {

// An empty or unknown text gives secNone without a sign; a caller that must know compares the text
// itself, as readAccount does. The enumerators index SecurityTexts, so the order of that table
// must follow them.
TSecurity SecurityFromText(const QString& Text)
{
    if (Text.compare(SecurityTexts[secStartTls], Qt::CaseInsensitive) == 0)
        return secStartTls;
    if (Text.compare(SecurityTexts[secTls], Qt::CaseInsensitive) == 0)
        return secTls;
    return secNone;
}

QString SecurityText(TSecurity Security)
{
    // A value outside the enumeration is written as "None" instead of indexing past the table.
    return SecurityTexts[Security == secStartTls || Security == secTls ? Security : secNone];
}

TMailProtocol ProtocolFromText(const QString& Text)
{
    return Text.compare(ProtocolTexts[mpIMAP], Qt::CaseInsensitive) == 0 ? mpIMAP : mpPOP3;
}

QString ProtocolText(TMailProtocol Protocol) { return ProtocolTexts[Protocol == mpIMAP ? mpIMAP : mpPOP3]; }

TAuthMethod AuthFromText(const QString& Text)
{
    if (Text.compare(AuthTexts[authOAuth2], Qt::CaseInsensitive) == 0)
        return authOAuth2;
    if (Text.compare(AuthTexts[authGOA], Qt::CaseInsensitive) == 0)
        return authGOA;
    return authPassword;
}

QString AuthText(TAuthMethod Auth) { return AuthTexts[Auth == authOAuth2 || Auth == authGOA ? Auth : authPassword]; }

std::uint16_t PortFromText(const QString& Text)
{
    if (Text.isEmpty())
        return 0;
    // toULongLong alone would also take a sign or surrounding blanks, as in "+110" or " 110 ";
    // only plain digits count as a port.
    for (QChar c : Text)
        if (c.unicode() < u'0' || c.unicode() > u'9')
            return 0;
    bool ok = false;
    const qulonglong value = Text.toULongLong(&ok);
    // Too many digits clear ok and give 0. Without the range test 65646 would wrap to 110 in the
    // cast.
    return ok && value <= 65535 ? static_cast<std::uint16_t>(value) : 0;
}

// 0 becomes an empty text, which PortFromText reads as 0 again.
QString PortText(std::uint16_t Port) { return Port ? QString::number(Port) : QString(); }

} // namespace accounts

TAccountsRead ReadAccounts(const TIniFile& ini)
{
    TAccountsRead read;
    // Read whether or not the file has the section, so the result holds at least one account. From
    // runs parallel to Accounts: for each account, the index of the section it came from.
    read.Accounts.push_back(readAccount(ini, Setup, read.Ignored));
    read.From.push_back(0);

    // The sections by the account number of their names. A name that the
    // file's case-blind matching takes for "Account <N>" is read as that
    // account; one that only looks like it ("Account 02", "Account 1") or
    // lies past the last account is left as it is.
    static const QRegularExpression accountName(QStringLiteral("^account\\s*(\\d+)$"),
                                                QRegularExpression::CaseInsensitiveOption);
    // The map gives the order of the numbers, not of the file, so "Account 10" comes after
    // "Account 2". Should two names match one number, emplace keeps the first.
    std::map<int, QString> sections;
    QStringList notRead;
    for (const QString& name : ini.ReadSections()) {
        const QRegularExpressionMatch match = accountName.match(name);
        if (!match.hasMatch())
            continue;
        bool ok = false;
        // A number too large for int clears ok, and the section is reported as no account.
        // "Account 02" gives 2, but the rebuilt "Account 2" differs from the name, so it is not
        // exact.
        const int number = match.captured(1).toInt(&ok);
        // The name as the file's matching finds it: "Account <N>", N
        // without leading zeros.
        const bool exact = ok && name.compare(QStringLiteral("Account %1").arg(number), Qt::CaseInsensitive) == 0;
        if (exact && number >= 2 && number <= MaxAccounts)
            sections.emplace(number, name);
        else if (exact && number > MaxAccounts)
            notRead << translated(PastLastText).arg(name, QString::number(MaxAccounts));
        else
            notRead << translated(NotAnAccountText).arg(name, QString::number(MaxAccounts));
    }

    // With only [Account 2] and [Account 4] in the file, the latter has from 3 and index 2: it is
    // reported as account 3, to be stored as [Account 3]. FileCount ends at 4, the gap included,
    // so that a save can clear up to the old last section.
    for (const auto& [number, name] : sections) {
        const int index = int(read.Accounts.size());
        const int from = number - 1;
        read.Accounts.push_back(readAccount(ini, AccountSection(from), read.Ignored));
        read.From.push_back(from);
        read.FileCount = from + 1;
        if (from != index)
            read.Ignored << translated(GapText).arg(name, QString::number(index + 1), AccountSection(index));
    }
    read.Ignored << notRead;
    return read;
}

TAccountsSave::TAccountsSave(TIniFile& ini, const TGlobalSettings& Global, const std::vector<TAccountSave>& Accounts,
                             int FileCount, TIniWrites& Writes, std::chrono::milliseconds keyringTimeout)
{
    // Both limits are tested before anything is queued, so a refused save leaves Writes as it was.
    if (Accounts.empty())
        throw Exception(translated(NoAccountText));
    if (Accounts.size() > std::size_t(MaxAccounts))
        throw Exception(translated(TooManyText).arg(MaxAccounts));
    TIniWrites& writes = Writes;
    // There is at most one password save for an account, so no later emplace_back has to move an
    // entry already made.
    FSaves.reserve(Accounts.size());

    for (int index = 0; index < int(Accounts.size()); ++index) {
        const TAccountSave& save = Accounts[index];
        const TAccountSettings& account = save.Settings;
        const QString section = AccountSection(index);
        const bool first = index == 0;
        if (!first)
            writes.WriteString(section, NameIdent, account.Name);
        writes.WriteString(section, ServerIdent, account.Server);
        writes.WriteString(section, UserNameIdent, account.UserName);
        // A moved or new account without a password of its own is given
        // none: the place may hold the password of the account that was
        // there.
        const std::optional<QString> password =
            save.Password ? save.Password : save.From != index ? std::optional<QString>(QString()) : std::nullopt;
        // Without a value the account kept its place and its password was not changed, so the
        // stored one stays. If the second of three accounts is deleted, the third moves from 2 to
        // index 1, and without a password of its own an empty one is saved there.
        if (password)
            FSaves.emplace_back(ini, *password, AccountBinding(account), writes, keyringTimeout,
                                AccountPasswordPlace(index));
        // The settings that belong to no single account are kept in [Setup], so they are queued
        // along with the first account.
        if (first) {
            writes.WriteBool(section, QStringLiteral("Play Sound"), Global.PlaySound);
            writes.WriteString(section, QStringLiteral("File Name"), Global.FileName);
            writes.WriteInteger(section, QStringLiteral("Check Every"), Global.Minutes);
        }
        writes.WriteString(section, SecurityIdent, accounts::SecurityText(account.Security));
        writes.WriteString(section, PortIdent, accounts::PortText(account.Port));
        if (first) {
            writes.WriteBool(section, QStringLiteral("Notify"), Global.Notify);
            writes.WriteString(section, QStringLiteral("Alert"), AlertTexts[Global.Alert == 1 ? 1 : 0]);
            if (Global.MailProgram)
                writes.WriteString(section, QStringLiteral("Mail Program"), *Global.MailProgram);
        }
        writes.WriteString(section, ProtocolIdent, accounts::ProtocolText(account.Protocol));
        if (!first) {
            writes.WriteBool(section, EnabledIdent, account.Enabled);
            writeAuth(writes, section, account);
        } else {
            // Only a named or disabled first account adds keys to [Setup].
            if (account.Name.isEmpty())
                writes.DeleteKey(section, NameIdent);
            else
                writes.WriteString(section, NameIdent, account.Name);
            // A missing "Enabled" reads as 1, so deleting the key keeps the account enabled.
            if (account.Enabled)
                writes.DeleteKey(section, EnabledIdent);
            else
                writes.WriteBool(section, EnabledIdent, false);
            writes.WriteBool(section, QStringLiteral("Show Summaries"), Global.ShowSummaries);
            writes.WriteBool(section, QStringLiteral("Icon Count"), Global.IconCount);
            writeAuth(writes, section, account);
        }
    }

    // The accounts that are gone, and nothing past the last one the
    // program knows.
    const int known = std::clamp(FileCount, 1, MaxAccounts);
    // With a FileCount of 4 and two accounts left, indexes 2 and 3 go: [Account 3] and [Account 4]
    // with their passwords. The clamp keeps a larger count from reaching sections past
    // MaxAccounts, which ReadAccounts leaves alone.
    for (int index = int(Accounts.size()); index < known; ++index) {
        FRemovals.emplace_back(AccountPasswordPlace(index), writes, keyringTimeout);
        writes.EraseSection(AccountSection(index));
    }
}

// To be called after the queued writes were applied. The removals come last, so an exception from
// a save leaves them unfinished.
void TAccountsSave::Finish()
{
    for (TPasswordSave& save : FSaves)
        save.Finish();
    for (TPasswordRemoval& removal : FRemovals)
        removal.Finish();
}

void SaveAccountsSettings(TIniFile& ini, const TGlobalSettings& Global, const std::vector<TAccountSave>& Accounts,
                          int FileCount, std::chrono::milliseconds keyringTimeout)
{
    // Declared before the save that is handed it, so it outlives that save. An exception while
    // queueing means nothing of the queue is applied, and one from Apply means no password step is
    // finished.
    TIniWrites writes;
    TAccountsSave save(ini, Global, Accounts, FileCount, writes, keyringTimeout);
    ini.Apply(writes);
    save.Finish();
}
