#pragma once
// The test's stand-in of the desktop's online accounts (goa_stand_in.py,
// named by VANTREL_GOA_STAND_IN) on the test's private session bus.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

namespace goa_test {

inline const QString Service = QStringLiteral("org.gnome.OnlineAccounts");
inline const QString Root = QStringLiteral("/org/gnome/OnlineAccounts");

// The stand-in, started by the test and ended by its process id. It owns
// the service's name once it writes "ready".
class StandIn {
public:
    explicit StandIn(const QStringList& arguments = {})
    {
        const QString script = QProcessEnvironment::systemEnvironment().value(QStringLiteral("VANTREL_GOA_STAND_IN"));
        FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Its first line names the interpreter (/usr/bin/python3).
        FProcess.start(script, arguments);
        while (FProcess.state() != QProcess::NotRunning && !FProcess.canReadLine())
            FProcess.waitForReadyRead(-1);
        FReady = FProcess.readLine().trimmed() == "ready";
    }
    ~StandIn() { Stop(); }

    bool Ready() const { return FReady; }

    // How often the stand-in was called with Method. One connection's
    // messages keep their order, so every call the client sent before
    // this one has reached the stand-in by its answer.
    uint Calls(const QString& Method) const
    {
        const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            Service, Root, QStringLiteral("org.vantrel.Test"), QStringLiteral("Calls")) << Method);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        return reply.arguments().value(0).toUInt();
    }

    // A silent stand-in answers the calls it held, and later ones at once.
    void Release() const
    {
        const QDBusMessage reply = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(Service, Root, QStringLiteral("org.vantrel.Test"), QStringLiteral("Release")));
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    // Ends the stand-in: its connection and its name go with it.
    void Stop()
    {
        if (FProcess.state() == QProcess::NotRunning)
            return;
        FProcess.terminate();
        FProcess.waitForFinished(-1);
    }

private:
    QProcess FProcess;
    bool FReady = false;
};

} // namespace goa_test
