#pragma once
// Interval timer. Always enabled: an interval of 0 stops it, and setting any
// other interval restarts the countdown from that moment.
#include <cstdint>

#include "forms/component.h"

class QTimer;

class TTimer : public TComponent {
public:
    TTimer();
    ~TTimer() override;
    void SetName(const std::string& name) override;

    std::uint32_t Interval() const { return interval_; }
    void SetInterval(std::uint32_t milliseconds);
    bool Running() const;
    TNotifyEvent OnTimer;

    // Test hooks: the Qt timer now counting (it counts at most 2^31 - 1 ms at a
    // time, so a longer interval is counted in pieces), and ending that piece now.
    QTimer* CountingTimer() const { return timer_; }
    void ExpireForTest();

private:
    void Arm();
    void PieceElapsed();

    QTimer* timer_;
    std::uint32_t interval_ = 0;
    std::uint32_t remaining_ = 0;
};
