#include <string>

#include "mail/pop3.h"
#include "main_window/unit1.h"

void TForm1::PrepareSweepSpeed()
{
    sweepCache_.reset();  // left open by a sweep that ended early
    IdPOP3->AskCapabilities = settings_.sweepSpeed.pipelining;
}

bool TForm1::CommandsAhead() const
{
    return settings_.sweepSpeed.pipelining && IdPOP3->HasCapability("PIPELINING");
}

void TForm1::QueueHeaders(int last)
{
    for (int n = 1; n <= last; ++n)
        if (static_cast<std::size_t>(n) >= sweepCached_.size() || !sweepCached_[static_cast<std::size_t>(n)])
            IdPOP3->QueueCommand("TOP " + std::to_string(n) + " 0");
}

void TForm1::FetchSweepHeader(int number, bool ahead)
{
    if (ahead)
        IdPOP3->FetchQueuedHeader(*IdMessage1);
    else
        IdPOP3->FetchHeader(number, *IdMessage1);
}

void TForm1::QueueDeletes(const std::vector<int>& deleteList, bool ahead)
{
    if (!ahead)
        return;
    for (int number : deleteList)
        IdPOP3->QueueCommand("DELE " + std::to_string(number));
}

// Sent ahead, a refusal is still the reply of this number: replies come in order.
void TForm1::DeleteOne(int number, bool ahead)
{
    if (ahead)
        IdPOP3->ReadQueuedReply();
    else
        IdPOP3->DeleteMessage(number);
}
