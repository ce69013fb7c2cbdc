/*
 * Counts an interval with a single-shot QTimer, armed again for each piece and each period.
 * remaining_ holds what is left of the current period, and OnTimer fires when it reaches 0.
 */
#include "forms/timer.h"

#include <QTimer>
#include <algorithm>
#include <climits>

TTimer::TTimer() : timer_(new QTimer)
{
    timer_->setSingleShot(true);
    QObject::connect(timer_, &QTimer::timeout, [this] { PieceElapsed(); });
}

TTimer::~TTimer()
{
    delete timer_;
}

void TTimer::SetName(const std::string& name)
{
    TComponent::SetName(name);
    timer_->setObjectName(QString::fromStdString(name));
}

void TTimer::SetInterval(std::uint32_t milliseconds)
{
    timer_->stop();
    interval_ = milliseconds;
    remaining_ = milliseconds;
    if (milliseconds != 0)
        Arm();
}

bool TTimer::Running() const
{
    return timer_->isActive();
}

void TTimer::Arm()
{
    timer_->start(static_cast<int>(std::min<std::uint32_t>(remaining_, INT_MAX)));
}

void TTimer::PieceElapsed()
{
    // For 3,000,000,000 ms the first piece takes 2,147,483,647 and leaves 852,516,353 for the
    // second.
    remaining_ -= static_cast<std::uint32_t>(timer_->interval());
    if (remaining_ != 0) {
        Arm();
        return;
    }
    // The next period counts from now, also while the handler runs.
    remaining_ = interval_;
    // Armed before the handler runs, so a SetInterval(0) in OnTimer still stops the timer.
    Arm();
    if (OnTimer)
        DispatchEvent([this] { OnTimer(this); });
}

void TTimer::ExpireForTest()
{
    if (!timer_->isActive())
        return;
    timer_->stop();
    PieceElapsed();
}
