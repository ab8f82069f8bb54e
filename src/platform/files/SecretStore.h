#pragma once
// The desktop's secret store (GNOME Keyring, KeePassXC or another Secret
// Service on D-Bus; KWallet on Plasma), reached through QtKeychain, behind
// three calls that return when the store has answered or the time-out has
// run out.
//
// Waiting: each call runs its QtKeychain job and waits for it in a nested
// QEventLoop. Like every wait of this program, that loop dispatches
// whatever arrives meanwhile (timer ticks, socket notifications, menu
// commands, input), so handlers may run before the call returns, and one
// of them may even make another call here; QtKeychain runs its jobs one
// after another, so that call queues behind this one. A locked keyring is
// unlocked by the store through the desktop's own prompt while we wait.
//
// Time-out: a store that has not answered within the time-out counts as
// absent (NoAnswer). Its job is not cancelled (QtKeychain cannot); it
// stays alive, finishes whenever the store answers, and deletes itself.
// Because jobs run in order, every later call sees its effect, and while
// it waits the later calls wait behind it (and may time out as well).
//
// QtKeychain is told never to fall back on keeping the secret in a clear
// settings file of its own: where no store answers, the caller decides.
// libsecret, which QtKeychain uses, answers through the GLib main context,
// which Qt's event dispatcher runs; with QT_NO_GLIB set no answer arrives
// and every call times out.

#include <QString>

#include <chrono>

namespace platform {

// A locked keyring whose unlock prompt is dismissed, or cannot be shown,
// reads as NotFound: libsecret answers such a lookup as it answers one for
// a missing entry. A delete then says NotFound too, and the entry stays.
enum class SecretStatus {
    Ok,          // done; for a read, value holds the secret
    NotFound,    // the store answered and holds no such entry (see above)
    Unavailable, // no store, no session bus, or an error
    NoAnswer,    // the store did not answer in time (or the program is ending)
    // A store is there and refused: the user dismissed its prompt (the
    // unlock of a locked keyring, the password of a new default keyring
    // where none exists, KWallet's "create wallet"), or the keyring stays
    // locked. libsecret answers a write after a dismissed unlock with
    // "Cannot create an item in a locked collection" (QtKeychain's
    // AccessDenied), and one after a dismissed new keyring with an error
    // naming the collection that was not made (OtherError); QtKeychain has
    // no code of its own for a dismissed prompt.
    Refused,
};

// How long a call waits for the store before it counts as absent.
constexpr std::chrono::milliseconds SecretTimeout = std::chrono::seconds(30);

// value is set only when the result is Ok.
SecretStatus ReadSecret(const QString& service, const QString& key, QString& value,
                        std::chrono::milliseconds timeout = SecretTimeout);
SecretStatus WriteSecret(const QString& service, const QString& key, const QString& value,
                         std::chrono::milliseconds timeout = SecretTimeout);
// A read that never makes the store prompt: a locked entry (in a locked
// keyring) reads as Refused at once, without the unlock prompt that a
// plain read (libsecret's lookup) shows. For the Secret Service; with
// another store (KWallet) it is ReadSecret.
SecretStatus ReadSecretWithoutPrompt(const QString& service, const QString& key, QString& value,
                                     std::chrono::milliseconds timeout = SecretTimeout);
// A delete that never makes the store prompt: what a locked keyring holds
// stays there (libsecret unlocks nothing to delete). Its result says only
// that the store answered.
SecretStatus DeleteSecretWithoutPrompt(const QString& service, const QString& key,
                                       std::chrono::milliseconds timeout = SecretTimeout);
// NotFound when there was nothing to delete.
SecretStatus DeleteSecret(const QString& service, const QString& key,
                          std::chrono::milliseconds timeout = SecretTimeout);

// With ended true (the program is ending): every call waiting now returns
// at once, as one whose time-out ran out (NoAnswer), and every later call
// does so without waiting, until this is called with false. Jobs already
// started run on as after a time-out.
void SetSecretWaitsEnded(bool ended);

} // namespace platform
