#include "sweep/run_tools.h"

#include "mail/antifreeze.h"
#include "mail/message.h"
#include "mail/pop3.h"
#include "platform/sleep.h"
#include "sweep/pop3_mailbox.h"

RunTools::RunTools(std::function<void()> process, bool onlyWhenIdle)
    : antiFreeze_(std::make_unique<TIdAntiFreeze>()),
      client_(std::make_unique<TIdPOP3>()),
      mailbox_(std::make_unique<Pop3Mailbox>(*client_)),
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

RunTools::~RunTools() = default;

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
    load.allow = LoadAllowList(tables_->allowed, encoding);  // optional
    return load;
}

void RunTools::DropConnection()
{
    mailbox_->Drop();
}

void PauseAnswering(unsigned milliseconds)
{
    SleepInSlices(milliseconds, static_cast<unsigned>(TIdAntiFreeze::SliceMs()), [] { TIdAntiFreeze::DoProcess(); });
}
