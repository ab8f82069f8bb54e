#pragma once
// TTimer: fires OnTimer every Interval milliseconds while Enabled and while
// Interval is above 0. Ticks are handled during a pump step of the UI thread.
// Enabling an enabled timer changes nothing; enabling a disabled one starts a
// fresh period. A changed Interval restarts the period; writing the same
// Interval again leaves it be.

#include "Component.h"

#include <cstdint>

class QTimer;

class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* AOwner);
    ~TTimer() override;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);

    // Milliseconds. Values above what the timer can hold are held at its
    // largest interval; 0 or less stops it.
    std::int64_t Interval() const { return FInterval; }
    void SetInterval(std::int64_t value);

    TNotifyEvent OnTimer;

    // Fires one tick as the event loop would (for callers that drive time).
    void Tick();

    static constexpr std::int64_t MaxInterval = 2147483647;

private:
    void Update();

    QTimer* FTimer;
    bool FEnabled = true;
    std::int64_t FInterval = 1000;
};
