/*
 * Set calls fill two tables by name, and each lookup copies its entry out, so changing the script
 * later leaves answers already under way as they were. Host answers go through Deliver, while
 * service answers call back directly unless held. Both kinds share one held list, which keeps them
 * in request order.
 */
#include "ResolverScripted.h"

#include "Winsock.h"

#include <QTimer>

namespace platform {

ScriptedResolver::ScriptedResolver() : FContext(std::make_unique<QObject>()) {}

ScriptedResolver::~ScriptedResolver() = default;

// Replaces the name's whole entry, so an earlier error or silence is gone. Keys are lower-cased
// here and in LookupHost: "Example" and "EXAMPLE" share one entry.
void ScriptedResolver::SetHost(const QString& name, std::vector<QString> dotted)
{
    HostEntry e;
    e.answer.Name = name;
    for (const QString& d : dotted) {
        const QByteArray text = d.toLatin1();
        SOCKADDR_INET a;
        if (inet_pton(AF_INET6, text.constData(), a.Ipv6.sin6_addr) == 1) {
            a.Ipv6.sin6_family = AF_INET6;
        } else {
            a.Ipv4 = SOCKADDR_IN{};
            a.Ipv4.sin_family = AF_INET;
            a.Ipv4.sin_addr = inet_addr(text.constData());
        }
        e.answer.Addresses.push_back(a);
    }
    FHosts[name.toLower()] = e;
}

void ScriptedResolver::SetHostError(const QString& name, int error)
{
    HostEntry e;
    e.answer.Error = error;
    FHosts[name.toLower()] = e;
}

void ScriptedResolver::SetHostSilent(const QString& name)
{
    HostEntry e;
    e.silent = true;
    FHosts[name.toLower()] = e;
}

void ScriptedResolver::SetService(const QString& name, std::uint16_t port)
{
    ServiceEntry e;
    e.answer.Port = port;
    FServices[name] = e;
}

void ScriptedResolver::SetServiceError(const QString& name, int error)
{
    ServiceEntry e;
    e.answer.Error = error;
    FServices[name] = e;
}

void ScriptedResolver::SetServiceSilent(const QString& name)
{
    ServiceEntry e;
    e.silent = true;
    FServices[name] = e;
}

// Leaves FHold as it is: lookups made afterwards are still held until Hold(false).
void ScriptedResolver::ReleaseHeld()
{
    std::vector<std::function<void()>> held;
    held.swap(FHeld);
    for (auto& call : held)
        QTimer::singleShot(0, FContext.get(), call);
}

void ScriptedResolver::LookupHost(std::uint32_t, const QString& name, HostDone done)
{
    ++FHostLookups;
    auto it = FHosts.find(name.toLower());
    HostEntry e;
    if (it != FHosts.end())
        e = it->second;
    else
        e.answer.Error = WSAHOST_NOT_FOUND;
    // A silent name still counts as a lookup, but done is never called.
    if (e.silent)
        return;
    HostAnswer answer = e.answer;
    Deliver([done, answer] { done(answer); });
}

// The protocol is ignored, and names match case-sensitively, unlike hosts.
void ScriptedResolver::LookupService(std::uint32_t, const QString& name, const QString&, ServiceDone done)
{
    ++FServiceLookups;
    auto it = FServices.find(name);
    ServiceEntry e;
    if (it != FServices.end())
        e = it->second;
    else
        e.answer.Error = WSANO_DATA;
    if (e.silent)
        return;
    ServiceAnswer answer = e.answer;
    // At once, as the system backend answers from the services database;
    // held until released while holding.
    if (FHold)
        FHeld.push_back([done, answer] { done(answer); });
    else
        done(answer);
}

// Only counts: a held or queued answer still arrives after it.
void ScriptedResolver::Abort(std::uint32_t)
{
    ++FAborts;
}

// FContext owns the timer call, so destroying the resolver drops answers still queued.
void ScriptedResolver::Deliver(std::function<void()> call)
{
    if (FHold)
        FHeld.push_back(std::move(call));
    else
        QTimer::singleShot(0, FContext.get(), std::move(call));
}

} // namespace platform
