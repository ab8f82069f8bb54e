#include "PasswordStore.h"

#include "Exception.h"
#include "PrivateProfile.h"
#include "SecretBox.h"

#include <QDeadlineTimer>

#include <optional>

namespace {

const QString KeyringService = QStringLiteral("Vantrel");
const QString KeyringKey = QStringLiteral("Password");
const QString Section = QStringLiteral("Setup");
const QString ProtectedIdent = QStringLiteral("Protected Password");
const QString ClearIdent = QStringLiteral("Password");

std::optional<QString> openProtected(const TIniFile& ini)
{
    // The whole value: the sealed text of a long password is longer than
    // the 1023 characters a string read returns.
    std::optional<QString> sealed = platform::GetPrivateProfileValue(Section, ProtectedIdent, ini.Path());
    if (!sealed)
        return std::nullopt;
    std::optional<platform::SecretBox> box = platform::SecretBox::Load(platform::SecretBox::KeyPathBeside(ini.Path()));
    return box ? box->Open(*sealed) : std::nullopt;
}

} // namespace

QString ReadPassword(TIniFile& ini, std::chrono::milliseconds keyringTimeout)
{
    QString password;
    if (platform::ReadSecret(KeyringService, KeyringKey, password, keyringTimeout) == platform::SecretStatus::Ok)
        return password;
    if (std::optional<QString> opened = openProtected(ini))
        return *opened;
    return ini.ReadString(Section, ClearIdent, QString());
}

void SavePassword(TIniFile& ini, const QString& password, std::chrono::milliseconds keyringTimeout)
{
    // One wait of keyringTimeout for the whole save, not one per call.
    QDeadlineTimer deadline(keyringTimeout);
    auto timeLeft = [&deadline] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
    };

    if (!password.isEmpty()
        && platform::WriteSecret(KeyringService, KeyringKey, password, timeLeft()) == platform::SecretStatus::Ok) {
        ini.DeleteKey(Section, ProtectedIdent);
        ini.DeleteKey(Section, ClearIdent);
        return;
    }

    if (password.isEmpty()) {
        ini.DeleteKey(Section, ProtectedIdent);
    } else {
        std::optional<platform::SecretBox> box =
            platform::SecretBox::LoadOrCreate(platform::SecretBox::KeyPathBeside(ini.Path()));
        std::optional<QString> sealed = box ? box->Seal(password) : std::nullopt;
        if (!sealed)
            throw Exception(QStringLiteral("Unable to write to %1").arg(ini.FileName()));
        ini.WriteString(Section, ProtectedIdent, *sealed);
    }
    ini.DeleteKey(Section, ClearIdent);

    // The keyring's copy goes too. This is asked even when no time is left:
    // a store that has not answered yet runs its jobs in order once it
    // does, so the delete comes after the write that timed out and the
    // store ends without a copy. Its result is dropped on purpose: the file
    // already holds the password.
    // FIXME: a copy in a store that cannot be reached at all now (no
    // session bus, a prompt refused) outlives this save, and once the store
    // answers again it wins the next read over the file's newer value.
    platform::DeleteSecret(KeyringService, KeyringKey, timeLeft());
}
