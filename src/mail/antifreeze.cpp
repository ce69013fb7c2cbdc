#include "mail/antifreeze.h"

#include <atomic>
#include <thread>

namespace {
std::atomic<TIdAntiFreeze*> instance{nullptr};
constexpr int kMaxSliceMs = 15;
}  // namespace

TIdAntiFreeze::TIdAntiFreeze() : owner_(std::this_thread::get_id())
{
    instance.store(this);
}

TIdAntiFreeze::~TIdAntiFreeze()
{
    TIdAntiFreeze* self = this;
    instance.compare_exchange_strong(self, nullptr);
}

void TIdAntiFreeze::DoProcess()
{
    DoProcess(true);
}

void TIdAntiFreeze::DoProcess(bool idle)
{
    TIdAntiFreeze* af = instance.load();
    if (af == nullptr || !af->Active || !af->Process)
        return;
    // Window messages belong to the creating thread; never pump them elsewhere.
    if (std::this_thread::get_id() != af->owner_)
        return;
    if (!idle && af->OnlyWhenIdle)
        return;
    af->Process();
}

int TIdAntiFreeze::SliceMs()
{
    TIdAntiFreeze* af = instance.load();
    if (af != nullptr && af->IdleTimeOut > 0 && af->IdleTimeOut < kMaxSliceMs)
        return af->IdleTimeOut;
    return kMaxSliceMs;
}

WorkTurns& TIdAntiFreeze::ThreadTurns()
{
    static thread_local TIdAntiFreezeTurns turns;
    return turns;
}
