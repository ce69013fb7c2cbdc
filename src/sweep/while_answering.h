#pragma once
// A call to a local service that may be slow to answer (a keyring daemon
// being started, one that hangs) runs on a thread of its own while the sweep
// waits in slices with the anti-freeze hook, as a connect does: the window
// keeps answering, and a close or a stop signal throws from the wait. The
// call then ends alone; work must own what it uses (capture by value, or
// objects that live as long as the process).
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "mail/antifreeze.h"

template <class Work>
auto WhileAnswering(Work work) -> decltype(work())
{
    using Result = decltype(work());
    struct Shared {
        std::mutex lock;
        std::condition_variable ended;
        std::optional<Result> result;
    };
    auto shared = std::make_shared<Shared>();
    try {
        std::thread([shared, work]() mutable {
            Result result = work();
            std::lock_guard<std::mutex> hold(shared->lock);
            shared->result.emplace(std::move(result));
            shared->ended.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return work();  // no thread to be had: call here
    }
    std::unique_lock<std::mutex> hold(shared->lock);
    while (!shared->ended.wait_for(hold, std::chrono::milliseconds(TIdAntiFreeze::SliceMs()),
                                   [&] { return shared->result.has_value(); })) {
        hold.unlock();
        TIdAntiFreeze::DoProcess();  // a close or a stop signal throws from here
        hold.lock();
    }
    return std::move(*shared->result);
}
