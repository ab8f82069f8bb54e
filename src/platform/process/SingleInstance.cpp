#include "SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaObject>
#include <QThread>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {
namespace {

const QString ObjectPath = QStringLiteral("/org/vantrel/Vantrel");
const QByteArray Request = "Configure\n";
const QByteArray Answer = "OK\n";
// How long a later start waits for the first to take its request. The
// first answers from its event loop, which a check never blocks for long.
constexpr int AnswerWait = 25000; // milliseconds

} // namespace

const QString SingleInstance::BusName = QStringLiteral("org.vantrel.Vantrel");

SingleInstance::SingleInstance() = default;

SingleInstance::~SingleInstance()
{
    if (FServer)
        FServer->close();
    if (FLockFd >= 0)
        ::close(FLockFd);
}

bool SingleInstance::Claim()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return ClaimLock();
    FOnBus = true;
    // The object is there before the name, so that a start that finds the
    // name finds the object too.
    bus.registerObject(ObjectPath, this, QDBusConnection::ExportScriptableSlots);
    const auto reply = bus.interface()->registerService(BusName, QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered)
        return true;
    bus.unregisterObject(ObjectPath);
    return false;
}

bool SingleInstance::ClaimLock()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QDir(runtime).exists())
        return true;
    const QByteArray lock = QFile::encodeName(runtime + QStringLiteral("/vantrel.lock"));
    FSocketPath = runtime + QStringLiteral("/vantrel.socket");
    FLockFd = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (FLockFd < 0)
        return true;
    if (::flock(FLockFd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(FLockFd);
        FLockFd = -1;
        return !held;
    }
    // A socket file that a killed program left behind goes; the lock says
    // that nobody listens on it.
    QLocalServer::removeServer(FSocketPath);
    // $XDG_RUNTIME_DIR is the user's alone (mode 0700), and so is what is
    // in it.
    FServer = new QLocalServer(this);
    if (!FServer->listen(FSocketPath))
        return true;
    connect(FServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = FServer->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QLocalSocket::readyRead, client, [this, client] {
                if (!client->canReadLine())
                    return;
                if (client->readLine(64) == Request) {
                    client->write(Answer);
                    client->flush();
                    Queue();
                }
                client->disconnectFromServer();
            });
        }
    });
    return true;
}

bool SingleInstance::AskFirstToConfigure()
{
    if (FOnBus) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(BusName, ObjectPath, BusName, QStringLiteral("Configure"));
        return QDBusConnection::sessionBus().call(call, QDBus::Block, AnswerWait).type() == QDBusMessage::ReplyMessage;
    }
    // The first holds the lock from before it listens: a start that comes
    // in between tries again for a few seconds.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(FSocketPath);
        if (socket.waitForConnected(1000)) {
            socket.write(Request);
            if (!socket.waitForBytesWritten(AnswerWait))
                return false;
            while (!socket.canReadLine()) {
                if (!socket.waitForReadyRead(AnswerWait))
                    return false;
            }
            return socket.readLine(64) == Answer;
        }
        QThread::msleep(100);
    }
    return false;
}

void SingleInstance::Configure()
{
    Queue();
}

void SingleInstance::Queue()
{
    // The dialog runs a modal loop of its own: it comes after the request's
    // answer has gone, from the event loop.
    QMetaObject::invokeMethod(
        this, [this] { if (OnConfigure) OnConfigure(); }, Qt::QueuedConnection);
}

} // namespace platform
