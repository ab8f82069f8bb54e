#include "HoldUpMeter.h"

#include <algorithm>

HoldUpMeter::HoldUpMeter()
{
    // A precise timer, so that Qt does not move its ticks on purpose.
    FTimer.setTimerType(Qt::PreciseTimer);
    FTimer.setInterval(Period);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Note(Clock::now()); });
}

void HoldUpMeter::Start()
{
    FHoldUps.clear();
    FLast = Clock::now();
    FTimer.start();
}

void HoldUpMeter::Stop()
{
    FTimer.stop();
    // A tick that was due before the end but never came counts as well.
    if (Clock::now() - FLast > Period)
        Note(Clock::now());
}

double HoldUpMeter::Longest() const
{
    return FHoldUps.empty() ? 0 : *std::max_element(FHoldUps.begin(), FHoldUps.end());
}

double HoldUpMeter::Percentile99() const
{
    if (FHoldUps.empty())
        return 0;
    std::vector<double> sorted = FHoldUps;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
}

void HoldUpMeter::Note(Clock::time_point now)
{
    const auto late = std::max(Clock::duration{}, now - FLast - Period);
    FHoldUps.push_back(std::chrono::duration<double, std::milli>(late).count());
    FLast = now;
}
