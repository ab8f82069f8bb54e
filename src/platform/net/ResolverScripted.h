#pragma once
// The scripted resolver backend: answers, errors or silence chosen per name,
// so that tests never ask the machine's resolver anything. Answers arrive as
// the system backend's do: a host's as a queued call, a service's at once;
// held answers wait until the test releases them, for late-answer cases.

#include "Resolver.h"

#include <QObject>

#include <map>
#include <memory>

namespace platform {

class ScriptedResolver final : public Resolver {
public:
    ScriptedResolver();
    ~ScriptedResolver() override;

    // Numeric addresses, IPv4 or IPv6 ("127.0.0.1", "::1"), first one
    // first. An empty list is a name with no address.
    void SetHost(const QString& name, std::vector<QString> dotted);
    void SetHostError(const QString& name, int error);
    void SetHostSilent(const QString& name);
    void SetService(const QString& name, std::uint16_t port);
    void SetServiceError(const QString& name, int error);
    void SetServiceSilent(const QString& name);

    // While held, answers are kept until ReleaseHeld().
    void Hold(bool hold) { FHold = hold; }
    void ReleaseHeld();

    int HostLookups() const { return FHostLookups; }
    int ServiceLookups() const { return FServiceLookups; }
    int Aborts() const { return FAborts; }

    void LookupHost(std::uint32_t id, const QString& name, HostDone done) override;
    void LookupService(std::uint32_t id, const QString& name, const QString& proto, ServiceDone done) override;
    void Abort(std::uint32_t id) override;

private:
    struct HostEntry {
        bool silent = false;
        HostAnswer answer;
    };
    struct ServiceEntry {
        bool silent = false;
        ServiceAnswer answer;
    };

    void Deliver(std::function<void()> call);

    std::unique_ptr<QObject> FContext;
    std::map<QString, HostEntry> FHosts;
    std::map<QString, ServiceEntry> FServices;
    std::vector<std::function<void()>> FHeld;
    bool FHold = false;
    int FHostLookups = 0;
    int FServiceLookups = 0;
    int FAborts = 0;
};

} // namespace platform
