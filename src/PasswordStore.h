#pragma once
// Where the mailbox password is kept: the password never goes into the
// settings file in clear, and it is never sent anywhere but where it was
// saved for.
//
// Stores:
//   1. the desktop's secret store, one entry: service "Vantrel", key
//      "Password";
//   2. "Protected Password" in section "Setup" of the settings file: sealed
//      with AES-256-GCM under the key in "Vantrel.key" beside the file (see
//      SecretBox);
//   3. a clear "Password" in section "Setup", as older files hold it.
// "Password Store" in section "Setup" says which one a save used:
// "Keyring", "File" or "None" (no password). A read then asks that store
// alone, so a keyring that answers "not found" because its unlock prompt
// was dismissed, or a key file that cannot be used, is told apart from a
// password that was never saved. A file from before that key is read by
// trying the stores in the order above.
//
// Binding: what a save stores is a record of the password together with
// the protocol, server, port, security and user name it was saved for,
// inside the keyring's secret or inside the sealed text, so that nobody can
// change one without the other without the keyring or the key. (The keyring
// entry has no attributes for them: QtKeychain does not give access to
// any, and a settings key beside the password would be no binding, as
// anyone who can edit the server can edit it too. Another program of the
// desktop that shows the entry shows the record.) The refresh token of an
// account that signs in with OAuth 2.0 is stored in the same places as a
// record of its own version, which holds its kind, issuer and client id
// too; a password's record is the version it has always been, and every
// record from before the kind holds a password. A password from before the
// record (a bare secret, a sealed bare password, a clear one) is bound to
// the settings found at its first read, as a password whatever the
// account's method is now (a refresh token is never stored bare), and
// stored again as a record at once. A record that does not decode (damaged, or made by a
// later version) binds to nothing: it is never sent, and it stays as it is
// until a save replaces it.
//
// The protocol is in the binding because an empty "Port" means the
// protocol's own port: the same server and port setting is 110 for POP3
// and 143 for IMAP, another service. A record from before the protocol was
// in it (version 1) was saved for the "Protocol" of the file at the time,
// which the record cannot tell any more: a hand edit of "Protocol" since
// looks the same as a save for IMAP. Such a record therefore binds to POP3
// (what every file from before that key was for) when it holds the
// protocol's own port; with a port of its own the password goes to that
// port whichever protocol the file now names, which is where it was saved
// for, so it binds to the protocol the file names.
//
// A save writes exactly one store, the secret store when it answers and the
// settings file otherwise, and removes every other copy, so after a save
// the file holds no "Password" key. An empty password is stored nowhere.
//
// The order of a save, so that a save that fails, or a program killed at
// any moment of it, leaves the stores agreeing with the file: the file is
// replaced first, with the new settings and the record sealed into it
// ("Password Store" = "File"), which is a whole save on its own; only then
// is the record written to the keyring, and once the keyring holds it a
// second replacement of the file removes the sealed copy and names the
// keyring. A save whose first replacement fails has changed nothing (the
// keyring keeps the old password, still bound to the settings the file
// still holds); a kill between the steps leaves a file that names the
// store holding the password for the settings beside it. A keyring that
// then holds an older copy keeps it unread, as a store the file does not
// name, until the next save. (So the key file is made with a keyring too.)
//
// Places: every account has a password of its own, in its own section and
// its own keyring entry (TPasswordPlace). The first account's place is the
// one above ("Setup", key "Password"), which every call takes by default;
// a further account's section holds the same keys, and its keyring entry
// has a key of its own (see AccountPasswordPlace in Accounts.h). The
// binding is per account as above: two accounts on one server with two
// user names hold two passwords, each bound to its own user.
//
// Every call waits for the secret store at most keyringTimeout in all,
// pumping messages meanwhile (see SecretStore.h); a store that has not
// answered by then counts as absent.

#include "IniFile.h"
#include "SecretStore.h"
#include "mailbase.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

// Where the user wants the passwords kept: "Keep Password" in section
// "Setup", for every account ("Keyring", the default, or "File"). With
// "File" the keyring is never asked, so that it never prompts: a save
// seals the password into the file alone (a copy the keyring still holds
// from before is deleted where that needs no prompt), and a read asks the
// file alone. With "Keyring" a save asks the keyring, which may prompt
// (the unlock of a locked keyring, a new default keyring); a prompt that
// the user dismisses (platform::SecretStatus::Refused) leaves the password
// in the file, where the save has put it first, and sets "Keep Password"
// to "File", so that neither the next save nor a read asks again until
// the user chooses the keyring again in the Setup dialog.
enum class TPasswordKeep : std::uint8_t { Keyring = 0, File = 1 };
TPasswordKeep ReadPasswordKeep(const TIniFile& ini);
void WritePasswordKeep(TIniWrites& Writes, TPasswordKeep Keep);

// The protocol a password is sent over, as the "Protocol" key names it.
enum class TPasswordProtocol : std::uint8_t { Pop3 = 0, Imap = 1 };

// What a stored secret is: an account's password, or the refresh token
// of an account that signs in with OAuth 2.0, which is stored in the same
// places and bound in the same way, to the settings above and also to the
// authorization server (issuer) and client it was issued to.
enum class TSecretKind : std::uint8_t { Password = 0, RefreshToken = 1 };

// What a stored password may be sent to.
struct TPasswordBinding {
    QString Server;
    std::uint16_t Port = 0; // as the "Port" key: 0 for the protocol's own
    TSecurity Security = secNone;
    QString UserName;
    TPasswordProtocol Protocol = TPasswordProtocol::Pop3;
    // A refresh token goes only to the token endpoint of Issuer, for
    // ClientId, and only for the mailbox above; both empty for a password.
    TSecretKind Kind = TSecretKind::Password;
    QString Issuer{};
    QString ClientId{};
    // Bound to no settings at all (a record that does not decode): allows
    // nothing.
    bool Nothing = false;
};

// Whether a password saved for Saved may be sent with the settings Now: the
// same protocol, server (host names match without regard to case), port
// and user name, and a security at least as strong (none, then STARTTLS,
// then TLS); and the same kind of secret, for a refresh token the same
// issuer and client id (compared exactly).
bool BindingAllows(const TPasswordBinding& Saved, const TPasswordBinding& Now);

// Where one account's password is kept: the section of the settings file
// that holds "Password Store", "Protected Password" and a clear "Password",
// and the key of its entry in the secret store (service "Vantrel").
struct TPasswordPlace {
    QString Section = QStringLiteral("Setup");
    QString KeyringKey = QStringLiteral("Password");

    bool operator==(const TPasswordPlace&) const = default;
};

struct TStoredPassword {
    enum TState {
        None,       // no password is stored
        Stored,     // Password holds it, saved for Binding
        Unreadable, // a password is, or may be, stored, but it could not be read
    };
    TState State = None;
    QString Password;
    TPasswordBinding Binding;
};

// Current: the settings the file holds now, which a password from before
// the binding is bound to (and stored again with, when the file can be
// written; a failure there is dropped, the binding holds for this read).
// Without MayPrompt (the reads before a check) the keyring is read only
// where that shows no prompt: a locked entry reads as unreadable.
TStoredPassword ReadPassword(TIniFile& ini, const TPasswordBinding& Current,
                             std::chrono::milliseconds keyringTimeout = platform::SecretTimeout,
                             const TPasswordPlace& Place = TPasswordPlace(), bool MayPrompt = true);

// A save in two steps, so that the file's part of it goes into the same
// replacement of the file as the other settings: the constructor seals the
// password and adds the file's changes to Writes, touching no store; once
// the caller has applied them, Finish moves the record into the keyring
// (see the order above), or removes the keyring's copy where the file
// holds the password or none is stored. A save whose Apply raises is not
// finished: the keyring stays as it was.
class TPasswordSave {
public:
    // Raises the settings file's Exception "Unable to write to <file name>"
    // when the key file cannot be made. ini is kept for Finish.
    TPasswordSave(TIniFile& ini, const QString& Password, const TPasswordBinding& Binding, TIniWrites& Writes,
                  std::chrono::milliseconds keyringTimeout = platform::SecretTimeout,
                  const TPasswordPlace& Place = TPasswordPlace());
    // Raises nothing: once the file is replaced the save stands, in the
    // file where the keyring cannot take it.
    void Finish();

private:
    TIniFile& FIni;
    TPasswordPlace FPlace;
    std::chrono::steady_clock::time_point FDeadline;
    // The record to move into the keyring; empty for an empty password.
    QString FRecord;
    // The file did not name itself or nothing as the store before this
    // save: the keyring may hold a copy.
    bool FKeyringCopy = true;
};

// A whole save of the password alone. Raises the settings file's Exception
// "Unable to write to <file name>" when a write of the file, or of the key
// file, fails; the file then stays as it was.
void SavePassword(TIniFile& ini, const QString& Password, const TPasswordBinding& Binding,
                  std::chrono::milliseconds keyringTimeout = platform::SecretTimeout,
                  const TPasswordPlace& Place = TPasswordPlace());

// The removal of the password of an account that is gone, in the same two
// steps as a save: the constructor adds the deletion of the place's keys
// ("Password", "Protected Password", "Password Store") to Writes, touching
// no store; once the caller has applied them, Finish deletes the keyring
// entry. A removal whose Apply raises is not finished: the keyring keeps
// the entry, which the file that still holds the account still names. (A
// sealed value is useless without the file's key, but it is the password:
// it goes with the account's section, never later.)
class TPasswordRemoval {
public:
    // With the settings file (ini, kept for Finish) whose "Keep Password"
    // is File, Finish deletes the entry only where that needs no prompt.
    TPasswordRemoval(const TPasswordPlace& Place, TIniWrites& Writes,
                     std::chrono::milliseconds keyringTimeout = platform::SecretTimeout,
                     const TIniFile* ini = nullptr);
    // Raises nothing. The entry of a keyring that does not answer in time
    // stays, unread: no file names it any more, and a later account saved
    // at that place overwrites it or deletes it (TPasswordSave::Finish).
    void Finish();

private:
    TPasswordPlace FPlace;
    std::chrono::steady_clock::time_point FDeadline;
    const TIniFile* FIni = nullptr;
};
