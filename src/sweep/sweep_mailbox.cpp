#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "mail/antifreeze.h"
#include "mail/exceptions.h"
#include "header_text/subject_decoding.h"
#include "mail/message.h"
#include "sweep/account_oauth.h"
#include "sweep/brand_screening.h"
#include "brands/auth_results.h"
#include "sweep/allow_list.h"
#include "sweep/deletion_log.h"
#include "header_cache/header_cache.h"
#include "sweep/failure_line.h"
#include "sweep/mailbox_sweep.h"
#include "sweep/stage.h"
#include "platform/ascii.h"
#include "platform/datetime.h"
#include "platform/sjis.h"
#include "platform/sleep.h"
#include "platform/text.h"
#include "platform/exception.h"

namespace {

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

SweepAccount AccountFrom(const AccountRecord& record)
{
    return {record.Label, record.Label, record.Host, ReadDecimal(record.Port), record.UserId, record.Passwd, {}};
}

SweepAccount AccountFrom(const ExtraAccount& extra)
{
    return {extra.host, {}, extra.host, extra.port, extra.user, extra.password, {}};
}

MailboxSweep::MailboxSweep(const SweepAccount& account, const SweepContext& run, RunTally& tally)
    : mailbox_(run.mailbox),
      message_(run.message),
      parseTurns_(run.parseTurns),
      report_(run.report),
      hooks_(run.hooks),
      settings_(run.settings),
      dryRun_(run.dryRun),
      screening_(run.screening),
      brandRule_(run.screening.brands),
      allowList_(run.allowList),
      passwordCommandTimeoutMs_(run.passwordCommandTimeoutMs),
      receivedTotal_(tally.received),
      deleteTotal_(tally.deleted),
      reportLines_(tally.reportLines),
      accountLabel_(account.label),
      serverText_("Server:" + account.name)
{
    login_ = LoginFor(account, settings_);
    current_.label = accountLabel_;
    current_.host = login_.host;
    current_.port = login_.port;
    current_.user = login_.user;
    current_.folder = account.folder;
}

MailboxSweep::~MailboxSweep() = default;

RunAbandoned::Session MailboxSweep::Session() const
{
    if (!login_.imap)
        return RunAbandoned::Session::Pop3;
    return login_.imapAction == ImapAction::Delete ? RunAbandoned::Session::ImapDelete
                                                   : RunAbandoned::Session::ImapMove;
}

void MailboxSweep::RethrowHeldStop()
{
    if (heldStop_)
        std::rethrow_exception(std::exchange(heldStop_, nullptr));
}

// Every failure of a stage ends the sweep with one failure line, except a
// refused deletion, which is reported and the pass goes on. The run's abandon
// is no stage failure: it passes through RunStage to the run.
const AccountResult& MailboxSweep::Sweep()
{
    report_.ServerNamed(serverText_);
    report_.Progress(serverText_);
    std::vector<int> deleteList;
    std::vector<std::string> subjectValues;
    // Report lines of this sweep join the log only once the server confirmed
    // its deletions; a sweep that ends before takes them back.
    const std::size_t reportStart = reportLines_.size();
    auto takeBackReport = [&] { TakeBackReport(reportStart); };

    ScreenSettings settings = screening_;
    settings.serverText = serverText_;
    // The brand rule: ids the account trusts, or one learned from this mailbox.
    const std::vector<std::string> trustedIds =
        brandRule_ ? TrustedAuthservIds(settings_, login_.host, login_.port) : std::vector<std::string>();
    settings.trustedIds = &trustedIds;
    const bool learnId = brandRule_ && trustedIds.empty();
    AuthservTally tally;
    std::vector<PendingBrand> pendingBrands;

    int count = 0;
    SessionStage stage = SessionStage::Closing;
    if (const StageResult opened = RunStage([&] {
            mailbox_.Close();  // a session an earlier sweep left open
            stage = SessionStage::Connection;  // the mailbox's failures tell their step of the login
            TakeAccountPassword(login_, settings_, passwordCommandTimeoutMs_);
            PrepareOAuthLogin(login_, settings_, report_);
            mailbox_.Open(login_);
            stage = SessionStage::Count;
            count = mailbox_.Count();
            OpenSweepCache(count);
        });
        opened.Failed()) {
        // A failure that is not the mailbox's (no memory, say) is told at the
        // step of the login the mailbox had reached.
        ReportEarlyEnd(stage == SessionStage::Connection ? mailbox_.OpenStep() : stage, 0, opened.failure);
        return current_;
    }

    current_.received = count;
    receivedTotal_ = WrappingSum(receivedTotal_, count);
    report_.ReceivedCounted(receivedTotal_, ReceivedText(receivedTotal_));

    mailbox_.StartHeaders(HeadersToFetch(std::min(count, kLastExaminedMessage)));
    for (int n = 1; n <= count && n <= kLastExaminedMessage; ++n) {
        message_.ClearMessage();
        bool alone = false;  // its TOP took a round trip of its own
        if (const StageResult fetched = RunStage([&] {
                if (HeaderFromCache(n))
                    return;
                alone = mailbox_.NextHeader(n, message_);
                if (message_.HeaderFault == THeaderFault::None)
                    RememberHeader(n);
            });
            fetched.Failed()) {
            FinishSweepCache();
            takeBackReport();
            ReportEarlyEnd(SessionStage::Header, n, fetched.failure);
            return current_;  // nothing deleted; the next sweep's close drops the session
        }
        const bool pause = alone || n % mailbox_.HeadersPerPause() == 0;
        if (message_.HeaderFault != THeaderFault::None) {
            ListUnreadHeader(n);  // one such message must not stop the mailbox's sweep
            if (pause)
                Sleep(1);
            continue;
        }

        std::string subject, rawCopy;
        subjectValues.clear();
        message_.Headers.ExtractValues("Subject", subjectValues, &parseTurns_);
        if (!subjectValues.empty()) {
            rawCopy = UpToNul(subjectValues.front()).substr(0, kRawSubjectCopy);
            subject = header_text::SubjectForScreening(subjectValues.front(), settings_.screening.allCharsets);
        }
        const std::string sender = SenderText();
        const std::string contentType = UpToNul(message_.ContentType);

        report_.Progress(BlankControls(sender) + kOpenBracket + BlankControls(subject) + kCloseBracket);

        MessageTexts message;
        message.number = n;
        message.subject = subject;
        message.rawSubject = rawCopy;
        message.sender = sender;
        const std::string address = UpToNul(message_.From.Address);
        message.address = address;
        message.contentType = contentType;
        std::string displayName;
        std::vector<std::string> authResults;
        if (brandRule_) {
            displayName = header_text::SenderForScreening(message_.From.Name, settings_.screening.allCharsets);
            authResults = TopAuthenticationResults(message_.Headers.Lines);
            message.displayName = displayName;
            message.authResults = &authResults;
            if (learnId)
                tally.Count(brands::TopAuthservId(authResults));
        }
        ScreenMessage(message, settings, deleteList, learnId ? &pendingBrands : nullptr);
        if (pause)
            Sleep(1);  // sent ahead or cached: one pause per window of messages
    }

    FinishSweepCache();
    // Choices that rested on the provider's id, now that the mailbox told it.
    if (const std::string learned = tally.Learned(); !learned.empty()) {
        for (PendingBrand& p : pendingBrands)
            if (p.id == learned && Choose(p.examined.number, p.address, p.verdict, p.note, p.examined, deleteList))
                report_.ChosenLater(p.examined);
        std::sort(deleteList.begin(), deleteList.end());
    }
    current_.chosen = static_cast<int>(deleteList.size());
    deleteTotal_ = WrappingSum(deleteTotal_, static_cast<std::int32_t>(deleteList.size()));
    static const std::string kDryPanel = Sjis(" (試行: 削除していません)");
    report_.DeletionsCounted(deleteTotal_, DeletedText(deleteTotal_) + (dryRun_ ? kDryPanel : std::string()));

    std::vector<int> accepted;
    const DeletionPass pass = DeleteChosen(deleteList, accepted);
    if (pass == DeletionPass::GivenUp) {
        takeBackReport();
        return current_;
    }

    if (pass == DeletionPass::Sent) {
        if (!QuitAfterDeletions(accepted, reportStart))
            return current_;
    } else if (const StageResult closed = RunStage([&] { mailbox_.Close(); }); closed.Failed()) {
        mailbox_.Drop();
        takeBackReport();
        ReportEarlyEnd(SessionStage::Closing, 0, closed.failure);
        return current_;
    }
    current_.swept = true;
    if (!deleteList.empty())
        AppendToDeletionLog();
    // Gmail's own POP setting decides what a DELE does; by default its copy
    // stays in the Inbox and nothing seems deleted.
    if (!current_.deleted.empty() && ascii::EqualsNoCase(login_.host, "pop.gmail.com")) {
        static const std::string kGmail =
            Sjis("Gmail で削除したメールが Gmail に残るときは、Gmail の設定「メール転送と POP/IMAP」の"
                 "「POP でメールにアクセスする場合」で「Gmail のメールを削除する」か"
                 "「Gmail のメールをゴミ箱に移動する」を選んでください");
        report_.Warning(kGmail);
    }
    return current_;
}

// QUIT: the server carries out the deletions now, and only its "+OK" says
// they happened. A "-ERR", or QUIT never written, means none did: the
// report is taken back. Any other end once QUIT went out (no reply, a
// close, a reply that is no status) leaves them unknown: the chosen lines
// are logged all the same, marked unconfirmed, for the server may have
// deleted them. A stop meanwhile waits kQuitStopGraceMs for the reply.
bool MailboxSweep::QuitAfterDeletions(std::vector<int>& accepted, std::size_t reportStart)
{
    using AtQuit = RunAbandoned::AtQuit;
    std::exception_ptr stop;
    bool graceRanOut = false;
    StageResult closed;
    {
        // Armed once QUIT is written: before, the server has deleted nothing.
        // Disarmed again once the server confirmed them (IMAP, before its LOGOUT).
        TIdAntiFreezeGrace grace(kQuitStopGraceMs,
                                 [this] { return mailbox_.CommitSent() && !mailbox_.Committed(); });
        try {
            closed = RunStage([&] { mailbox_.Commit(); });  // a stray "+OK" does not pass for QUIT's
        } catch (const RunAbandoned&) {
            if (!mailbox_.CommitSent())
                throw;  // stopped before QUIT went out: nothing was deleted
            stop = std::current_exception();
            graceRanOut = true;
        }
        if (!stop)
            stop = grace.Held();
    }
    AtQuit at = AtQuit::Confirmed;
    if ((graceRanOut || closed.Failed()) && !mailbox_.Committed()) {
        const bool refused = closed.Failed() && [&] {
            try {
                std::rethrow_exception(closed.failure);
            } catch (const EIdProtocolReplyError&) {
                return true;
            } catch (...) {
                return false;
            }
        }();
        at = !mailbox_.CommitSent() ? AtQuit::Before
             : refused || accepted.empty() ? AtQuit::Refused
                                           : AtQuit::Unconfirmed;
    }
    if (stop) {
        try {
            std::rethrow_exception(stop);
        } catch (RunAbandoned& abandoned) {
            abandoned.quit = at;
        } catch (...) {
        }
        heldStop_ = stop;
    }
    if (at == AtQuit::Confirmed) {
        current_.deleted = std::move(accepted);
        return true;
    }
    mailbox_.Drop();  // without QUIT where a stray reply stopped it
    ReportEarlyEnd(SessionStage::Closing, 0,
                   graceRanOut ? std::make_exception_ptr(EIdReadTimeout()) : closed.failure);
    if (at == AtQuit::Unconfirmed) {
        static const std::string kUnconfirmed = Sjis(" 削除は未確認です (QUIT に +OK の応答がありません。サーバーは削除したかもしれません)");
        // IMAP carries them out at MOVE (or EXPUNGE), before its LOGOUT.
        static const std::string kImapUnconfirmed =
            Sjis(" 移動は未確認です (MOVE に OK の応答がありません。サーバーは移動したかもしれません)");
        static const std::string kImapUnconfirmedDelete =
            Sjis(" 削除は未確認です (EXPUNGE に OK の応答がありません。サーバーは削除したかもしれません)");
        current_.unconfirmed = std::move(accepted);
        const std::string line = serverText_ + (!login_.imap                              ? kUnconfirmed
                                                : login_.imapAction == ImapAction::Delete ? kImapUnconfirmedDelete
                                                                                          : kImapUnconfirmed);
        reportLines_.push_back(line);
        report_.Reported(line);
        AppendToDeletionLog();
        return false;
    }
    TakeBackReport(reportStart);
    static const std::string kNotConfirmed =
        Sjis(" 削除は確定していません: サーバーが QUIT に +OK を返さなかったため、記録しません");
    static const std::string kImapNotConfirmed = Sjis(" 移動は確定していないため、記録しません");
    static const std::string kImapNotConfirmedDelete = Sjis(" 削除は確定していないため、記録しません");
    report_.Outcome(serverText_ + (!login_.imap                              ? kNotConfirmed
                                   : login_.imapAction == ImapAction::Delete ? kImapNotConfirmedDelete
                                                                             : kImapNotConfirmed));
    return false;
}

// The rules read the first 2000 bytes of the sender and a report line shows
// at most 2047, so no more is kept: a header's huge display name is not
// copied about. Undecoded (the default), no more than that is even built.
std::string MailboxSweep::SenderText() const
{
    std::string sender;
    if (settings_.screening.allCharsets) {
        // Each part decoded before they are put together: a name of any
        // charset is then quoted as one the record decoded itself.
        TIdEMailAddressItem decoded;
        decoded.Name = header_text::SenderForScreening(message_.From.Name, true);
        decoded.Address = header_text::SenderForScreening(message_.From.Address, true);
        sender = decoded.Text(kLineLimit);
    } else {
        sender = header_text::SenderForScreening(message_.From.Text(kLineLimit), false);
    }
    if (sender.size() > kLineLimit)
        sender.resize(kLineLimit);
    return sender;
}

void MailboxSweep::ListUnreadHeader(int number)
{
    static const std::string kUnread = Sjis(" ヘッダーを読めないため、判定せずに残します: ");
    static const std::string kLongLine = Sjis("16384 バイトを超える行があります");
    static const std::string kBadWord = Sjis("符号化された文字列が正しくありません");
    static const std::string kBadAddress = Sjis("アドレスを読めません");
    static const std::string kOther = Sjis("読めない項目があります");
    std::string why = kOther;
    if (message_.HeaderFault == THeaderFault::LineTooLong) {
        why = kLongLine;
    } else if (message_.HeaderFailure) {
        try {
            std::rethrow_exception(message_.HeaderFailure);
        } catch (const EConvertError&) {
            why = kBadWord;
        } catch (const EIdException& e) {
            if (e.Reason == FailureReason::BadAddress)
                why = kBadAddress;
        } catch (const std::exception&) {
        }
    }
    report_.Progress(MessageNumberText(number) + kUnread + why);
    ExaminedMessage examined;
    examined.number = number;
    examined.unread = why;
    report_.Examined(examined);
}

void MailboxSweep::ScreenMessage(const MessageTexts& message, const ScreenSettings& settings, std::vector<int>& deleteList,
                             std::vector<PendingBrand>* pending)
{
    ScreenSettings now = settings;
    // Read per message, as the window's box stands now.
    now.deleteWithoutSubject = hooks_ ? hooks_->DeleteWithoutSubject() : settings_.rules.noSubject;
    ExaminedMessage examined;
    examined.number = message.number;
    examined.sender = message.sender;
    examined.subject = message.subject;
    BrandNote note;
    if (auto choice = ScreenChoice(message, now, &note)) {
        Choose(message.number, message.address, *choice, note, examined, deleteList);
    } else {
        examined.brand = note.brand;
        if (pending && !note.pendingId.empty()) {
            BrandNote dmarc = note;
            dmarc.reason = "dmarc";
            pending->push_back({note.pendingId, std::string(message.address),
                                BrandVerdict(message, now, note.brand, "dmarc"), dmarc, examined});
        }
    }
    report_.Examined(examined);
}

bool MailboxSweep::Choose(int number, std::string_view address, const ScreenVerdict& verdict, const BrandNote& note,
                      ExaminedMessage& examined, std::vector<int>& deleteList)
{
    examined.brand = note.brand;
    if (const int kept = allowList_.Match(address); kept >= 0) {
        report_.Progress(AllowKeptLine(number, allowList_.Entry(kept)));
        examined.allowed = allowList_.Entry(kept);
        return false;
    }
    static const std::string kDryMark = Sjis("[試行] ");
    deleteList.push_back(number);
    const std::string shown = dryRun_ ? kDryMark + verdict.line : verdict.line;
    reportLines_.push_back(shown);
    report_.Reported(shown);
    examined.chosen = true;
    examined.rule = verdict.rule;
    examined.match = verdict.match;
    examined.reason = verdict.rule == ScreenRule::Brand ? note.reason : std::string();
    return true;
}

void MailboxSweep::TakeBackReport(std::size_t keep)
{
    if (keep >= reportLines_.size())
        return;
    const int count = static_cast<int>(reportLines_.size() - keep);
    reportLines_.resize(keep);
    report_.ReportTakenBack(count);
}

void MailboxSweep::AppendToDeletionLog()
{
    if (dryRun_)
        return;  // nothing was deleted
    std::string collected;
    for (const std::string& line : reportLines_) {
        collected += line;
        collected += "\r\n";
    }
    // A record that did not reach the file must not look written.
    const DeletionLogResult logged = AppendDeletionLog(collected);
    if (logged)
        report_.Outcome(logged.stamp);
    else
        report_.Progress(DeletionLogFailureLine(logged.error));
}

void MailboxSweep::ReportEarlyEnd(SessionStage stage, int number, std::exception_ptr failure)
{
    current_.failure = SweepFailureLine(stage, number, failure, login_.oauth ? login_.accessToken : login_.password,
                                        login_.imap) +
                       OAuthLoginFailed(login_, failure);
    current_.failureCode = SweepFailureCode(stage, failure);
    report_.Failure(current_.failure);
}
