/*
 * Turns host and service names into answers handed to a callback on the event loop, never from
 * inside the lookup call itself. Host lookups go to Qt and can be aborted by the caller's id;
 * service lookups read the system's services database at once and only their answer is delayed.
 * One owned resolver serves the whole process, made on first use unless another was installed.
 */
#include "Resolver.h"

#include "Winsock.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QTimer>

#include <netdb.h>

#include <map>
#include <memory>

namespace platform {
namespace {

int hostErrorNumber(QHostInfo::HostInfoError error)
{
    switch (error) {
    case QHostInfo::NoError:
        return 0;
    case QHostInfo::HostNotFound:
        return WSAHOST_NOT_FOUND;
    default:
        return WSANO_RECOVERY;
    }
}

class SystemResolver final : public Resolver {
public:
    SystemResolver() : FContext(std::make_unique<QObject>()) {}

    void LookupHost(std::uint32_t id, const QString& name, HostDone done) override
    {
        // The lookup runs on Qt's resolver threads; the answer comes back as
        // a queued call on this thread. FContext going away drops it.
        int qtId = QHostInfo::lookupHost(name, FContext.get(), [this, id, done](const QHostInfo& info) {
            // Erased before done runs, so a lookup that done starts under the same id keeps its
            // new entry.
            FQtIds.erase(id);
            HostAnswer answer;
            answer.Error = hostErrorNumber(info.error());
            answer.Name = info.hostName();
            for (const QHostAddress& a : info.addresses()) {
                bool ok = false;
                quint32 v4 = a.toIPv4Address(&ok);
                if (ok && a.protocol() == QAbstractSocket::IPv4Protocol)
                    answer.Addresses.push_back(htonl32(v4));
            }
            done(answer);
        });
        FQtIds[id] = qtId;
    }

    void LookupService(std::uint32_t, const QString& name, const QString& proto, ServiceDone done) override
    {
        ServiceAnswer answer;
        QByteArray n = name.toUtf8();
        QByteArray p = proto.toUtf8();
        struct servent entry {};
        struct servent* result = nullptr;
        char buf[1024];
        // An unknown service can return 0 with a null result, so both are tested.
        if (getservbyname_r(n.constData(), p.constData(), &entry, buf, sizeof buf, &result) == 0 && result)
            answer.Port = ntohs(static_cast<std::uint16_t>(result->s_port));
        else
            answer.Error = WSANO_DATA;
        QTimer::singleShot(0, FContext.get(), [done, answer] { done(answer); });
    }

    void Abort(std::uint32_t id) override
    {
        auto it = FQtIds.find(id);
        if (it == FQtIds.end())
            return;
        QHostInfo::abortHostLookup(it->second);
        FQtIds.erase(it);
    }

private:
    static std::uint32_t htonl32(std::uint32_t v)
    {
        return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
    }

    std::unique_ptr<QObject> FContext;
    // Caller's id to Qt's id, held until the answer arrives or Abort removes it.
    std::map<std::uint32_t, int> FQtIds;
};

std::unique_ptr<Resolver>& installed()
{
    static std::unique_ptr<Resolver> r;
    return r;
}

} // namespace

std::unique_ptr<Resolver> MakeSystemResolver()
{
    return std::make_unique<SystemResolver>();
}

Resolver& CurrentResolver()
{
    std::unique_ptr<Resolver>& r = installed();
    if (!r)
        r = MakeSystemResolver();
    return *r;
}

// Passing null makes the next CurrentResolver call build a system resolver. References obtained
// earlier stay valid only while the returned pointer is kept.
std::unique_ptr<Resolver> InstallResolver(std::unique_ptr<Resolver> backend)
{
    std::unique_ptr<Resolver> old = std::move(installed());
    installed() = std::move(backend);
    return old;
}

} // namespace platform
