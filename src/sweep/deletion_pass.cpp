#include "mail/antifreeze.h"
#include "mail/exceptions.h"
#include "sweep/kept_copies.h"
#include "sweep/mailbox_sweep.h"
#include "sweep/stage.h"
#include "platform/datetime.h"
#include "platform/sjis.h"

namespace {

constexpr std::size_t kAnswerEvery = std::size_t{1} << 20;

const std::string kNotDeleted = Sjis(" 削除しません: 控えを保存できません (");
const std::string kCannotWrite = Sjis("書き込めません: ");
const char kKeptTooLarge[] = "The message is larger than 256 MiB.";
const std::string kRetrRefused = Sjis("サーバーが RETR を断りました");
const std::string kNothingDeleted = Sjis(" 削除は確定していません: 接続を QUIT なしで閉じたため、サーバーはこの回のメールを削除しません");

std::string DeleteFailedText(int number)
{
    static const std::string kCannotDelete = Sjis(" 削除出来ません");
    return MessageNumberText(number) + kCannotDelete;
}

}  // namespace

std::string MailboxSweep::KeepCopy(int number, std::exception_ptr& broken)
{
    KeptCopyWriter writer(settings_.sweep.keepCopies);
    if (!writer.Begin())
        return kCannotWrite + writer.Problem();
    bool refused = false;
    const StageResult fetched = RunStage([&] {
        try {
            std::size_t nextTurn = kAnswerEvery;
            mailbox_.Retrieve(number, [&writer, &nextTurn](std::string_view data) {
                writer.Write(data);
                if (writer.Size() > kMaxKeptMessage)
                    throw EIdReplyTooLarge(kKeptTooLarge);
                if (writer.Size() >= nextTurn) {  // a fast large message never waits, so the window gets a turn here
                    nextTurn += kAnswerEvery;
                    TIdAntiFreeze::DoProcess();
                }
            });
        } catch (const EIdProtocolReplyError&) {
            refused = true;
        }
    });
    if (refused)
        return kRetrRefused;  // a -ERR line, nothing more follows it
    if (fetched.Failed()) {
        broken = fetched.failure;  // the rest of the message may still arrive
        return {};
    }
    // A write failure let the message be read to its end: the session is in step.
    const std::string who = accountLabel_.empty() ? login_.user : accountLabel_;
    if (!writer.Finish(KeptCopyName(ClockNow(), who, number)))
        return kCannotWrite + writer.Problem();
    return {};
}

// A refused deletion is reported and the pass goes on; the run's abandon
// passes through (RunStage). A dry run sends nothing. With keep_copies a message
// whose copy was not kept is not deleted. Any other failure of a RETR or a
// DELE (a late or extra reply, a closed connection, a copy past its cap)
// leaves replies and commands out of step: nothing more is sent and the
// connection is dropped without QUIT, so the server deletes nothing of this
// session. DELE may go ahead of its replies only without copies: a copy must
// be kept before its own DELE is sent.
MailboxSweep::DeletionPass MailboxSweep::DeleteChosen(const std::vector<int>& deleteList, std::vector<int>& accepted)
{
    if (dryRun_)
        return DeletionPass::NothingSent;
    const bool keep = !settings_.sweep.keepCopies.empty();
    mailbox_.StartDeletes(deleteList, keep);
    bool sent = false;
    for (int number : deleteList) {
        if (keep) {
            std::exception_ptr broken;
            const std::string why = KeepCopy(number, broken);
            if (!broken && mailbox_.ExtraReplyWaits())
                broken = ExtraReplyFailure();
            if (broken) {
                GiveUpSession(SessionStage::Copy, number, broken);
                return DeletionPass::GivenUp;
            }
            if (!why.empty()) {
                const std::string line = MessageNumberText(number) + kNotDeleted + why + ")";
                reportLines_.push_back(line);
                report_.Reported(line);
                continue;
            }
        }
        bool refused = false;
        const StageResult deleted = RunStage([&] {
            try {
                mailbox_.NextDelete(number);
            } catch (const EIdProtocolReplyError&) {
                refused = true;
            }
        });
        sent = true;
        if (deleted.Failed() || mailbox_.ExtraReplyWaits()) {
            GiveUpSession(SessionStage::Delete, number, deleted.Failed() ? deleted.failure : ExtraReplyFailure());
            return DeletionPass::GivenUp;
        }
        if (refused) {
            const std::string line = DeleteFailedText(number);
            reportLines_.push_back(line);
            report_.Reported(line);
        } else {
            accepted.push_back(number);
        }
    }
    return sent ? DeletionPass::Sent : DeletionPass::NothingSent;
}

void MailboxSweep::GiveUpSession(SessionStage stage, int number, std::exception_ptr failure)
{
    mailbox_.Drop();
    ReportEarlyEnd(stage, number, failure);
    report_.Outcome(serverText_ + kNothingDeleted);
}
