/*
 * Runs the owner's callback, or a worker's own check, between slices of waiting or long parsing.
 * Constructors register the process-wide instance and the per-thread grace and hook, and
 * destructors take them out again. DoProcess prefers the thread's hook, then the instance; a grace
 * can keep what Process throws until Hold rethrows it.
 */
#include "mail/antifreeze.h"

#include <atomic>
#include <thread>
#include <utility>

#include "platform/sleep.h"

namespace {
std::atomic<TIdAntiFreeze*> instance{nullptr};
thread_local TIdAntiFreezeGrace* grace = nullptr;
thread_local TIdThreadHook* threadHook = nullptr;
constexpr int kMaxSliceMs = 15;
}  // namespace

TIdAntiFreezeGrace::TIdAntiFreezeGrace(int graceMs, std::function<bool()> armed)
    : graceMs_(graceMs), armed_(std::move(armed))
{
    grace = this;
}

TIdAntiFreezeGrace::~TIdAntiFreezeGrace()
{
    if (grace == this)
        grace = nullptr;
}

bool TIdAntiFreezeGrace::Hold()
{
    if (!held_)
        return true;
    // Held for a reply that came meanwhile: nothing left to wait for.
    if (SteadyMs() >= deadlineMs_ || !armed_())
        std::rethrow_exception(held_);
    return false;
}

void TIdAntiFreezeGrace::Caught()
{
    // Works only inside a catch handler; elsewhere current_exception() is null and nothing would
    // be held.
    held_ = std::current_exception();
    deadlineMs_ = SteadyMs() + graceMs_;
}

TIdThreadHook::TIdThreadHook(std::function<void()> check) : check_(std::move(check))
{
    threadHook = this;
}

TIdThreadHook::~TIdThreadHook()
{
    if (threadHook == this)
        threadHook = nullptr;
}

TIdAntiFreeze::TIdAntiFreeze() : owner_(std::this_thread::get_id())
{
    instance.store(this);
}

TIdAntiFreeze::~TIdAntiFreeze()
{
    // A copy, because a failed exchange overwrites its expected value. If a newer instance has
    // registered since, it stays.
    TIdAntiFreeze* self = this;
    instance.compare_exchange_strong(self, nullptr);
}

void TIdAntiFreeze::DoProcess()
{
    DoProcess(true);
}

void TIdAntiFreeze::DoProcess(bool idle)
{
    // A busy stream too: a worker's stop must not wait for the server to pause.
    if (threadHook != nullptr) {
        if (threadHook->check_)
            threadHook->check_();
        return;
    }
    TIdAntiFreeze* af = instance.load();
    if (af == nullptr || !af->Active || !af->Process)
        return;
    // Window messages belong to the creating thread; never pump them elsewhere.
    if (std::this_thread::get_id() != af->owner_)
        return;
    if (!idle && af->OnlyWhenIdle)
        return;
    // Once something is held, Hold must be reached even when armed_() is false, as that is where
    // it is rethrown.
    if (grace == nullptr || (!grace->held_ && !grace->armed_())) {
        af->Process();
        return;
    }
    if (!grace->Hold())
        return;
    try {
        af->Process();
    } catch (...) {
        grace->Caught();
    }
}

int TIdAntiFreeze::SliceMs()
{
    TIdAntiFreeze* af = instance.load();
    // An IdleTimeOut of 5 gives 5 ms slices; 250, 0 or a negative value gives 15.
    if (af != nullptr && af->IdleTimeOut > 0 && af->IdleTimeOut < kMaxSliceMs)
        return af->IdleTimeOut;
    return kMaxSliceMs;
}

WorkTurns& TIdAntiFreeze::ThreadTurns()
{
    static thread_local TIdAntiFreezeTurns turns;
    return turns;
}
