#include "WakeWatcher.h"

#include "Messages.h"

#include <QDBusConnection>
#include <QNetworkInformation>
#include <QObject>

namespace {

const QString LogindService = QStringLiteral("org.freedesktop.login1");
const QString LogindPath = QStringLiteral("/org/freedesktop/login1");
const QString LogindInterface = QStringLiteral("org.freedesktop.login1.Manager");

// Receives the bus signal; QtDBus needs a slot of a QObject.
class ResumeReceiver final : public QObject {
    Q_OBJECT
public:
    explicit ResumeReceiver(std::function<void()> resumed) : FResumed(std::move(resumed)) {}

public Q_SLOTS:
    // PrepareForSleep(true) comes before sleep, (false) after the resume.
    void PrepareForSleep(bool start)
    {
        if (!start)
            FResumed();
    }

private:
    std::function<void()> FResumed;
};

} // namespace

TWakeWatcher::TWakeWatcher(TComponent* AOwner) : TComponent(AOwner)
{
    auto* receiver = new ResumeReceiver([this] { Wake(); });
    FReceiver = receiver;

    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected())
        FWatchesResume = system.connect(LogindService, LogindPath, LogindInterface, QStringLiteral("PrepareForSleep"),
                                        receiver, SLOT(PrepareForSleep(bool)));

    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        QNetworkInformation* info = QNetworkInformation::instance();
        FWatchesNetwork = true;
        auto online = std::make_shared<bool>(info->reachability() == QNetworkInformation::Reachability::Online);
        QObject::connect(info, &QNetworkInformation::reachabilityChanged, receiver,
                         [this, online](QNetworkInformation::Reachability r) {
                             const bool now = r == QNetworkInformation::Reachability::Online;
                             const bool cameBack = now && !*online;
                             *online = now;
                             if (cameBack)
                                 Wake();
                         });
    }
}

TWakeWatcher::~TWakeWatcher()
{
    delete FReceiver;
}

void TWakeWatcher::Wake()
{
    if (TNotifyEvent handler = OnWake)
        platform::GuardedDispatch([&] { handler(this); });
}

#include "WakeWatcher.moc"
