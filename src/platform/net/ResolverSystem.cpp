#include "Resolver.h"

#include "Winsock.h"

#include <QObject>
#include <QUrl>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {
namespace {

int hostErrorNumber(int error)
{
    switch (error) {
    case 0:
        return 0;
    case EAI_NONAME:
    case EAI_FAIL:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
        return WSAHOST_NOT_FOUND;
    default:
        return WSANO_RECOVERY;
    }
}

// One host lookup, shared by the resolver and the thread that runs
// getaddrinfo. The thread hands the answer to target, a QObject of the UI
// thread, as a queued call; the resolver clears target when the lookup is
// aborted or the resolver goes away, under the lock, so that nothing is
// posted to an object that is gone. A call already posted goes with its
// object.
struct HostLookup {
    std::mutex lock;
    QObject* target = nullptr;
};

// Every address of name, IPv6 and IPv4, in the order getaddrinfo gives them
// (RFC 6724, as the machine's gai.conf sets it).
HostAnswer lookUp(const QString& name)
{
    HostAnswer answer;
    answer.Name = name;
    // An international name is looked up in its ASCII form, as the
    // resolver expects it; a name that has none is not found.
    const QByteArray ascii = QUrl::toAce(name);
    if (name.isEmpty() || ascii.isEmpty()) {
        answer.Error = WSAHOST_NOT_FOUND;
        return answer;
    }
    addrinfo hints{};
    hints.ai_family = PF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    answer.Error = hostErrorNumber(getaddrinfo(ascii.constData(), nullptr, &hints, &list));
    for (const addrinfo* a = list; a; a = a->ai_next) {
        SOCKADDR_INET address;
        if (a->ai_family == PF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            address.Ipv4 = SOCKADDR_IN{};
            address.Ipv4.sin_family = AF_INET;
            address.Ipv4.sin_addr = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
        } else if (a->ai_family == PF_INET6 && a->ai_addrlen >= sizeof(sockaddr_in6)) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
            address.Ipv6.sin6_family = AF_INET6;
            std::memcpy(address.Ipv6.sin6_addr, &in6->sin6_addr, 16);
            address.Ipv6.sin6_scope_id = in6->sin6_scope_id;
        } else {
            continue;
        }
        answer.Addresses.push_back(address);
    }
    if (list)
        freeaddrinfo(list);
    return answer;
}

class SystemResolver final : public Resolver {
public:
    SystemResolver() : FContext(std::make_unique<QObject>()) {}
    ~SystemResolver() override
    {
        for (auto& [id, lookup] : FLookups)
            detach(*lookup);
    }

    void LookupHost(std::uint32_t id, const QString& name, HostDone done) override
    {
        // getaddrinfo blocks, for as long as the machine's resolver takes,
        // so each lookup runs on a thread of its own, which ends with it.
        // The answer comes back as a queued call on this thread.
        auto lookup = std::make_shared<HostLookup>();
        lookup->target = FContext.get();
        FLookups[id] = lookup;
        std::thread([lookup, name, id, done, this] {
            HostAnswer answer = lookUp(name);
            std::lock_guard<std::mutex> held(lookup->lock);
            if (!lookup->target)
                return;
            QMetaObject::invokeMethod(
                lookup->target,
                [this, id, done, answer = std::move(answer)] {
                    FLookups.erase(id);
                    done(answer);
                },
                Qt::QueuedConnection);
        }).detach();
    }

    void LookupService(std::uint32_t, const QString& name, const QString& proto, ServiceDone done) override
    {
        // getservbyname_r reads and parses the services database anew on
        // every call, which cost more than all the rest of a check's own
        // work; its answers are kept for as long as the files it depends on
        // stay the same ones, unchanged.
        const std::array<FileIdentity, 2> database = {IdentityOf("/etc/nsswitch.conf"), IdentityOf("/etc/services")};
        if (database != FServicesDatabase) {
            FServices.clear();
            FServicesDatabase = database;
        }
        const bool keep = database[1].Known;
        const auto key = std::make_pair(name, proto);
        const auto known = keep ? FServices.find(key) : FServices.end();
        ServiceAnswer answer;
        if (known != FServices.end()) {
            answer = known->second;
        } else {
            QByteArray n = name.toUtf8();
            QByteArray p = proto.toUtf8();
            struct servent entry {};
            struct servent* result = nullptr;
            char buf[1024];
            if (getservbyname_r(n.constData(), p.constData(), &entry, buf, sizeof buf, &result) == 0 && result)
                answer.Port = ntohs(static_cast<std::uint16_t>(result->s_port));
            else
                answer.Error = WSANO_DATA;
            if (keep)
                FServices.emplace(key, answer);
        }
        // At once: the caller's answer is a posted message anyway, and a
        // queued call in between would cost one more pass of the event loop
        // on every check.
        done(answer);
    }

    void Abort(std::uint32_t id) override
    {
        auto it = FLookups.find(id);
        if (it == FLookups.end())
            return;
        detach(*it->second);
        FLookups.erase(it);
    }

private:
    // Which file a path names and its state, as far as a change shows:
    // the services database's answers depend on nsswitch.conf (its
    // sources) and /etc/services (the file of its "files" source, from
    // which the "db" source is built too).
    struct FileIdentity {
        bool Known = false;
        dev_t Device = 0;
        ino_t Inode = 0;
        off_t Size = 0;
        timespec Modified{};
        bool operator==(const FileIdentity& o) const
        {
            return Known == o.Known && Device == o.Device && Inode == o.Inode && Size == o.Size &&
                   Modified.tv_sec == o.Modified.tv_sec && Modified.tv_nsec == o.Modified.tv_nsec;
        }
    };

    static FileIdentity IdentityOf(const char* path)
    {
        FileIdentity identity;
        struct stat st {};
        if (::stat(path, &st) != 0)
            return identity;
        identity.Known = true;
        identity.Device = st.st_dev;
        identity.Inode = st.st_ino;
        identity.Size = st.st_size;
        identity.Modified = st.st_mtim;
        return identity;
    }

    static void detach(HostLookup& lookup)
    {
        std::lock_guard<std::mutex> held(lookup.lock);
        lookup.target = nullptr;
    }

    std::unique_ptr<QObject> FContext;
    std::map<std::uint32_t, std::shared_ptr<HostLookup>> FLookups;
    // Answers of the services database by name and protocol, while its
    // files are as FServicesDatabase describes them.
    std::map<std::pair<QString, QString>, ServiceAnswer> FServices;
    std::array<FileIdentity, 2> FServicesDatabase;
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

std::unique_ptr<Resolver> InstallResolver(std::unique_ptr<Resolver> backend)
{
    std::unique_ptr<Resolver> old = std::move(installed());
    installed() = std::move(backend);
    return old;
}

} // namespace platform
