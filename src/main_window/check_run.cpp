#include "main_window/unit1.h"

#include "sweep/allow_list.h"
#include "sweep/kept_copies.h"
#include "sweep/missing_lists.h"
#include "platform/datetime.h"
#include "main_window/window_texts.h"
#include "mail/antifreeze.h"
#include "mail/pop3.h"
#include "platform/sjis.h"
#include "platform/sleep.h"
#include "platform/text.h"

namespace {

constexpr unsigned kAccountPause = 5000;

bool AllDigits(const std::string& s)
{
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// The window's own account is swept only when every field is filled in.
bool WindowAccountComplete(const TForm1& form)
{
    const std::string& port = form.EditPORT->Text();
    return !form.EditHOST->Text().empty() && !port.empty() && !form.EditUSERID->Text().empty() &&
           !form.EditPASSWD->Text().empty() && AllDigits(port);
}

// The pause after each account waits in slices that give the anti-freeze hook
// its turn, as network waits do: the window answers and a close ends the run.
// What the sweep wrote is shown first, not after the pause.
void PauseAfterAccount(TMemo* memo1, TMemo* memo2)
{
    memo1->ShowPendingLines();
    memo2->ShowPendingLines();
    SleepInSlices(kAccountPause, static_cast<unsigned>(TIdAntiFreeze::SliceMs()), [] { TIdAntiFreeze::DoProcess(); });
}

bool AccountsLoaded(const TForm1& form)
{
    return AccountCount > 0 || WindowAccountComplete(form);
}

// The folder line of a per-user start stays first whatever a run shows.
void ClearMemo1(TForm1& form)
{
    form.Memo1->Lines.Clear();
    if (!form.FolderLine.empty())
        form.Memo1->Lines.Add(form.FolderLine);
}

// Memo1 emptied for a run; a run with no account to sweep says where the
// account list goes.
void StartMemo1(TForm1& form)
{
    ClearMemo1(form);
    for (const std::string& line : AccountListLines(AccountsLoaded(form)))
        form.Memo1->Lines.Add(line);
}

// A run that cannot start would otherwise look like a clean sweep; every list
// file in the way is named, so that one look tells all there is to make.
void ShowMissingList(TForm1& form, const char* file)
{
    ClearMemo1(form);
    for (const std::string& line : StoppedRunLines(file, AccountsLoaded(form)))
        form.Memo1->Lines.Add(line);
}

}  // namespace

void TForm1::PrepareAccount(const std::string& name, const std::string& host, int port, const std::string& user,
                            const std::string& password)
{
    ServerText = "Server:" + name;
    Memo1->Lines.Add(ServerText);
    IdPOP3->Host = host;
    IdPOP3->Port = port;
    IdPOP3->Username = user;
    IdPOP3->Password = password;
    ChooseTls(host, port);
}

std::string TForm1::RunCaption(const std::string& account) const
{
    static const std::string kDryMark = Sjis(" [試行]");
    return kAppTitle + (dryRun_ ? kDryMark : std::string()) + account;
}

void TForm1::SetDryRunRequested(bool on)
{
    dryRunRequested_ = dryRun_ = on;
    SetCaption(RunCaption());
}

void TForm1::CheckAllAccounts(TObject* Sender)
{
    const auto clearRunPanes = [this](bool start) {
        if (start)
            StartMemo1(*this);
        else
            ClearMemo1(*this);
        Memo3->Lines.Clear();
        DeleteTotal = 0;
        ReceivedTotal = 0;
    };
    // The settings come first: [lists] says how the list files are read.
    SettingsResult settings = ReadRunSettings();
    if (!settings.settings) {  // a setting not understood: no server is contacted
        clearRunPanes(false);
        Memo1->Lines.Add(SettingsStopLine(settings.problem));
        return;
    }
    const ListEncodingChoice encoding = settings.settings->lists.encoding;
    const AccountListLoad accountList = LoadAccountList(kAccountListFile, encoding);
    const PatternListRead subjects = ReadPatternList(kSubjectListFile, SubjectPatterns, encoding);
    if (subjects.count < 0)
        return ShowMissingList(*this, kSubjectListFile);
    const PatternListRead senders = ReadPatternList(kFromListFile, FromPatterns, encoding);
    if (senders.count < 0)
        return ShowMissingList(*this, kFromListFile);
    const int subjectCount = subjects.count;
    const int fromCount = senders.count;

    const AllowListLoad allow = LoadAllowList(AllowPatterns, encoding);  // optional

    clearRunPanes(true);
    for (const auto* lines : {&accountList.lines, &subjects.lines, &senders.lines, &allow.lines})
        for (const std::string& line : *lines)
            Memo1->Lines.Add(line);
    if (!allow.stopLine.empty()) {  // no server is contacted
        Memo1->Lines.Add(allow.stopLine);
        return;
    }
    settings_ = std::move(*settings.settings);
    // Folded like the subject and sender lists, so that no string protects less than it matches.
    allowList_.Assign(AllowPatterns, allow.count, PatternSet::Search::Automaton,
                      settings_.screening.normalize ? PatternSet::Fold::ForMatching : PatternSet::Fold::AsWritten);
    dryRun_ = dryRunRequested_ || settings_.sweep.dryRun;
    SetCaption(RunCaption());
    if (!settings_.sweep.keepCopies.empty() && !dryRun_) {
        // A folder that cannot be made shows per message, when a copy fails.
        if (PrepareKeptCopyFolder(settings_.sweep.keepCopies).empty())
            RemoveOldCopies(settings_.sweep.keepCopies, settings_.sweep.keepDays, ClockNow());
    }

    // A table that fits no account usually means an account misses the TLS
    // written for it: say so before the sweeps.
    std::vector<AccountAddress> accounts;
    for (int k = 0; k < AccountCount; ++k)
        accounts.push_back({AccountTable[k].Host, ReadDecimal(AccountTable[k].Port)});
    if (WindowAccountComplete(*this))
        accounts.push_back({EditHOST->Text(), ReadDecimal(EditPORT->Text())});
    for (const std::string& line : UnmatchedServerLines(settings_, accounts))
        Memo1->Lines.Add(line);

    for (int k = 0; k < AccountCount; ++k) {
        const AccountRecord& account = AccountTable[k];
        SetCaption(RunCaption(account.Label));
        accountLabel_ = account.Label;
        PrepareAccount(account.Label, account.Host, ReadDecimal(account.Port), account.UserId, account.Passwd);
        SweepMailbox(Sender, subjectCount, fromCount);
        PauseAfterAccount(Memo1, Memo2);
    }
    if (AccountCount > 0)
        SetCaption(RunCaption());

    if (!WindowAccountComplete(*this))
        return;
    const std::string& host = EditHOST->Text();
    accountLabel_.clear();
    PrepareAccount(host, host, ReadDecimal(EditPORT->Text()), EditUSERID->Text(), EditPASSWD->Text());
    SweepMailbox(Sender, subjectCount, fromCount);
    SetCaption(RunCaption());
    PauseAfterAccount(Memo1, Memo2);
}
