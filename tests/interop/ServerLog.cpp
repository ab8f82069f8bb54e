/*
 * Brackets a stretch of the server's log between two unique marks and hands back the lines in
 * between. The constructor sets up the inotify watch, writes the start mark and waits until the
 * log holds it; Lines() writes a second mark and collects what stands between the two. WaitFor()
 * rereads the log from its beginning after each wake-up, so it keeps no position between calls.
 */
#include "ServerLog.h"

#include <QCoreApplication>
#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

ServerLog::ServerLog()
    : FLog(qEnvironmentVariable("VANTREL_INTEROP_LOG")), FSocket(qEnvironmentVariable("VANTREL_INTEROP_LOG_SOCKET"))
{
    FNotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (FNotify >= 0)
        ::inotify_add_watch(FNotify, QFile::encodeName(FLog).constData(), IN_MODIFY);
    // The watch has to exist before the mark is written, or the change that the mark makes could
    // go unnoticed.
    FStart = Mark();
    WaitFor(FStart, nullptr, std::string());
}

ServerLog::~ServerLog()
{
    if (FNotify >= 0)
        ::close(FNotify);
}

std::string ServerLog::Mark()
{
    static int instances = 0;
    // The middle number counts calls in the whole process, the last one those of this object: in
    // process 812 a first object gives 812.1.1 and 812.2.2, a second one then starts at 812.3.1.
    const std::string mark = "vantrel-test: mark " + std::to_string(::getpid()) + "." + std::to_string(++instances) +
                             "." + std::to_string(++FSerial);
    if (!FSocket.isEmpty()) {
        // As syslog(3) sends it: one datagram, a priority in front (mail.info).
        const std::string datagram = "<22>" + mark;
        const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(FSocket);
        // Copying at most one byte less than sun_path holds keeps the final zero of the zeroed
        // address.
        std::memcpy(address.sun_path, path.constData(),
                    std::min<std::size_t>(static_cast<std::size_t>(path.size()), sizeof address.sun_path - 1));
        ::sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::close(s);
    } else {
        // As the servers' programs write theirs: appended, in one write.
        const int fd = ::open(QFile::encodeName(FLog).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        const std::string line = mark + "\n";
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
            ::close(fd);
        }
    }
    return mark;
}

bool ServerLog::WaitFor(const std::string& mark, std::vector<std::string>* between, const std::string& after)
{
    const auto deadline = std::chrono::steady_clock::now() + Limit;
    for (;;) {
        QFile file(FLog);
        if (file.open(QIODevice::ReadOnly)) {
            std::vector<std::string> lines;
            bool started = after.empty();
            for (const QByteArray& raw : file.readAll().split('\n')) {
                const std::string line = raw.toStdString();
                if (line == mark) {
                    if (between)
                        *between = std::move(lines);
                    return true;
                }
                if (started)
                    lines.push_back(line);
                else if (line == after)
                    started = true;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Without inotify the log is read just once, and the answer rests on that.
        if (FNotify < 0 || left.count() <= 0)
            return false;
        pollfd p{FNotify, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[4096];
        // Empties the non-blocking queue before the next reading. A change made after the last
        // reading is still queued at poll, which then returns at once.
        while (::read(FNotify, buffer, sizeof buffer) > 0) {
        }
    }
}

std::vector<std::string> ServerLog::Lines()
{
    std::vector<std::string> lines;
    FComplete = WaitFor(Mark(), &lines, FStart);
    return lines;
}

int ServerLog::Count(const std::vector<std::string>& lines, const std::vector<std::string>& needles)
{
    int n = 0;
    for (const std::string& line : lines) {
        bool all = true;
        for (const std::string& needle : needles)
            all = all && line.find(needle) != std::string::npos;
        n += all ? 1 : 0;
    }
    return n;
}
