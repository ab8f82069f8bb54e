/*
 * Walks this process's descriptors in /proc and reads the keepalive options of the first IPv4
 * socket whose remote port matches.
 */
#include "SocketOptions.h"

#include <QDir>
#include <QString>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <utility>

std::vector<int> KeepAliveOfSocketTo(std::uint16_t port)
{
    // Socket entries link to "socket:[inode]", which is no real path; QDir lists such dangling
    // links only with System.
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System);
    for (const QString& name : fds) {
        const int fd = name.toInt();
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.ss_family != AF_INET)
            continue;
        // This is the remote port, so a server's accepted end in this same process is passed over.
        if (ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port) != port)
            continue;
        const std::pair<int, int> options[] = {
            {SOL_SOCKET, SO_KEEPALIVE}, {IPPROTO_TCP, TCP_KEEPIDLE}, {IPPROTO_TCP, TCP_KEEPINTVL}, {IPPROTO_TCP, TCP_KEEPCNT}};
        std::vector<int> values;
        for (const auto& [level, option] : options) {
            // Stays -1 in the result when the option cannot be read.
            int value = -1;
            socklen_t size = sizeof value;
            ::getsockopt(fd, level, option, &value, &size);
            values.push_back(value);
        }
        return values;
    }
    return {};
}
