#include "SecretStore.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEventLoop>
#include <QMap>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

namespace platform {

namespace {

// The waits now running, innermost last, and whether the program ends.
std::vector<QEventLoop*> runningWaits;
bool waitsEnded = false;

const QString SecretsName = QStringLiteral("org.freedesktop.secrets");

// A Secret Service or a KWallet daemon owns its name on the session bus.
bool storeOnBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    for (const QString& name : {SecretsName, QStringLiteral("org.kde.kwalletd5"), QStringLiteral("org.kde.kwalletd6")})
        if (bus.interface()->isServiceRegistered(name).value())
            return true;
    return false;
}

// Whether the Secret Service holds the entry locked: its items that match
// QtKeychain's attributes for it ("server" the service, "user" the key),
// asked with SearchItems, which never prompts. Nothing when the service
// does not answer the question (another store, no bus).
std::optional<bool> lockedInSecretService(const QString& service, const QString& key,
                                          std::chrono::milliseconds timeout)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage search = QDBusMessage::createMethodCall(SecretsName, QStringLiteral("/org/freedesktop/secrets"),
                                                         QStringLiteral("org.freedesktop.Secret.Service"),
                                                         QStringLiteral("SearchItems"));
    static const QMetaType registered = qDBusRegisterMetaType<QMap<QString, QString>>();
    Q_UNUSED(registered);
    QMap<QString, QString> attributes;
    attributes.insert(QStringLiteral("server"), service);
    attributes.insert(QStringLiteral("user"), key);
    search << QVariant::fromValue(attributes);
    QDBusPendingCall pending = bus.asyncCall(search, static_cast<int>(std::max<std::int64_t>(timeout.count(), 1)));
    // Waited for in a loop of its own, as the jobs are.
    QEventLoop loop;
    QDBusPendingCallWatcher watcher(pending);
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    if (!pending.isFinished() && !waitsEnded) {
        runningWaits.push_back(&loop);
        loop.exec();
        runningWaits.erase(std::find(runningWaits.begin(), runningWaits.end(), &loop));
    }
    if (!pending.isFinished())
        return std::nullopt;
    QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> reply(pending);
    if (reply.isError())
        return std::nullopt;
    return reply.argumentAt<0>().isEmpty() && !reply.argumentAt<1>().isEmpty();
}

SecretStatus statusOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return SecretStatus::Ok;
    case QKeychain::EntryNotFound:
        return SecretStatus::NotFound;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return SecretStatus::Refused;
    case QKeychain::OtherError:
        // A dismissed new keyring, and equally no store at all on the bus:
        // refused only where a store is there to refuse.
        return storeOnBus() ? SecretStatus::Refused : SecretStatus::Unavailable;
    default:
        // AccessDenied (a locked entry), NoBackendAvailable,
        // OtherError (no bus, no service, a D-Bus error) and the rest.
        return SecretStatus::Unavailable;
    }
}

// A job without a parent: it deletes itself once it has finished, which
// may be long after the wait for it has given up (see the header).
template <typename Job>
Job* newJob(const QString& service, const QString& key)
{
    auto* job = new Job(service);
    job->setKey(key);
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    return job;
}

// Starts the jobs, in this order, and waits until all have finished or the
// time-out has run out. finished is called for each job that finishes
// within the wait, while the job still lives. The connections belong to
// the loop and end with it, so a job that finishes after the wait reaches
// nothing of this call.
void runJobs(std::initializer_list<QKeychain::Job*> jobs, std::chrono::milliseconds timeout,
             const std::function<void(QKeychain::Job*)>& finished)
{
    Q_ASSERT(QCoreApplication::instance());
    std::size_t pending = jobs.size();
    QEventLoop loop;
    for (QKeychain::Job* job : jobs) {
        QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* done) {
            finished(done);
            if (--pending == 0)
                loop.quit();
        });
        job->start();
    }
    // No time left: the jobs are queued and run when the store answers.
    if (timeout <= std::chrono::milliseconds::zero() || waitsEnded)
        return;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeout);
    runningWaits.push_back(&loop);
    loop.exec();
    runningWaits.erase(std::find(runningWaits.begin(), runningWaits.end(), &loop));
}

} // namespace

void SetSecretWaitsEnded(bool ended)
{
    waitsEnded = ended;
    if (!ended)
        return;
    // Only flags: a wait that is not the innermost one ends once control is
    // back in it.
    for (QEventLoop* loop : runningWaits)
        loop->exit();
}

SecretStatus ReadSecret(const QString& service, const QString& key, QString& value, std::chrono::milliseconds timeout)
{
    auto* job = newJob<QKeychain::ReadPasswordJob>(service, key);
    std::optional<SecretStatus> status;
    runJobs({job}, timeout, [&](QKeychain::Job*) {
        status = statusOf(job->error());
        if (*status == SecretStatus::Ok)
            value = job->textData();
    });
    return status.value_or(SecretStatus::NoAnswer);
}

SecretStatus WriteSecret(const QString& service, const QString& key, const QString& value,
                         std::chrono::milliseconds timeout)
{
    auto* job = newJob<QKeychain::WritePasswordJob>(service, key);
    job->setTextData(value);
    std::optional<SecretStatus> status;
    runJobs({job}, timeout, [&](QKeychain::Job*) { status = statusOf(job->error()); });
    return status.value_or(SecretStatus::NoAnswer);
}

SecretStatus ReadSecretWithoutPrompt(const QString& service, const QString& key, QString& value,
                                     std::chrono::milliseconds timeout)
{
    const auto start = std::chrono::steady_clock::now();
    if (lockedInSecretService(service, key, timeout).value_or(false))
        return SecretStatus::Refused;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return ReadSecret(service, key, value, std::max(timeout - spent, std::chrono::milliseconds::zero()));
}

SecretStatus DeleteSecretWithoutPrompt(const QString& service, const QString& key, std::chrono::milliseconds timeout)
{
    auto* removal = newJob<QKeychain::DeletePasswordJob>(service, key);
    std::optional<SecretStatus> removed;
    runJobs({removal}, timeout, [&](QKeychain::Job*) { removed = statusOf(removal->error()); });
    return removed.value_or(SecretStatus::NoAnswer);
}

SecretStatus DeleteSecret(const QString& service, const QString& key, std::chrono::milliseconds timeout)
{
    // libsecret reports a delete that matched nothing as a success, and it
    // does not unlock a locked keyring to delete: it then deletes nothing
    // and still reports a success. A lookup queued before the delete has
    // the store unlock the keyring through its prompt (so that the delete
    // finds the entry), and tells whether there was anything to delete.
    auto* lookup = newJob<QKeychain::ReadPasswordJob>(service, key);
    auto* removal = newJob<QKeychain::DeletePasswordJob>(service, key);
    std::optional<SecretStatus> found;
    std::optional<SecretStatus> removed;
    runJobs({lookup, removal}, timeout, [&](QKeychain::Job* done) {
        (done == lookup ? found : removed) = statusOf(done->error());
    });
    if (!found || !removed)
        return SecretStatus::NoAnswer;
    if (*found == SecretStatus::NotFound)
        return SecretStatus::NotFound;
    return *found == SecretStatus::Ok && *removed == SecretStatus::Ok ? SecretStatus::Ok : SecretStatus::Unavailable;
}

} // namespace platform
