/*
 * Carries the mailbox calls of a sweep over to one borrowed POP3 client. Most calls pass straight
 * through; Open first loads the login into the client, Commit checks for stray input before QUIT,
 * and Drop discards what is queued before it disconnects. The session's state lives in the client,
 * not here.
 */
#include "sweep/pop3_mailbox.h"

#include "mail/pop3.h"
#include "sweep/check_run.h"
#include "sweep/mailbox_login.h"

namespace {

const char kExtraReplyMessage[] = "The server sent more than its reply.";

}  // namespace

std::exception_ptr ExtraReplyFailure()
{
    // Handed back as a pointer instead of thrown, so a caller can hold it or rethrow it, as Commit
    // does.
    return std::make_exception_ptr(EIdException(kExtraReplyMessage, FailureReason::ExtraReply));
}

Pop3Mailbox::Pop3Mailbox(TIdPOP3& client) : pop3_(client)
{
    // These settings stay on the client, so they hold for every session opened later.
    pop3_.MaxLineAction = maException;
    // A server that accepts and then never answers must not hold the run
    // (and with it every later run) for ever.
    pop3_.ReadTimeout = kPop3ReadTimeout;
}

void Pop3Mailbox::Open(const MailboxLogin& login)
{
    // The login must be in the client before OpenMailbox connects with it.
    TakeLogin(pop3_, login);
    pop3_.AskCapabilities = login.pipelining;
    pop3_.OpenMailbox(-1);
}

SessionStage Pop3Mailbox::OpenStep() const
{
    return pop3_.LastOpenStep();
}

int Pop3Mailbox::Count()
{
    return pop3_.CountMessages();
}

std::optional<std::vector<std::pair<int, std::string>>> Pop3Mailbox::ListIds(int last)
{
    return pop3_.ListUniqueIds(last);
}

void Pop3Mailbox::StartHeaders(const std::vector<int>& numbers)
{
    pop3_.StartHeaders(numbers);
}

bool Pop3Mailbox::CanFetchHeader(int number) const
{
    return pop3_.CanFetchHeader(number);
}

bool Pop3Mailbox::NextHeader(int number, TIdMessage& message)
{
    return pop3_.NextHeader(number, message);
}

int Pop3Mailbox::HeadersPerPause() const
{
    return static_cast<int>(TIdPOP3::kPipelineCommands);
}

void Pop3Mailbox::Retrieve(int number, const std::function<void(std::string_view)>& sink)
{
    pop3_.RetrieveMessage(number, sink);
}

void Pop3Mailbox::StartDeletes(const std::vector<int>& numbers, bool oneAtATime)
{
    pop3_.StartDeletes(numbers, oneAtATime);
}

void Pop3Mailbox::NextDelete(int number)
{
    pop3_.NextDelete(number);
}

bool Pop3Mailbox::ExtraReplyWaits()
{
    return pop3_.ExtraReplyWaits();
}

void Pop3Mailbox::Close()
{
    pop3_.CloseMailbox();
}

void Pop3Mailbox::Commit()
{
    // Throws before QUIT is sent, so the server does not commit the deletions marked in this
    // session.
    if (pop3_.UnreadBytes())  // a stray "+OK" must not pass for QUIT's
        std::rethrow_exception(ExtraReplyFailure());
    pop3_.Quit();
}

bool Pop3Mailbox::CommitSent() const
{
    // Tells a failure before QUIT, when nothing is deleted, from one after it, when the server may
    // have deleted.
    return pop3_.QuitWritten();
}

void Pop3Mailbox::Drop()
{
    // The queue goes first, so that nothing from this session is left for the next one on the same
    // client.
    pop3_.ClearQueue();
    pop3_.Disconnect();
}
