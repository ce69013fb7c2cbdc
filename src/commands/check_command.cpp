#include "commands/check_command.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_line.h"
#include "commands/log_reader.h"
#include "commands/one_run_texts.h"
#include "commands/user_folder.h"
#include "platform/sjis.h"
#include "platform/stop_signals.h"
#include "platform/text.h"
#include "sweep/check_run.h"
#include "sweep/run_abandoned.h"
#include "sweep/run_tools.h"

namespace {

void AppendJsonString(std::string& out, const std::string& utf8)
{
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20 || b == 0x7F) {
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

// A Shift_JIS text as a JSON string in UTF-8.
std::string JsonText(const std::string& sjis)
{
    std::string out;
    AppendJsonString(out, SjisToUtf8(sjis));
    return out;
}

// An IMAP folder of an account that sweeps several (UTF-8 already).
std::string FolderJson(const std::string& folder)
{
    std::string out;
    if (!folder.empty())
        AppendJsonString(out += ",\"folder\":", folder);
    return out;
}

// A user id as pop3_list.txt holds it (its bytes, UTF-8 or Shift_JIS).
std::string JsonUserId(const std::string& raw)
{
    std::string out;
    AppendJsonString(out, IsValidUtf8(raw) ? raw : SjisToUtf8(raw));
    return out;
}

const char* RuleName(ScreenRule rule)
{
    switch (rule) {
    case ScreenRule::Subject: return "subject";
    case ScreenRule::NoSubject: return "no_subject";
    case ScreenRule::Sender: return "sender";
    case ScreenRule::English: return "english";
    case ScreenRule::Brand: return "brand";
    }
    return "subject";
}

// What the window shows in its panes, for a terminal or a journal.
class TerminalReport : public SweepReport {
public:
    explicit TerminalReport(bool json) : json_(json), converter_(TerminalCodeset()) {}

    void RunCleared(bool) override {}
    void RunStopped(const std::string& line) override { Write(stderr, line); }
    void DryRunKnown(bool dryRun) override { dryRun_ = dryRun; }
    void AccountChanged(const std::string& name) override { account_ = name; }
    void Progress(const std::string& line) override { Write(json_ ? stderr : stdout, line); }
    void Examined(const ExaminedMessage& message) override
    {
        if (json_)
            examined_.push_back(message);
    }
    void ChosenLater(const ExaminedMessage& message) override
    {
        for (ExaminedMessage& m : examined_)
            if (m.number == message.number)
                m = message;
    }
    void Reported(const std::string& line) override { Write(json_ ? stderr : stdout, line); }
    void ReportTakenBack(int) override {}
    void Outcome(const std::string& line) override { Write(json_ ? stderr : stdout, line); }
    void Warning(const std::string& line) override { Write(stderr, line); }
    // A cron mail or the journal shows these lines alone: each names its account.
    void Failure(const std::string& line) override { Write(stderr, account_.empty() ? line : account_ + ": " + line); }
    void ReceivedCounted(std::int32_t, const std::string&) override {}
    void DeletionsCounted(std::int32_t, const std::string&) override {}
    void AccountEnded(const AccountResult& account) override
    {
        if (!json_)
            return;
        const std::string label = JsonText(account.label);
        for (const ExaminedMessage& m : examined_) {
            std::string o = "{\"type\":\"message\",\"account\":" + label + FolderJson(account.folder) +
                            ",\"number\":" + std::to_string(m.number) +
                            ",\"sender\":" + JsonText(m.sender) + ",\"subject\":" + JsonText(m.subject) +
                            ",\"chosen\":" + (m.chosen ? "true" : "false") + ",\"rule\":" +
                            (m.rule ? std::string("\"") + RuleName(*m.rule) + "\"" : std::string("null")) +
                            ",\"match\":" + (m.rule && !m.match.empty() ? JsonText(m.match) : std::string("null")) +
                            ",\"deleted\":" + DeletedJson(account, m.number);
            if (!m.brand.empty()) {  // a brand claimed; reason null when the rule did not choose it
                AppendJsonString(o += ",\"brand\":", m.brand);
                o += ",\"reason\":" + (m.reason.empty() ? std::string("null") : "\"" + m.reason + "\"");
            }
            if (!m.unread.empty())
                o += ",\"unread\":" + JsonText(m.unread);
            if (!m.allowed.empty())  // a rule chose it; this entry kept it
                o += ",\"allowed\":" + JsonText(m.allowed);
            WriteJson(o + DryRunJson() + "}");
        }
        examined_.clear();
        WriteJson("{\"type\":\"account\",\"account\":" + label + ",\"host\":" + JsonText(account.host) +
                  ",\"port\":" + std::to_string(account.port) + ",\"user\":" + JsonUserId(account.user) +
                  FolderJson(account.folder) +
                  ",\"received\":" + std::to_string(account.received) + ",\"chosen\":" +
                  std::to_string(account.chosen) + ",\"deleted\":" + std::to_string(account.deleted.size()) +
                  (account.unconfirmed.empty()
                       ? std::string()
                       : ",\"unconfirmed\":" + std::to_string(account.unconfirmed.size())) +
                  ",\"swept\":" + (account.swept ? "true" : "false") + ",\"failure\":" +
                  (account.failure.empty() ? std::string("null") : JsonText(account.failure)) +
                  ",\"failure_code\":" +
                  (account.failureCode.empty() ? std::string("null") : "\"" + account.failureCode + "\"") +
                  DryRunJson() + "}");
    }

private:
    // null: DELE accepted and QUIT written, but its "+OK" never came.
    static const char* DeletedJson(const AccountResult& account, int number)
    {
        const auto in = [number](const std::vector<int>& v) { return std::find(v.begin(), v.end(), number) != v.end(); };
        return in(account.deleted) ? "true" : in(account.unconfirmed) ? "null" : "false";
    }
    void Write(std::FILE* to, const std::string& sjis)
    {
        std::string out;
        converter_.Feed(sjis, out);
        converter_.Finish(out);
        out += '\n';
        std::fwrite(out.data(), 1, out.size(), to);
        std::fflush(to);
    }
    void WriteJson(const std::string& line)
    {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    // Every object of a dry run says so: nothing it shows was deleted.
    std::string DryRunJson() const { return dryRun_ ? ",\"dry_run\":true" : ""; }

    bool json_;
    bool dryRun_ = false;
    std::string account_;  // the label (or host) of the account being swept
    LogTextConverter converter_;
    std::vector<ExaminedMessage> examined_;  // this account's, until it ends
};

// What the stop left of an IMAP session: MOVE (or EXPUNGE) carries out
// what QUIT does for POP3.
std::string ImapStopLine(RunAbandoned::AtQuit at, bool move)
{
    const std::string done = move ? "移" : "削除";
    const std::string command = move ? "MOVE" : "EXPUNGE";
    switch (at) {
    case RunAbandoned::AtQuit::Before: break;
    case RunAbandoned::AtQuit::Confirmed:
        return Sjis("チェックを中断しました: その回の" + std::string(move ? "移動" : "削除") + "はサーバーが " + command +
                    " に OK を返して確定し、記録しました");
    case RunAbandoned::AtQuit::Refused:
        return Sjis("チェックを中断しました: サーバーが " + command + " を断ったため、その回のメールは" + done +
                    "していません");
    case RunAbandoned::AtQuit::Unconfirmed:
        return Sjis("チェックを中断しました: " + command +
                    " に OK の応答がないまま接続を閉じました (止めてから最長 5 秒待ちます)。サーバーはその回のメールを" +
                    done + "したかもしれません (del_pop_log.txt に未確認として記録しました)");
    }
    return Sjis("チェックを中断しました: 開いていた接続は閉じました。その回のメールは" + done + "していません");
}

// What the stop left of the session it found.
const std::string& StopLine(RunAbandoned::AtQuit at)
{
    static const std::string kBefore = Sjis("チェックを中断しました: 開いていた接続は QUIT なしで閉じたため、サーバーはその回のメールを削除しません");
    static const std::string kConfirmed = Sjis("チェックを中断しました: その回の削除はサーバーが QUIT に +OK を返して確定し、記録しました");
    static const std::string kRefused = Sjis("チェックを中断しました: その回の削除は QUIT で確定しなかったため、サーバーは削除していません");
    static const std::string kUnconfirmed = Sjis("チェックを中断しました: QUIT に +OK の応答がないまま接続を閉じました (止めてから最長 5 秒待ちます)。サーバーはその回のメールを削除したかもしれません (del_pop_log.txt に未確認として記録しました)");
    switch (at) {
    case RunAbandoned::AtQuit::Before: break;
    case RunAbandoned::AtQuit::Confirmed: return kConfirmed;
    case RunAbandoned::AtQuit::Refused: return kRefused;
    case RunAbandoned::AtQuit::Unconfirmed: return kUnconfirmed;
    }
    return kBefore;
}

// The check in the current folder, entered and locked.
int RunCheck(bool dryRun, bool json)
{
    CatchStopSignals();
    // The run's own tools; every waiting slice looks for a stop signal, busy or not.
    RunTools tools(
        [] {
            if (StopSignal())
                throw RunAbandoned();
        },
        /*onlyWhenIdle=*/false);
    TerminalReport report(json);
    // No hooks: nobody reads a pane between accounts, and the no-subject
    // rule is sarakiyo.toml's.
    CheckRun run(tools, report);
    RunOptions options;
    options.dryRunRequested = dryRun;
    options.rulesFromSettings = true;
    RunResult result;
    try {
        if (StopSignal())
            throw RunAbandoned();
        result = run.CheckAllAccounts(options);
    } catch (const RunAbandoned& stop) {
        // A session a failed sweep left open is dropped without QUIT too.
        tools.DropConnection();
        const std::string line = stop.session == RunAbandoned::Session::Pop3
                                     ? StopLine(stop.quit)
                                     : ImapStopLine(stop.quit, stop.session == RunAbandoned::Session::ImapMove);
        report.Failure(line + (StopSignal() == SIGINT ? " (SIGINT)" : " (SIGTERM)"));
        return kCheckEndedEarly;
    }
    if (result.stoppedBeforeServers)
        return kCheckStopped;
    if (result.accounts.empty()) {  // a timer that checks nothing must not look fine
        static const std::string kNoAccount = Sjis("pop3_list.txt にアカウントがないため、チェックしませんでした");
        report.RunStopped(kNoAccount);
        return kCheckStopped;
    }
    for (const AccountResult& account : result.accounts)
        if (!account.swept)
            return kCheckEndedEarly;
    return kCheckSwept;
}

}  // namespace

int RunCheckCommand(const CommandLine& command, bool japanese)
{
    // A check that cannot reach its folder stopped before any server, as one
    // stopped by its list files.
    const WorkingFolder folder = EnterWorkingFolder(command, japanese);
    if (!folder.error.empty())
        return Print(stderr, folder.error, kCheckStopped);
    if (!folder.lock.Held())  // no window, no display, no Qt
        return Print(stderr, FolderInUseText(folder.shown, FolderInUse::Check, japanese), kCheckBusy);
    return RunCheck(command.dryRun, command.json);
}
