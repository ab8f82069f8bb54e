#include "Timer.h"

#include "Messages.h"

#include <QTimer>

#include <algorithm>

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner), FTimer(new QTimer)
{
    FTimer->setTimerType(Qt::CoarseTimer);
    QObject::connect(FTimer, &QTimer::timeout, [this] { Tick(); });
    Update();
}

TTimer::~TTimer()
{
    delete FTimer;
}

void TTimer::SetEnabled(bool value)
{
    if (value == FEnabled)
        return;
    FEnabled = value;
    Update();
}

void TTimer::SetInterval(std::int64_t value)
{
    value = std::clamp<std::int64_t>(value, 0, MaxInterval);
    if (value == FInterval)
        return;
    FInterval = value;
    FTimer->stop();
    Update();
}

void TTimer::Tick()
{
    if (OnTimer) {
        TNotifyEvent handler = OnTimer;
        platform::GuardedDispatch([&] { handler(this); });
    }
}

void TTimer::Update()
{
    if (FEnabled && FInterval > 0 && !Designing()) {
        if (!FTimer->isActive())
            FTimer->start(static_cast<int>(FInterval));
    } else {
        FTimer->stop();
    }
}
