#pragma once
// The one process-wide hook the mail layer calls while it waits for a connect
// or for data, so that the owner's window keeps answering. The mail layer
// knows nothing of the window system: `Process` is set by the owner.
#include <exception>
#include <functional>
#include <thread>

#include "platform/work_turns.h"

class TIdAntiFreeze {
public:
    // Becomes the process-wide instance; the destructor removes it again.
    TIdAntiFreeze();
    ~TIdAntiFreeze();
    TIdAntiFreeze(const TIdAntiFreeze&) = delete;
    TIdAntiFreeze& operator=(const TIdAntiFreeze&) = delete;

    bool Active = true;
    // Call Process only after a slice in which nothing arrived.
    bool OnlyWhenIdle = true;
    // Upper bound of one waiting slice in ms; the mail layer never waits
    // longer than 15 ms per slice so the window answers within ~50 ms.
    int IdleTimeOut = 250;
    bool ApplicationHasPriority = true;
    // "Process pending window messages". May throw: the exception leaves the
    // waiting mail call unchanged after the connection has been dropped.
    std::function<void()> Process;

    // Called by the mail layer after an idle waiting slice. No-op without an
    // instance, when not Active, when Process is empty, or on a thread other
    // than the one that created the instance.
    static void DoProcess();
    // Same, for a slice in which data did arrive (runs only when !OnlyWhenIdle).
    static void DoProcess(bool idle);
    // Length of one waiting slice in ms.
    static int SliceMs();
    // This thread's turns for long parsing that no owner passed turns to
    // (a message read outside a run): each an idle turn of the hook.
    static WorkTurns& ThreadTurns();

private:
    friend class TIdAntiFreezeGrace;
    std::thread::id owner_;  // the thread whose window the hook serves
};

// While one lives on the hook's thread and armed() holds, what Process
// throws (the owner's stop) is held instead of leaving the wait: the hook is
// not called again, and graceMs later, or as soon as armed() no longer
// holds, the held exception leaves the wait as it would have at once. A
// reply that arrives meanwhile is read as usual. Not nested.
class TIdAntiFreezeGrace {
public:
    TIdAntiFreezeGrace(int graceMs, std::function<bool()> armed);
    ~TIdAntiFreezeGrace();
    TIdAntiFreezeGrace(const TIdAntiFreezeGrace&) = delete;
    TIdAntiFreezeGrace& operator=(const TIdAntiFreezeGrace&) = delete;

    // What Process threw, or null.
    std::exception_ptr Held() const { return held_; }

private:
    friend class TIdAntiFreeze;
    // Called in place of Process: true when Process may run.
    bool Hold();
    void Caught();

    int graceMs_;
    std::function<bool()> armed_;
    std::exception_ptr held_;
    long long deadlineMs_ = 0;
};

// A worker thread's own hook (a watcher that holds a connection of its own
// off the window's thread): while one lives on a thread, the mail layer's
// waits there call check between slices, whatever the process-wide hook,
// and what check throws (the worker's stop) leaves the wait after the
// connection was dropped. Not nested.
class TIdThreadHook {
public:
    explicit TIdThreadHook(std::function<void()> check);
    ~TIdThreadHook();
    TIdThreadHook(const TIdThreadHook&) = delete;
    TIdThreadHook& operator=(const TIdThreadHook&) = delete;

private:
    friend class TIdAntiFreeze;
    std::function<void()> check_;
};

// Long parsing's turns, each given to the hook as an idle slice: the
// owner's close request or stop signal, thrown from the hook, ends the parse.
class TIdAntiFreezeTurns final : public WorkTurns {
protected:
    void Turn() override { TIdAntiFreeze::DoProcess(true); }
};
