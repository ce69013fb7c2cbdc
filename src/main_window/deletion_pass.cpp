#include "mail/antifreeze.h"
#include "mail/exceptions.h"
#include "mail/pop3.h"
#include "main_window/failure_line.h"
#include "main_window/kept_copies.h"
#include "main_window/unit1.h"
#include "platform/datetime.h"
#include "platform/sjis.h"

namespace {

struct KeptTooLarge {};
constexpr std::size_t kAnswerEvery = std::size_t{1} << 20;

const std::string kNotDeleted = Sjis(" 削除しません: 控えを保存できません (");
const std::string kCannotWrite = Sjis("書き込めません: ");
const std::string kTooLarge = Sjis("256 MiB を超えています");
const std::string kRetrRefused = Sjis("サーバーが RETR を断りました");
const std::string kOutOfStep = Sjis("前のメールの受信が途中で終わり、この接続は使えません");

std::string DeleteFailedText(int number)
{
    static const std::string kCannotDelete = Sjis(" 削除出来ません");
    return MessageNumberText(number) + kCannotDelete;
}

}  // namespace

std::string TForm1::KeepCopy(int number, bool& inStep)
{
    if (!inStep)
        return kOutOfStep;
    KeptCopyWriter writer(settings_.sweep.keepCopies);
    if (!writer.Begin())
        return kCannotWrite + Utf8ToSjis(writer.Problem());
    bool tooLarge = false, refused = false;
    const StageResult fetched = RunStage([&] {
        try {
            std::size_t nextTurn = kAnswerEvery;
            IdPOP3->RetrieveMessage(number, [&writer, &nextTurn](std::string_view data) {
                writer.Write(data);
                if (writer.Size() > kMaxKeptMessage)
                    throw KeptTooLarge{};
                if (writer.Size() >= nextTurn) {  // a fast large message never waits, so the window gets a turn here
                    nextTurn += kAnswerEvery;
                    TIdAntiFreeze::DoProcess();
                }
            });
        } catch (const KeptTooLarge&) {
            tooLarge = true;
        } catch (const EIdProtocolReplyError&) {
            refused = true;
        }
    });
    if (tooLarge) {
        inStep = false;
        return kTooLarge;
    }
    if (refused)
        return kRetrRefused;  // a -ERR line, nothing more follows it
    if (fetched.Failed()) {
        inStep = false;  // the rest of the message may still arrive
        return FailureReasonText(fetched.failure, IdPOP3->Password);
    }
    // A write failure let the message be read to its end: the session is in step.
    const std::string who = accountLabel_.empty() ? IdPOP3->Username : accountLabel_;
    if (!writer.Finish(KeptCopyName(ClockNow(), who, number)))
        return kCannotWrite + Utf8ToSjis(writer.Problem());
    return {};
}

// A refused deletion is reported and the pass goes on; the run's abandon
// passes through (RunStage). A dry run sends nothing. With keep_copies a message
// whose copy was not kept is not deleted; once a fetch left the session out
// of step no later command could be trusted, so no later message is deleted.
// DELE goes ahead of its replies only without copies: a copy must be kept
// before its own DELE is sent.
void TForm1::DeleteChosen(const std::vector<int>& deleteList, bool ahead)
{
    if (dryRun_)
        return;
    const bool keep = !settings_.sweep.keepCopies.empty();
    if (keep)
        ahead = false;
    QueueDeletes(deleteList, ahead);
    bool inStep = true;
    for (int number : deleteList) {
        if (keep) {
            if (const std::string why = KeepCopy(number, inStep); !why.empty()) {
                const std::string line = MessageNumberText(number) + kNotDeleted + why + ")";
                Memo2->Lines.Add(line);
                Memo3->Lines.Add(line);
                continue;
            }
        }
        if (RunStage([&] { DeleteOne(number, ahead); }).Failed()) {
            const std::string line = DeleteFailedText(number);
            Memo2->Lines.Add(line);
            Memo3->Lines.Add(line);
        }
    }
}
