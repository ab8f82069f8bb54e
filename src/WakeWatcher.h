#pragma once
// TWakeWatcher: tells when the machine has woken from sleep or the desktop's
// network has come back online, the moments after which a mail check is
// most likely to find what the last one missed.
//
// Resume comes from logind's PrepareForSleep(false) on the system bus; the
// network from NetworkManager's StateChanged there, as a change to
// "connected globally" from another state. Only the services' own signals
// count: QtDBus matches the sender against the owner of the service's
// name. Where neither service runs the watcher stays silent; one that
// starts later is heard from then on.

#include "Component.h"

class QObject;

class TWakeWatcher : public TComponent {
public:
    explicit TWakeWatcher(TComponent* AOwner);
    ~TWakeWatcher() override;

    // Fired on the UI thread, through the framework's dispatch.
    TNotifyEvent OnWake;

    // Whether each source could be watched.
    bool WatchesResume() const { return FWatchesResume; }
    bool WatchesNetwork() const { return FWatchesNetwork; }

private:
    void Wake();

    QObject* FReceiver = nullptr;
    bool FWatchesResume = false;
    bool FWatchesNetwork = false;
};
