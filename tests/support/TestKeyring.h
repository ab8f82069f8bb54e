#pragma once
// The keyring of a test's own: with-keyring.sh starts a GNOME Keyring on a
// private session bus and names its daemon in VANTREL_TEST_KEYRING_PID.
// Tests that delete entries or stop the daemon make sure that the Secret
// Service they talk to is that one, never the user's own.

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QList>
#include <QString>
#include <QVariant>

#include <gtest/gtest.h>

#include <sys/types.h>

// The test runs inside with-keyring.sh.
inline bool InsideTestKeyring()
{
    return !qEnvironmentVariableIsEmpty("VANTREL_TEST_KEYRING_PID");
}

// The Secret Service on the session bus is the test's keyring; daemon gets
// its pid.
inline testing::AssertionResult IsTheTestsKeyring(pid_t& daemon)
{
    QDBusReply<uint> owner =
        QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.freedesktop.secrets"));
    if (!owner.isValid())
        return testing::AssertionFailure() << owner.error().message().toStdString();
    if (owner.value() != qgetenv("VANTREL_TEST_KEYRING_PID").toUInt())
        return testing::AssertionFailure() << "the Secret Service on this bus is not the test's keyring";
    daemon = static_cast<pid_t>(owner.value());
    return testing::AssertionSuccess();
}

// Locks the keyring's default collection, as a screen lock or a log-in
// without the keyring's password leaves it: the next use of an item in it
// asks for an unlock.
inline testing::AssertionResult LockDefaultKeyring()
{
    QDBusInterface secrets(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                           QStringLiteral("org.freedesktop.Secret.Service"));
    QDBusReply<QDBusObjectPath> collection = secrets.call(QStringLiteral("ReadAlias"), QStringLiteral("default"));
    if (!collection.isValid())
        return testing::AssertionFailure() << collection.error().message().toStdString();
    QDBusMessage locked =
        secrets.call(QStringLiteral("Lock"), QVariant::fromValue(QList<QDBusObjectPath>{collection.value()}));
    if (locked.type() == QDBusMessage::ErrorMessage)
        return testing::AssertionFailure() << locked.errorMessage().toStdString();
    return testing::AssertionSuccess();
}
