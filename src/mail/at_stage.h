#pragma once
// The stage a mail command's failure carries, for the clients of every
// protocol alike.
#include "mail/exceptions.h"

// A mail failure leaves a command with the stage it was at; stage is read
// as the failure passes, so a command may move it along as it goes.
template <typename Command>
auto AtStage(const SessionStage& stage, Command&& command)
{
    try {
        return command();
    } catch (EIdException& e) {
        e.Stage = stage;
        throw;
    }
}

// A session's last words: a failure closes the connection on its way out,
// and the connection is closed afterwards in any case.
template <typename Client, typename Words>
void Closing(Client& client, Words&& words)
{
    try {
        AtStage(SessionStage::Closing, words);
    } catch (...) {
        client.Disconnect();
        throw;
    }
    client.Disconnect();
}
