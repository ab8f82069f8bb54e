#pragma once
// The mailboxes the program watches, as the settings file holds them.
//
// The first account lives in section "Setup", beside the settings that hold
// for every account ("Check Every", "Play Sound", "File Name", "Notify",
// "Alert", "Mail Program"), so that a file of one account is the file the
// program has always written. Every further account has a section of its
// own, "Account 2", "Account 3" ... up to "Account 20", numbered without
// gaps, with the keys of one account: "Name", "POP3 Server", "Protocol",
// "User Name", "Security", "Port", "Enabled", and the password's keys.
//
// An account that signs in otherwise than with a password has "Auth" too,
// with its method's keys ("OAuth Issuer", "OAuth Client Id", "OAuth
// Scope"; or "GOA Account"), written after every other key of its section;
// a password account's section holds none of them (a save deletes them),
// so that a file of password accounts is byte for byte the file the
// program wrote before there were other methods. Its refresh token has the
// place a password would have.
//
// "[Setup]" holds "Name" and "Enabled" only when the first account has a
// name or is disabled: a save writes them then and deletes them otherwise,
// so that a file of one unnamed, enabled account is byte for byte the file
// the program wrote before there were accounts, but for the global keys
// that came later ("Show Summaries", "Icon Count") at the end of [Setup].
//
// Every account's password has a place of its own (AccountPasswordPlace):
// its section, and the keyring key "Password" for the first account,
// "Password <N>" for the account of section "Account <N>".

#include "IniFile.h"
#include "PasswordStore.h"
#include "mailbase.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

// Which protocol an account's check speaks; the index of the Setup dialog's
// choice.
enum TMailProtocol : std::uint8_t { mpPOP3 = 0, mpIMAP = 1 };

// How an account logs in: the "Auth" key's "Password" (the default, and
// every file from before the key), "OAuth2" (a refresh token from the
// account's authorization server, stored where the password would be, and
// an access token in memory) or "GOA" (the desktop's online account named
// by "GOA Account", which gives the server, user name, security and the
// credential at each check).
enum TAuthMethod : std::uint8_t { authPassword = 0, authOAuth2 = 1, authGOA = 2 };

// The most accounts the program checks.
constexpr int MaxAccounts = 20;

// One account's settings, as its section holds them.
struct TAccountSettings {
    // What the user reads; empty shows as "user@server" (DisplayName).
    QString Name;
    QString Server;
    TMailProtocol Protocol = mpPOP3;
    QString UserName;
    TSecurity Security = secNone;
    // 0: the protocol's own port for the security.
    std::uint16_t Port = 0;
    // A disabled account is kept and shown in the Setup dialog, never
    // checked.
    bool Enabled = true;
    // "Auth", and with OAuth2 "OAuth Issuer" (the authorization server's
    // issuer identifier), "OAuth Client Id" and "OAuth Scope"
    // (space-separated); with GOA, "GOA Account" (the online account's id).
    // A password account's section holds none of these keys.
    TAuthMethod Auth = authPassword;
    QString OAuthIssuer;
    QString OAuthClientId;
    QString OAuthScope;
    QString GoaAccount;

    bool operator==(const TAccountSettings&) const = default;
};

// The name the user reads: Name, or "user@server" when it is empty.
QString DisplayName(const TAccountSettings& Account);

// The section of the account at Index (0 is the first): "Setup" for 0,
// "Account <Index + 1>" for the others.
QString AccountSection(int Index);

// Where the password of the account at Index is kept: its section, and the
// keyring key "Password" (Index 0) or "Password <Index + 1>".
TPasswordPlace AccountPasswordPlace(int Index);

// What the account's password may be sent to: its protocol, server, port,
// security and user name; for an OAuth2 account, a refresh token for its
// issuer and client id.
TPasswordBinding AccountBinding(const TAccountSettings& Account);

// The texts of the keys, as the file has always held them. (In a namespace
// of their own: the main window still has copies of its own.)
namespace accounts {

// A "Security" text ("None", "STARTTLS", "TLS"), matched without regard to
// case, as the file's section and key names are. Every other text, and a
// missing key, is the plain connection that every file from before the key
// had.
TSecurity SecurityFromText(const QString& Text);
QString SecurityText(TSecurity Security);

// A "Protocol" text ("POP3", "IMAP"), matched without regard to case;
// every other text, and a missing key, is POP3, which every file from
// before the key had.
TMailProtocol ProtocolFromText(const QString& Text);
QString ProtocolText(TMailProtocol Protocol);

// An "Auth" text ("Password", "OAuth2", "GOA"), matched without regard to
// case; a missing key is Password. An unknown text is read as Password too
// (and reported in TAccountsRead::Ignored).
TAuthMethod AuthFromText(const QString& Text);
QString AuthText(TAuthMethod Auth);

// A "Port" text as a port: its decimal digits, 1 to 65535. Anything else
// (no digits, a sign, a blank inside, 0, a larger number) is 0, which
// leaves the port to the service lookup.
std::uint16_t PortFromText(const QString& Text);
// Empty for 0.
QString PortText(std::uint16_t Port);

} // namespace accounts

// The accounts of a settings file.
struct TAccountsRead {
    // At most MaxAccounts: "Setup" first (read also when the file or the
    // section is missing, as the program always has), then every section
    // "Account 2" ... "Account 20" the file holds, in the order of their
    // numbers; a number that is missing moves the later ones up by one.
    std::vector<TAccountSettings> Accounts;
    // For each account, the index of the section it was read from
    // (AccountSection, AccountPasswordPlace): its own index, or a larger
    // one after a gap. Its stored password is read from there, and a save
    // is told it (TAccountSave::From).
    std::vector<int> From;
    // One more than the largest index of an account section the file
    // holds (1: "Setup" alone), for the save that follows (FileCount).
    int FileCount = 1;
    // One text for the user per thing that was not read as it stands: an
    // unknown "Protocol", "Security", "Port", "Enabled" or "Auth" value
    // (read as its default), a section that moved up over a gap, a section
    // past "Account 20" or otherwise not an account's (kept in the file as
    // it is, never checked).
    QStringList Ignored;
};

// Every key is read as the program has always read [Setup]'s: the same
// defaults, the same matching without regard to case, "Name" as it
// stands, "Enabled" 1 unless it is an integer 0. A damaged section is read
// as well as it can be and stops no other account.
TAccountsRead ReadAccounts(const TIniFile& ini);

// The settings the Setup dialog saves that hold for every account, in
// "[Setup]".
struct TGlobalSettings {
    bool PlaySound = true;
    QString FileName;
    std::int32_t Minutes = 1;
    bool Notify = true;
    // A TAlert: 0 ("Waiting") or 1 ("New").
    std::uint8_t Alert = 0;
    // "Show Summaries": checks fetch the sender and subject of new
    // messages; off, they fetch no header at all and the count alone shows.
    bool ShowSummaries = true;
    // "Icon Count": the tray icon carries the count of waiting messages.
    bool IconCount = true;
    // "Mail Program" to write (empty: the desktop's default); nothing
    // leaves the file's line as it is.
    std::optional<QString> MailProgram = std::nullopt;

    bool operator==(const TGlobalSettings&) const = default;
};

// One account as the Setup dialog saves it.
struct TAccountSave {
    TAccountSettings Settings;
    // The password to save, bound to Settings (empty: none is stored); no
    // value keeps what the account's place holds.
    std::optional<QString> Password;
    // The index of the section the account was read from
    // (TAccountsRead::From), -1 for an account added since. An account
    // saved at another index than that has moved (an account before it
    // was removed, or a gap closed): its password has to come with it, as
    // Password. Without one, the place it moves to is given no password
    // ("Password Store" None, its keyring entry deleted), never the one of
    // the account that was there before; the user types it again.
    int From = -1;
};

// The Setup dialog's save in two steps, as TPasswordSave: the constructor
// adds every change to Writes, touching no store, and once the caller has
// applied them Finish makes the passwords' keyring steps and then removes
// what belonged to the accounts that are gone.
//
// Writes: "[Setup]" gets the global keys and the first account's, in the
// order the program has always written them ("POP3 Server", "User Name",
// the password's keys, "Play Sound", "File Name", "Check Every",
// "Security", "Port", "Notify", "Alert", "Protocol"), then "Name" and
// "Enabled" as the top of this file says, then the global keys that came
// later, "Show Summaries" and "Icon Count" (after every older key, so that
// a file from before them keeps its order and gets them at its end). Each
// further account's section gets "Name", "POP3 Server", "User Name", the
// password's keys, "Security", "Port", "Protocol" and "Enabled", all of
// them. Last, in either kind of section: for an account whose Auth is
// OAuth2, "Auth", "OAuth Issuer", "OAuth Client Id" and "OAuth Scope"; for
// GOA, "Auth" and "GOA Account"; each key of the other method, and all of
// them for a password account, deleted. The sections "Account <N>" from Accounts.size() + 1 up to
// FileCount (the count the file had when it was read, at most MaxAccounts)
// are erased, with their sealed passwords; no other section is touched,
// "Account 21" and later ones included.
//
// Finish: each saved password's TPasswordSave::Finish (the record into the
// keyring at its place, or that entry deleted), then the keyring entries
// of the erased sections' places deleted. A moved account's old place is
// thus either erased (past the new count) or overwritten by the account
// saved there now. A save whose Apply raises is not finished: nothing is
// removed, every keyring entry stays as it was.
//
// Raises Exception with a message for the user, adding nothing, when
// Accounts is empty or holds more than MaxAccounts; as TPasswordSave does
// when a key file cannot be made.
class TAccountsSave {
public:
    TAccountsSave(TIniFile& ini, const TGlobalSettings& Global, const std::vector<TAccountSave>& Accounts,
                  int FileCount, TIniWrites& Writes,
                  std::chrono::milliseconds keyringTimeout = platform::SecretTimeout);
    // Raises nothing.
    void Finish();

private:
    std::vector<TPasswordSave> FSaves;
    std::vector<TPasswordRemoval> FRemovals;
};

// The whole save: the writes of TAccountsSave in one replacement of the
// file, then its Finish. Raises "Unable to write to <file name>" when the
// file cannot be written; it then holds none of the changes, and no stored
// password has been removed or moved. Every keyring step together waits
// at most keyringTimeout.
void SaveAccountsSettings(TIniFile& ini, const TGlobalSettings& Global, const std::vector<TAccountSave>& Accounts,
                          int FileCount, std::chrono::milliseconds keyringTimeout = platform::SecretTimeout);
