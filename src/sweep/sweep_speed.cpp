#include <string>

#include "mail/pop3.h"
#include "header_cache/header_cache.h"
#include "mail/message.h"
#include "sweep/check_run.h"

void CheckRun::PrepareSweepSpeed()
{
    sweepCache_.reset();  // left open by a sweep that ended early
    pop3_.AskCapabilities = settings_.sweepSpeed.pipelining;
}

bool CheckRun::CommandsAhead() const
{
    return settings_.sweepSpeed.pipelining && pop3_.HasCapability("PIPELINING");
}

void CheckRun::QueueHeaders(int last)
{
    for (int n = 1; n <= last; ++n)
        if (static_cast<std::size_t>(n) >= sweepCached_.size() || !sweepCached_[static_cast<std::size_t>(n)])
            pop3_.QueueCommand("TOP " + std::to_string(n) + " 0");
}

void CheckRun::FetchSweepHeader(int number, bool ahead)
{
    if (ahead)
        pop3_.FetchQueuedHeader(message_);
    else
        pop3_.FetchHeader(number, message_);
}

void CheckRun::QueueDeletes(const std::vector<int>& deleteList, bool ahead)
{
    if (!ahead)
        return;
    for (int number : deleteList)
        pop3_.QueueCommand("DELE " + std::to_string(number));
}

// Sent ahead, a refusal is still the reply of this number: replies come in order.
void CheckRun::DeleteOne(int number, bool ahead)
{
    if (ahead)
        pop3_.ReadQueuedReply();
    else
        pop3_.DeleteMessage(number);
}
