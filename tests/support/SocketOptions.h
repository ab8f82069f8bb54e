#pragma once
// What the kernel holds for this process's own sockets, read from the
// sockets themselves, for tests of options the program sets.

#include <cstdint>
#include <vector>

// The keepalive settings of this process's TCP socket connected to port on
// an IPv4 address: SO_KEEPALIVE, then the idle time, interval and count of
// probes in seconds; empty when no such socket is open.
std::vector<int> KeepAliveOfSocketTo(std::uint16_t port);
