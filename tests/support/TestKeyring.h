#pragma once
// The keyring of a test's own: with-keyring.sh starts a GNOME Keyring on a
// private session bus and names its daemon in VANTREL_TEST_KEYRING_PID.
// Tests that delete entries or stop the daemon make sure that the Secret
// Service they talk to is that one, never the user's own.

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QString>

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
