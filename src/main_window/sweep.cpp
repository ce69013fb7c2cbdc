#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "mail/exceptions.h"
#include "header_text/subject_decoding.h"
#include "mail/message.h"
#include "mail/pop3.h"
#include "sweep/allow_list.h"
#include "sweep/deletion_log.h"
#include "main_window/unit1.h"
#include "platform/datetime.h"
#include "platform/sjis.h"
#include "platform/sleep.h"
#include "platform/text.h"
#include "platform/exception.h"

namespace {

constexpr int kLastExaminedMessage = 9999;
constexpr std::size_t kRawSubjectCopy = 2000;

const std::string kOpenBracket = Sjis("【");
const std::string kCloseBracket = Sjis("】");

// The texts of a message live in NUL-terminated buffers: a NUL byte ends them.
std::string UpToNul(const std::string& s)
{
    return s.substr(0, s.find('\0'));
}

// A server's counts can add past 2^31 - 1 over several accounts: the totals
// wrap as 32-bit two's complement instead of overflowing.
std::int32_t WrappingSum(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::string ReceivedText(int total)
{
    static const std::string kReceivedFormat = Sjis("サーバーの受信数:%d件 (%s)");
    const std::string when = DateTimeText();
    std::string out(kReceivedFormat.size() + when.size() + 16, '\0');
    out.resize(static_cast<std::size_t>(std::snprintf(out.data(), out.size(), kReceivedFormat.c_str(), total, when.c_str())));
    return out;
}

std::string DeletedText(int total)
{
    static const std::string kDeletedFormat = Sjis("削除件数:%d件");
    char buf[64];
    std::snprintf(buf, sizeof buf, kDeletedFormat.c_str(), total);
    return buf;
}

}  // namespace

// Every failure of a stage ends the sweep with one line in Memo1, except a
// refused deletion, which is reported and the pass goes on. The run's abandon
// is no stage failure: it passes through RunStage to the run.
void TForm1::SweepMailbox(TObject*, int SubjectPatternCount, int FromPatternCount)
{
    EnglishRuleFlags = 0;
    if (CheckBoxJP->Checked()) {
        EnglishRuleFlags = kEnglishDelete;
        if (CheckBoxFrom->Checked())
            EnglishRuleFlags += kEnglishOutsideJp;
        if (CheckBoxMulti->Checked())
            EnglishRuleFlags += kEnglishMultipart;
    }
    std::vector<int> deleteList;
    std::vector<std::string> subjectValues;
    // Report lines of this sweep join the log only once the server confirmed
    // its deletions; a sweep that ends before takes them back out of Memo3.
    const int reportStart = Memo3->Lines.Count();
    auto takeBackReport = [&] { Memo3->Lines.KeepFirst(reportStart); };

    PatternSet subjects, senders;
    const bool normalize = settings_.screening.normalize;
    const auto fold = normalize ? PatternSet::Fold::ForMatching : PatternSet::Fold::AsWritten;
    subjects.Assign(SubjectPatterns, SubjectPatternCount, PatternSet::Search::Automaton, fold);
    senders.Assign(FromPatterns, FromPatternCount, PatternSet::Search::Automaton, fold);
    ScreenSettings settings;
    settings.normalize = normalize;
    settings.subjects = &subjects;
    settings.senders = &senders;
    settings.englishRuleFlags = EnglishRuleFlags;
    settings.englishByScript = settings_.screening.allCharsets;

    int count = 0;
    SweepStep step = SweepStep::Close;
    if (const StageResult opened = RunStage([&] {
            IdPOP3->CloseMailbox();
            step = SweepStep::Open;
            PrepareSweepSpeed();
            IdPOP3->OpenMailbox(-1);
            step = SweepStep::Count;
            count = IdPOP3->CountMessages();
            OpenSweepCache(count);
        });
        opened.Failed()) {
        ReportEarlyEnd(step, 0, opened.failure);
        return;
    }

    ReceivedTotal = WrappingSum(ReceivedTotal, count);
    StatusBar1->Panels(0).SetText(ReceivedText(ReceivedTotal));

    const bool ahead = CommandsAhead();
    QueueHeaders(ahead ? std::min(count, kLastExaminedMessage) : 0);
    for (int n = 1; n <= count && n <= kLastExaminedMessage; ++n) {
        IdMessage1->ClearMessage();
        bool cached = false;
        if (const StageResult fetched = RunStage([&] {
                cached = HeaderFromCache(n, ahead);
                if (!cached) {
                    FetchSweepHeader(n, ahead);
                    if (IdMessage1->HeaderFault == THeaderFault::None)
                        RememberHeader(n);
                }
            });
            fetched.Failed()) {
            FinishSweepCache();
            takeBackReport();
            ReportEarlyEnd(SweepStep::Header, n, fetched.failure);
            return;  // nothing deleted; the next sweep's close drops the session
        }
        const bool pause = !(ahead || cached) || n % static_cast<int>(TIdPOP3::kPipelineCommands) == 0;
        if (IdMessage1->HeaderFault != THeaderFault::None) {
            ListUnreadHeader(n);  // one such message must not stop the mailbox's sweep
            if (pause)
                Sleep(1);
            continue;
        }

        std::string subject, rawCopy;
        subjectValues.clear();
        IdMessage1->Headers.ExtractValues("Subject", subjectValues);
        if (!subjectValues.empty()) {
            rawCopy = UpToNul(subjectValues.front()).substr(0, kRawSubjectCopy);
            subject = header_text::SubjectForScreening(subjectValues.front(), settings_.screening.allCharsets);
        }
        const std::string sender =
            header_text::SenderForScreening(IdMessage1->From.Text(), settings_.screening.allCharsets);
        const std::string contentType = UpToNul(IdMessage1->ContentType);

        Memo1->Lines.Add(BlankControls(sender) + kOpenBracket + BlankControls(subject) + kCloseBracket);

        MessageTexts message;
        message.number = n;
        message.subject = subject;
        message.rawSubject = rawCopy;
        message.sender = sender;
        message.contentType = contentType;
        settings.serverText = ServerText;
        ScreenMessage(message, settings, deleteList);
        if (pause)
            Sleep(1);  // sent ahead or cached: one pause per window of messages
    }

    FinishSweepCache();
    DeleteTotal = WrappingSum(DeleteTotal, static_cast<std::int32_t>(deleteList.size()));
    static const std::string kDryPanel = Sjis(" (試行: 削除していません)");
    StatusBar1->Panels(1).SetText(DeletedText(DeleteTotal) + (dryRun_ ? kDryPanel : std::string()));

    const DeletionPass pass = DeleteChosen(deleteList, ahead);
    if (pass == DeletionPass::GivenUp) {
        takeBackReport();
        return;
    }

    // QUIT: the server carries out the deletions now. Where DELE went out its
    // reply is read: only a "+OK" means they happened and may be recorded.
    const bool confirm = pass == DeletionPass::Sent;
    if (const StageResult closed = RunStage([&] {
            if (confirm && IdPOP3->UnreadBytes())  // a stray "+OK" must not pass for QUIT's
                std::rethrow_exception(ExtraReply());
            if (confirm)
                IdPOP3->Quit();
            else
                IdPOP3->CloseMailbox();
        });
        closed.Failed()) {
        IdPOP3->Disconnect();  // without QUIT where a stray reply stopped it
        takeBackReport();
        ReportEarlyEnd(SweepStep::Close, 0, closed.failure);
        if (confirm) {
            static const std::string kNotConfirmed =
                Sjis(" 削除は確定していません: サーバーが QUIT に +OK を返さなかったため、記録しません");
            Memo2->Lines.Add(ServerText + kNotConfirmed);
        }
        return;
    }
    if (!deleteList.empty())
        AppendToDeletionLog();
}

void TForm1::ListUnreadHeader(int number)
{
    static const std::string kUnread = Sjis(" ヘッダーを読めないため、判定せずに残します: ");
    static const std::string kLongLine = Sjis("16384 バイトを超える行があります");
    static const std::string kBadWord = Sjis("符号化された文字列が正しくありません");
    static const std::string kBadAddress = Sjis("アドレスを読めません");
    static const std::string kOther = Sjis("読めない項目があります");
    std::string why = kOther;
    if (IdMessage1->HeaderFault == THeaderFault::LineTooLong) {
        why = kLongLine;
    } else if (IdMessage1->HeaderFailure) {
        try {
            std::rethrow_exception(IdMessage1->HeaderFailure);
        } catch (const EConvertError&) {
            why = kBadWord;
        } catch (const EIdEmailParseError&) {
            why = kBadAddress;
        } catch (const std::exception&) {
        }
    }
    Memo1->Lines.Add(MessageNumberText(number) + kUnread + why);
}

void TForm1::ScreenMessage(const MessageTexts& message, const ScreenSettings& settings, std::vector<int>& deleteList)
{
    ScreenSettings now = settings;
    now.deleteWithoutSubject = CheckBox_NoSubject->Checked();  // read per message, as it stands now
    if (auto line = ScreenRules(message, now)) {
        if (const int kept = AllowListMatch(allowList_, message.sender, settings.normalize); kept >= 0)
            return Memo1->Lines.Add(AllowKeptLine(message.number, allowList_.Pattern(kept)));
        static const std::string kDryMark = Sjis("[試行] ");
        deleteList.push_back(message.number);
        const std::string shown = dryRun_ ? kDryMark + *line : *line;
        Memo2->Lines.Add(shown);
        Memo3->Lines.Add(shown);
    }
}

void TForm1::AppendToDeletionLog()
{
    if (dryRun_)
        return;  // nothing was deleted
    // A record that did not reach the file must not look written.
    const DeletionLogResult logged = AppendDeletionLog(Memo3->Lines.Text());
    if (logged)
        Memo2->Lines.Add(logged.stamp);
    else
        Memo1->Lines.Add(DeletionLogFailureLine(logged.error));
}
