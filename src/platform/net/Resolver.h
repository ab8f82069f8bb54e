#pragma once
// The backend behind the asynchronous host and service lookups. The system
// backend asks the machine's resolver; tests install the scripted sibling so
// that no test ever asks a DNS server anything.

#include "Winsock.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

struct HostAnswer {
    int Error = 0;                         // a Windows Sockets error number, 0 for success
    QString Name;                          // the official name, when known
    // IPv6 and IPv4 addresses (port 0), in the resolver's order.
    std::vector<SOCKADDR_INET> Addresses;
};

struct ServiceAnswer {
    int Error = 0;
    std::uint16_t Port = 0;  // host order
};

class Resolver {
public:
    virtual ~Resolver() = default;

    using HostDone = std::function<void(const HostAnswer&)>;
    using ServiceDone = std::function<void(const ServiceAnswer&)>;

    // Start a lookup. The backend calls done at most once, on the UI thread:
    // for a host later, never from inside this call; for a service it may
    // be from inside it (the services database is a local file that answers
    // at once), or later. A backend may also never answer.
    virtual void LookupHost(std::uint32_t id, const QString& name, HostDone done) = 0;
    virtual void LookupService(std::uint32_t id, const QString& name, const QString& proto,
                               ServiceDone done) = 0;
    // The request is no longer wanted; its answer may still come and is then
    // dropped by the caller.
    virtual void Abort(std::uint32_t id) = 0;
};

// The backend in use; the system one unless another was installed.
Resolver& CurrentResolver();
// Installs a backend (nullptr goes back to the system one) and returns the
// one it replaces, or nullptr when that was the system backend.
std::unique_ptr<Resolver> InstallResolver(std::unique_ptr<Resolver> backend);

// The system backend: host names through getaddrinfo (off the UI thread),
// services through the local services database.
std::unique_ptr<Resolver> MakeSystemResolver();

} // namespace platform
