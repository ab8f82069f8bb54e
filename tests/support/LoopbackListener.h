#pragma once
// A TCP socket of the test's own that listens on 127.0.0.1 (or ::1) at a
// port the kernel picks, or at the port given.

#include <cstdint>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The listening socket (close-on-exec), or -1, on 127.0.0.1 (AF_INET) or
// on ::1 alone (AF_INET6), at wanted (0: a free port). address and length
// get where it listens, port the same in host order.
inline int ListenOnLoopbackOf(int family, std::uint16_t wanted, int backlog, sockaddr_storage& address,
                              socklen_t& length, std::uint16_t& port)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    address = sockaddr_storage{};
    if (family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&address);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a->sin_port = htons(wanted);
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(wanted);
        length = sizeof *a;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    }
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    if (::bind(fd, generic, length) != 0 || ::listen(fd, backlog) != 0 || ::getsockname(fd, generic, &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return fd;
}

// On 127.0.0.1 at a port the kernel picks.
inline int ListenOnLoopback(int backlog, sockaddr_in& address, std::uint16_t& port)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    const int fd = ListenOnLoopbackOf(AF_INET, 0, backlog, storage, length, port);
    std::memcpy(&address, &storage, sizeof address);
    return fd;
}
