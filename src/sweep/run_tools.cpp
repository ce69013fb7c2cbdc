/*
 * Builds the objects that check runs borrow and sets them up once. A private mailbox class stands
 * over both protocol clients and sends each call to the one chosen by the latest Open, so the
 * sweep need not know which is in use. LoadPatterns fills the pattern tables, and DropConnection
 * and PauseAnswering serve the run between and after sessions.
 */
#include "sweep/run_tools.h"

#include "mail/antifreeze.h"
#include "mail/imap.h"
#include "mail/message.h"
#include "mail/pop3.h"
#include "platform/sleep.h"
#include "sweep/imap_mailbox.h"
#include "sweep/pop3_mailbox.h"

namespace {

// The sweep's one mailbox: each Open goes to the protocol the account's
// login names, and everything after it to the same one until the next.
class ProtocolMailbox final : public Mailbox {
public:
    // Both adapters are made at once and only borrow the clients, which must outlive this object.
    ProtocolMailbox(TIdPOP3& pop3, TImapClient& imap) : pop3_(pop3), imap_(imap) {}

    void Open(const MailboxLogin& login) override
    {
        // Switched before the login is tried, so that after a failed Open both OpenStep and Drop
        // reach the right protocol. A session still open on the other client is out of Drop's
        // reach from here on. The cast gives both branches one type.
        current_ = login.imap ? static_cast<Mailbox*>(&imap_) : &pop3_;
        current_->Open(login);
    }
    SessionStage OpenStep() const override { return current_->OpenStep(); }
    int Count() override { return current_->Count(); }
    std::optional<std::vector<std::pair<int, std::string>>> ListIds(int last) override { return current_->ListIds(last); }
    void StartHeaders(const std::vector<int>& numbers) override { current_->StartHeaders(numbers); }
    bool CanFetchHeader(int number) const override { return current_->CanFetchHeader(number); }
    bool NextHeader(int number, TIdMessage& message) override { return current_->NextHeader(number, message); }
    int HeadersPerPause() const override { return current_->HeadersPerPause(); }
    void Retrieve(int number, const std::function<void(std::string_view)>& sink) override
    {
        current_->Retrieve(number, sink);
    }
    void StartDeletes(const std::vector<int>& numbers, bool oneAtATime) override
    {
        current_->StartDeletes(numbers, oneAtATime);
    }
    void NextDelete(int number) override { current_->NextDelete(number); }
    bool ExtraReplyWaits() override { return current_->ExtraReplyWaits(); }
    void Close() override { current_->Close(); }
    void Commit() override { current_->Commit(); }
    bool CommitSent() const override { return current_->CommitSent(); }
    bool Committed() const override { return current_->Committed(); }
    void Drop() override { current_->Drop(); }

private:
    Pop3Mailbox pop3_;
    ImapMailbox imap_;
    Mailbox* current_ = &pop3_;  // the latest Open's; POP3 before any
};

}  // namespace

// Members are initialised in the header's order, so client_ and imap_ must stay declared before
// mailbox_, which is built on them. Destruction runs in reverse and removes the mailbox first.
RunTools::RunTools(std::function<void()> process, bool onlyWhenIdle)
    : antiFreeze_(std::make_unique<TIdAntiFreeze>()),
      client_(std::make_unique<TIdPOP3>()),
      imap_(std::make_unique<TImapClient>()),
      mailbox_(std::make_unique<ProtocolMailbox>(*client_, *imap_)),
      message_(std::make_unique<TIdMessage>()),
      tables_(std::make_unique<PatternTables>())
{
    antiFreeze_->OnlyWhenIdle = onlyWhenIdle;
    antiFreeze_->Process = std::move(process);
    message_->NoDecode = true;
    message_->KeepAddressLists = false;  // the rules read From alone
    message_->SenderNameLimit = kSenderNameLimit;
    message_->KeepSubject = false;  // the sweep decodes the raw Subject value for its rules
    message_->NoEncode = true;
    message_->Encoding = meMIME;
    message_->AttachmentEncoding = "MIME";
}

// Defined here because the header only declares the held classes, and unique_ptr needs their full
// types to delete them.
RunTools::~RunTools() = default;

// Stops at the first list that cannot be read, marked by a negative count. The tables after it
// then keep what an earlier load left, so look at missing before using them.
PatternLoad RunTools::LoadPatterns(ListEncodingChoice encoding)
{
    PatternLoad load;
    load.subjects = ReadPatternList(kSubjectListFile, tables_->subjects, encoding);
    if (load.subjects.count < 0) {
        load.missing = kSubjectListFile;
        return load;
    }
    load.senders = ReadPatternList(kFromListFile, tables_->senders, encoding);
    if (load.senders.count < 0) {
        load.missing = kFromListFile;
        return load;
    }
    // A problem with the allow list does not set missing, so it does not end the load as the other
    // two do.
    load.allow = LoadAllowList(tables_->allowed, encoding);  // optional
    return load;
}

void RunTools::DropConnection()
{
    // Reaches the protocol of the latest Open, or POP3 when nothing was opened.
    mailbox_->Drop();
}

void PauseAnswering(unsigned milliseconds)
{
    // The hook is called through static functions, so this needs no RunTools object at hand.
    SleepInSlices(milliseconds, static_cast<unsigned>(TIdAntiFreeze::SliceMs()), [] { TIdAntiFreeze::DoProcess(); });
}
