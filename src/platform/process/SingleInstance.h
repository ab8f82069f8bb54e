#pragma once
// One program per desktop session: two programs that check and save side by
// side would fight over the settings file and the tray.
//
// The first start claims the session. With a session bus it owns the
// well-known name org.vantrel.Vantrel there; without one it holds a lock
// (flock) on "vantrel.lock" in $XDG_RUNTIME_DIR and listens on the socket
// "vantrel.socket" beside it. A later start finds the first by the same
// means, asks it to open its Setup dialog, and ends. Both the bus name and
// the lock go with the process that holds them, however it ends, so a
// killed program never stops the next start; a socket file it left behind
// is replaced by the next first start. Without a bus and without
// $XDG_RUNTIME_DIR there is nothing to find another program by, and every
// start runs.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;

namespace platform {

class SingleInstance final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vantrel.Vantrel")

public:
    static const QString BusName;

    SingleInstance();
    ~SingleInstance() override;

    // True when this start is the first of the session (or cannot tell);
    // it then answers later starts. False when another program holds it.
    bool Claim();
    // Asks the first program to open its Setup dialog; true once it has
    // taken the request. Only after Claim has answered false.
    bool AskFirstToConfigure();

    // Run from the event loop, after the request has been answered, for
    // every later start's request.
    std::function<void()> OnConfigure;

public Q_SLOTS:
    // The request over the bus.
    Q_SCRIPTABLE void Configure();

private:
    bool ClaimLock();
    void Queue();

    bool FOnBus = false;
    int FLockFd = -1;
    QString FSocketPath;
    QLocalServer* FServer = nullptr;
};

} // namespace platform
