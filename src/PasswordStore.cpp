#include "PasswordStore.h"

#include "Exception.h"
#include "PrivateProfile.h"
#include "SecretBox.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

const QString KeyringService = QStringLiteral("Vantrel");
const QString ProtectedIdent = QStringLiteral("Protected Password");
const QString ClearIdent = QStringLiteral("Password");
const QString StoreIdent = QStringLiteral("Password Store");
const QString StoreKeyring = QStringLiteral("Keyring");
const QString StoreFile = QStringLiteral("File");
const QString StoreNone = QStringLiteral("None");
const QString KeepIdent = QStringLiteral("Keep Password");
const QString KeepSection = QStringLiteral("Setup");

// The record: a first line that no bare password of a real user starts
// with, then server, port, security, user name, protocol (from version 2),
// kind, issuer and client id (version 3 only) and the secret, one line
// each, percent-encoded (so no field can hold a line break of the record).
// Version 3 is written for a refresh token alone: a password's record stays
// version 2, byte for byte, so that an older program still reads it. Any
// text that starts as the first line does is a record, of whatever version.
const QByteArray RecordPrefix = QByteArrayLiteral("\x01Vantrel password record ");
const QByteArray RecordHead1 = RecordPrefix + '1';
const QByteArray RecordHead2 = RecordPrefix + '2';
const QByteArray RecordHead3 = RecordPrefix + '3';

QString encodeRecord(const QString& password, const TPasswordBinding& binding)
{
    const bool token = binding.Kind == TSecretKind::RefreshToken;
    QList<QByteArray> fields{binding.Server.toUtf8(), QByteArray::number(binding.Port),
                             QByteArray::number(int(binding.Security)), binding.UserName.toUtf8(),
                             QByteArray::number(int(binding.Protocol))};
    if (token)
        fields << QByteArray::number(int(binding.Kind)) << binding.Issuer.toUtf8() << binding.ClientId.toUtf8();
    fields << password.toUtf8();
    QByteArray record = token ? RecordHead3 : RecordHead2;
    for (const QByteArray& field : fields)
        record += '\n' + QUrl::toPercentEncoding(QString::fromUtf8(field));
    return QString::fromUtf8(record);
}

// The password and its binding, or nothing when text is not a record (a
// bare password from before the record). A record that does not decode
// gives no password, bound to nothing. One of version 1 holds no protocol:
// it is bound to one as PasswordStore.h says, from the protocol of current
// (the file's settings) where it names a port of its own. Versions 1 and 2
// hold a password.
std::optional<TStoredPassword> decodeRecord(const QString& text, const TPasswordBinding& current)
{
    const QByteArray bytes = text.toUtf8();
    if (!bytes.startsWith(RecordPrefix))
        return std::nullopt;
    TStoredPassword stored;
    stored.State = TStoredPassword::Stored;
    stored.Binding.Nothing = true;
    const QList<QByteArray> fields = bytes.split('\n');
    const bool first = fields[0] == RecordHead1 && fields.size() == 6;
    const bool second = fields[0] == RecordHead2 && fields.size() == 7;
    const bool third = fields[0] == RecordHead3 && fields.size() == 10;
    if (!first && !second && !third)
        return stored;
    auto field = [&fields](qsizetype i) { return QUrl::fromPercentEncoding(fields[i]); };
    bool portOk = false;
    bool securityOk = false;
    bool protocolOk = first;
    bool kindOk = !third;
    const uint port = field(2).toUInt(&portOk);
    const int security = field(3).toInt(&securityOk);
    const int protocol = first ? 0 : field(5).toInt(&protocolOk);
    const int kind = third ? field(6).toInt(&kindOk) : int(TSecretKind::Password);
    if (!portOk || port > 65535 || !securityOk || security < secNone || security > secTls || !protocolOk
        || protocol < int(TPasswordProtocol::Pop3) || protocol > int(TPasswordProtocol::Imap) || !kindOk
        || kind < int(TSecretKind::Password) || kind > int(TSecretKind::RefreshToken))
        return stored;
    stored.Binding.Server = field(1);
    stored.Binding.Port = static_cast<std::uint16_t>(port);
    stored.Binding.Security = static_cast<TSecurity>(security);
    stored.Binding.UserName = field(4);
    if (first)
        stored.Binding.Protocol = port != 0 ? current.Protocol : TPasswordProtocol::Pop3;
    else
        stored.Binding.Protocol = static_cast<TPasswordProtocol>(protocol);
    stored.Binding.Kind = static_cast<TSecretKind>(kind);
    if (third) {
        stored.Binding.Issuer = field(7);
        stored.Binding.ClientId = field(8);
    }
    stored.Binding.Nothing = false;
    stored.Password = field(fields.size() - 1);
    return stored;
}

TStoredPassword unreadable()
{
    TStoredPassword stored;
    stored.State = TStoredPassword::Unreadable;
    return stored;
}

// What a store gave: a record, or a bare password bound to current. The
// flag says that it has to be stored again as a record (a record that does
// not decode never is: it holds no password to store).
TStoredPassword fromStore(const QString& text, const TPasswordBinding& current, bool& bare)
{
    if (std::optional<TStoredPassword> record = decodeRecord(text, current)) {
        bare = false;
        return *record;
    }
    bare = true;
    TStoredPassword stored;
    stored.State = TStoredPassword::Stored;
    stored.Password = text;
    // A bare secret is a password from before the record: a refresh token
    // is only ever stored as one. Read for an account that now signs in
    // with a token, it is still that password, never sent as a token.
    stored.Binding = current;
    stored.Binding.Kind = TSecretKind::Password;
    stored.Binding.Issuer.clear();
    stored.Binding.ClientId.clear();
    return stored;
}

// The sealed text opened; nothing when there is none, unreadable when it
// does not open (another key, a key file that may not be used, a changed
// text).
std::optional<std::optional<QString>> openProtected(const TIniFile& ini, const QString& Section)
{
    // The whole value: the sealed text of a long password is longer than
    // the 1023 characters a string read returns.
    std::optional<QString> sealed = platform::GetPrivateProfileValue(Section, ProtectedIdent, ini.Path());
    if (!sealed)
        return std::nullopt;
    std::optional<platform::SecretBox> box = platform::SecretBox::Load(platform::SecretBox::KeyPathBeside(ini.Path()));
    return std::optional<QString>(box ? box->Open(*sealed) : std::nullopt);
}

std::chrono::milliseconds timeLeft(Clock::time_point deadline)
{
    return std::max(std::chrono::milliseconds::zero(),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

} // namespace

TPasswordKeep ReadPasswordKeep(const TIniFile& ini)
{
    return ini.ReadString(KeepSection, KeepIdent, QString()).compare(StoreFile, Qt::CaseInsensitive) == 0
               ? TPasswordKeep::File
               : TPasswordKeep::Keyring;
}

void WritePasswordKeep(TIniWrites& Writes, TPasswordKeep Keep)
{
    Writes.WriteString(KeepSection, KeepIdent, Keep == TPasswordKeep::File ? StoreFile : StoreKeyring);
}

bool BindingAllows(const TPasswordBinding& Saved, const TPasswordBinding& Now)
{
    // A refresh token goes to the one authorization server and client it
    // was issued to (RFC 6749 section 6 binds it to the client), and the
    // issuer identifier is compared as it stands (RFC 8414 section 3.3).
    const bool kindAllows = Saved.Kind == Now.Kind
        && (Saved.Kind != TSecretKind::RefreshToken || (Saved.Issuer == Now.Issuer && Saved.ClientId == Now.ClientId));
    return !Saved.Nothing && kindAllows && Saved.Protocol == Now.Protocol
        && Saved.Server.compare(Now.Server, Qt::CaseInsensitive) == 0 && Saved.Port == Now.Port
        && Saved.UserName == Now.UserName && Now.Security >= Saved.Security;
}

TStoredPassword ReadPassword(TIniFile& ini, const TPasswordBinding& Current, std::chrono::milliseconds keyringTimeout,
                             const TPasswordPlace& Place, bool MayPrompt)
{
    const QString& Section = Place.Section;
    // One wait of keyringTimeout for the read and the store that may follow.
    const Clock::time_point deadline = Clock::now() + keyringTimeout;
    const QString store = ini.ReadString(Section, StoreIdent, QString());
    const bool known = store.compare(StoreKeyring, Qt::CaseInsensitive) == 0
        || store.compare(StoreFile, Qt::CaseInsensitive) == 0 || store.compare(StoreNone, Qt::CaseInsensitive) == 0;
    if (store.compare(StoreNone, Qt::CaseInsensitive) == 0)
        return TStoredPassword{};

    bool bare = false;
    std::optional<TStoredPassword> found;
    platform::SecretStatus keyring = platform::SecretStatus::NotFound;
    const bool named = store.compare(StoreKeyring, Qt::CaseInsensitive) == 0;
    // Passwords kept in the file: the keyring is not asked, not even for
    // one that a hand edit says it holds.
    if (named && ReadPasswordKeep(ini) == TPasswordKeep::File)
        return unreadable();
    if ((!known && ReadPasswordKeep(ini) == TPasswordKeep::Keyring) || named) {
        QString secret;
        keyring = MayPrompt ? platform::ReadSecret(KeyringService, Place.KeyringKey, secret, keyringTimeout)
                            : platform::ReadSecretWithoutPrompt(KeyringService, Place.KeyringKey, secret,
                                                                keyringTimeout);
        if (keyring == platform::SecretStatus::Ok)
            found = fromStore(secret, Current, bare);
        else if (known)
            // Saved there: "not found" may be a dismissed unlock prompt.
            return unreadable();
    }
    if (!found) {
        std::optional<std::optional<QString>> opened = openProtected(ini, Section);
        if (opened && !*opened)
            return unreadable();
        if (opened)
            found = fromStore(**opened, Current, bare);
        else if (known)
            // The sealed copy was removed by hand: nothing is stored.
            return TStoredPassword{};
    }
    if (!found) {
        const QString clear = ini.ReadString(Section, ClearIdent, QString());
        if (!clear.isEmpty())
            found = fromStore(clear, Current, bare);
    }
    if (!found)
        // An older file: a keyring that did not answer in time may hold it.
        // One that is not there at all, or answered, holds none.
        return keyring == platform::SecretStatus::NoAnswer ? unreadable() : TStoredPassword{};

    if ((bare || !known) && !found->Binding.Nothing) {
        // Bound from now on to the settings it was found with.
        try {
            SavePassword(ini, found->Password, found->Binding, timeLeft(deadline), Place);
        } catch (const Exception&) {
        }
    }
    return *found;
}

TPasswordSave::TPasswordSave(TIniFile& ini, const QString& Password, const TPasswordBinding& Binding,
                             TIniWrites& Writes, std::chrono::milliseconds keyringTimeout,
                             const TPasswordPlace& Place)
    : FIni(ini), FPlace(Place), FDeadline(Clock::now() + keyringTimeout)
{
    const QString& Section = FPlace.Section;
    const QString store = ini.ReadString(Section, StoreIdent, QString());
    FKeyringCopy = store.compare(StoreFile, Qt::CaseInsensitive) != 0 && store.compare(StoreNone, Qt::CaseInsensitive) != 0;
    Writes.DeleteKey(Section, ClearIdent);
    if (Password.isEmpty()) {
        Writes.DeleteKey(Section, ProtectedIdent);
        Writes.WriteString(Section, StoreIdent, StoreNone);
        return;
    }
    // The file's replacement is a whole save by itself: the record sealed
    // into it, and the file naming itself as the store. The keyring is
    // written only once that replacement has been made (Finish).
    FRecord = encodeRecord(Password, Binding);
    std::optional<platform::SecretBox> box =
        platform::SecretBox::LoadOrCreate(platform::SecretBox::KeyPathBeside(ini.Path()));
    std::optional<QString> sealed = box ? box->Seal(FRecord) : std::nullopt;
    if (!sealed)
        throw Exception(QCoreApplication::translate("TIniFile", "Unable to write to %1").arg(ini.FileName()));
    Writes.WriteString(Section, ProtectedIdent, *sealed);
    Writes.WriteString(Section, StoreIdent, StoreFile);
}

void TPasswordSave::Finish()
{
    // Read from the file as just replaced: the Setup dialog's choice, or a
    // dismissal that an earlier account's save of the same OK remembered.
    if (ReadPasswordKeep(FIni) == TPasswordKeep::File) {
        // The file holds the password, or none is stored; the keyring is
        // not asked to prompt, and a copy it holds locked stays unread.
        if (FKeyringCopy)
            platform::DeleteSecretWithoutPrompt(KeyringService, FPlace.KeyringKey, timeLeft(FDeadline));
        return;
    }
    const platform::SecretStatus written =
        FRecord.isEmpty() ? platform::SecretStatus::NotFound
                          : platform::WriteSecret(KeyringService, FPlace.KeyringKey, FRecord, timeLeft(FDeadline));
    if (written == platform::SecretStatus::Refused) {
        // The user dismissed the keyring's prompt: the save stands in the
        // file, and the keyring is not asked again (not even to delete,
        // whose lookup would prompt once more) until the user chooses it
        // again in the Setup dialog.
        TIniWrites writes;
        WritePasswordKeep(writes, TPasswordKeep::File);
        try {
            FIni.Apply(writes);
        } catch (const Exception&) {
            // Dropped on purpose: the save stands in the file; the next
            // save asks the keyring again.
        }
        return;
    }
    if (written == platform::SecretStatus::Ok) {
        // The keyring holds the record: the file names it and loses its
        // sealed copy. Until this replacement the file names itself, and
        // both stores hold the same record.
        TIniWrites writes;
        writes.DeleteKey(FPlace.Section, ProtectedIdent);
        writes.WriteString(FPlace.Section, StoreIdent, StoreKeyring);
        try {
            FIni.Apply(writes);
            return;
        } catch (const Exception&) {
            // Dropped on purpose: the file still holds the sealed record
            // and names itself, so the save stands there; the keyring's
            // copy goes below, as with a keyring that did not take it.
        }
    }
    // The keyring's copy goes: the file holds the password, or none is
    // stored. This is asked even when no time is left: a store that has
    // not answered yet runs its jobs in order once it does, so the delete
    // comes after the write that timed out and the store ends without a
    // copy. Its result is dropped on purpose: the file already holds the
    // password, and says so, so a copy that a store which cannot be
    // reached now keeps is never read again.
    platform::DeleteSecret(KeyringService, FPlace.KeyringKey, timeLeft(FDeadline));
}

void SavePassword(TIniFile& ini, const QString& Password, const TPasswordBinding& Binding,
                  std::chrono::milliseconds keyringTimeout, const TPasswordPlace& Place)
{
    TIniWrites writes;
    TPasswordSave save(ini, Password, Binding, writes, keyringTimeout, Place);
    ini.Apply(writes);
    save.Finish();
}

TPasswordRemoval::TPasswordRemoval(const TPasswordPlace& Place, TIniWrites& Writes,
                                   std::chrono::milliseconds keyringTimeout, const TIniFile* ini)
    : FPlace(Place), FDeadline(Clock::now() + keyringTimeout), FIni(ini)
{
    Writes.DeleteKey(FPlace.Section, ClearIdent);
    Writes.DeleteKey(FPlace.Section, ProtectedIdent);
    Writes.DeleteKey(FPlace.Section, StoreIdent);
}

void TPasswordRemoval::Finish()
{
    // The result is dropped, as in TPasswordSave::Finish: the file no
    // longer names the entry, so a copy left behind is never read.
    if (FIni && ReadPasswordKeep(*FIni) == TPasswordKeep::File)
        platform::DeleteSecretWithoutPrompt(KeyringService, FPlace.KeyringKey, timeLeft(FDeadline));
    else
        platform::DeleteSecret(KeyringService, FPlace.KeyringKey, timeLeft(FDeadline));
}
