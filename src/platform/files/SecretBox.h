#pragma once
// SecretBox: seals a short text with AES-256-GCM under a key kept in a file
// of its own, for a secret that has to be stored in a settings file when no
// secret store answers. The sealed text is the base64 of nonce (12 random
// bytes), ciphertext and tag (16 bytes), so any change to it, or a
// different key, makes Open fail instead of giving a wrong text.
//
// What this protects against: the settings file alone being read or sent
// to someone. It does not protect against anyone who can read both files,
// that is, anyone with the user's own access.
//
// The key file holds exactly 32 random bytes and may be accessed by its
// owner only (mode 0600, like a private key): a file of any other size, or
// with any group or other permission bit, is not used, since its key may be
// known or chosen by someone else, and LoadOrCreate replaces it with a new
// key. What was sealed under the old key then no longer opens.

#include <QString>

#include <array>
#include <optional>

namespace platform {

class SecretBox {
public:
    static constexpr int KeySize = 32;
    using Key = std::array<unsigned char, KeySize>;

    explicit SecretBox(const Key& key);
    SecretBox(const SecretBox&) = default;
    SecretBox& operator=(const SecretBox&) = default;
    ~SecretBox(); // wipes the key

    // "Vantrel.key" in the folder of the file at settingsPath.
    static QString KeyPathBeside(const QString& settingsPath);
    // The key in the file, or nothing when it is missing or not usable.
    static std::optional<SecretBox> Load(const QString& keyPath);
    // The key in the file; when there is none or it is not usable, a new
    // one, made with mode 0600 and put in place whole (a missing folder is
    // made with mode 0700). Nothing when no key can be made.
    static std::optional<SecretBox> LoadOrCreate(const QString& keyPath);

    // Nothing only when the random source or the cipher fails.
    std::optional<QString> Seal(const QString& text) const;
    // Nothing when sealed is not base64 of a box made under this key, or
    // was changed.
    std::optional<QString> Open(const QString& sealed) const;

private:
    Key FKey;
};

} // namespace platform
