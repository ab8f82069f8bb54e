#pragma once
// A 10 ms repeating timer of the UI thread that keeps the gaps between its
// ticks. The hold-up of a tick is its gap minus the 10 ms period: the time
// the thread kept it waiting.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <vector>

class HoldUpMeter {
public:
    static constexpr std::chrono::milliseconds Period{10};

    HoldUpMeter();

    void Start();
    void Stop();
    // In milliseconds, over the ticks since Start (0 when every tick came on
    // time): the longest hold-up, and the one that 99 % of the ticks stay
    // within.
    double Longest() const;
    double Percentile99() const;
    int Ticks() const { return static_cast<int>(FHoldUps.size()); }

private:
    using Clock = std::chrono::steady_clock;

    void Note(Clock::time_point now);

    QTimer FTimer;
    Clock::time_point FLast;
    std::vector<double> FHoldUps;
};
