#include "ShutdownSignals.h"

#include "Messages.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace platform {
namespace {

int writeEnd = -1;

struct Watch {
    int readEnd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void()> handler;
};

Watch& watch()
{
    static Watch w;
    return w;
}

extern "C" void onShutdownSignal(int)
{
    // Only async-signal-safe calls here.
    const int saved = errno;
    const char byte = 1;
    const ssize_t written = write(writeEnd, &byte, 1);
    (void)written; // a full pipe already holds a request
    errno = saved;
}

void setAction(void (*action)(int))
{
    struct sigaction sa = {};
    sa.sa_handler = action;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

void drain(int fd)
{
    char buffer[64];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
}

} // namespace

void SetShutdownSignalHandler(std::function<void()> handler)
{
    Watch& w = watch();
    if (!handler) {
        if (w.readEnd < 0)
            return;
        setAction(SIG_DFL);
        w.notifier.reset();
        close(w.readEnd);
        close(writeEnd);
        w.readEnd = writeEnd = -1;
        w.handler = nullptr;
        return;
    }
    w.handler = std::move(handler);
    if (w.readEnd >= 0)
        return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    w.readEnd = fds[0];
    writeEnd = fds[1];
    w.notifier = std::make_unique<QSocketNotifier>(w.readEnd, QSocketNotifier::Read);
    QObject::connect(w.notifier.get(), &QSocketNotifier::activated, [] {
        Watch& current = watch();
        drain(current.readEnd);
        if (std::function<void()> h = current.handler)
            GuardedDispatch(h);
    });
    setAction(onShutdownSignal);
}

} // namespace platform
