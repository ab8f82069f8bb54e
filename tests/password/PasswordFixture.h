#pragma once
// What the password tests share: each test runs with a settings folder of
// its own in a fresh temporary folder (XDG_CONFIG_HOME, not made yet, so a
// save has to make it) and a watchdog, since every secret-store call runs
// an event loop.

#include "QtPrinters.h"
#include "IniFile.h"
#include "PasswordStore.h"
#include "SecretStore.h"
#include "TestFiles.h"
#include "Watchdog.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

#include <sys/types.h>


namespace platform {
inline void PrintTo(SecretStatus status, std::ostream* os)
{
    *os << (status == SecretStatus::Ok         ? "Ok"
            : status == SecretStatus::NotFound ? "NotFound"
            : status == SecretStatus::NoAnswer ? "NoAnswer"
                                               : "Unavailable");
}
} // namespace platform

class SettingsFolderTest : public testing::Test {
public:
    void SetUp() override;

    QString folder() const;  // $XDG_CONFIG_HOME
    QString iniPath() const; // Vantrel.ini in it
    QString keyPath() const; // Vantrel.key beside it

    // A "Protected Password" value sealed under the key in keyPath(),
    // which is made when missing.
    QString sealedForFile(const QString& password) const;

    QTemporaryDir FTemp;
    Watchdog FWatchdog;
};

// The settings the password cases save for and read with.
inline TPasswordBinding TestBinding()
{
    return TPasswordBinding{QStringLiteral("pop.example.test"), 0, secNone, QStringLiteral("alice")};
}

// The same mailbox for a refresh token: an issuer and a client id with
// characters a record line has to encode.
inline TPasswordBinding TokenBinding()
{
    TPasswordBinding binding = TestBinding();
    binding.Kind = TSecretKind::RefreshToken;
    binding.Issuer = QStringLiteral("https://as.example.test/tenant 1");
    binding.ClientId = QStringLiteral("client%41\nsecond line");
    return binding;
}

// The record a save stores for TestBinding(): the password's record as it
// has always been.
inline QString PasswordRecordOf(const QString& password)
{
    return QStringLiteral("\x01Vantrel password record 2\npop.example.test\n0\n0\nalice\n0\n") + password;
}

// The password a read finds for TestBinding(), or empty.
inline QString passwordIn(TIniFile& ini, std::chrono::milliseconds keyringTimeout = platform::SecretTimeout)
{
    const TStoredPassword stored = ReadPassword(ini, TestBinding(), keyringTimeout);
    return stored.State == TStoredPassword::Stored ? stored.Password : QString();
}

// The contents of every regular file under root, one after another.
QByteArray bytesUnder(const QString& root);
