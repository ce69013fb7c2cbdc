#include "sweep/check_run.h"

#include "brands/brands.h"

#include "header_cache/header_cache.h"
#include "mail/message.h"
#include "mail/pop3.h"
#include "platform/datetime.h"
#include "platform/sjis.h"
#include "platform/text.h"
#include "sweep/allow_list.h"
#include "sweep/kept_copies.h"
#include "sweep/missing_lists.h"

CheckRun::CheckRun(TIdPOP3& pop3, TIdMessage& message, PatternTables tables, SweepReport& report)
    : pop3_(pop3), message_(message), otherTurns_(message.Turns), tables_(tables), report_(report)
{
    message_.Turns = &parseTurns_;
}

CheckRun::~CheckRun()
{
    message_.Turns = otherTurns_;
}

int EnglishRuleFlagsFor(bool english, bool outsideJp, bool multipart)
{
    if (!english)
        return 0;
    return kEnglishDelete + (outsideJp ? kEnglishOutsideJp : 0) + (multipart ? kEnglishMultipart : 0);
}

void PrepareSweepClient(TIdPOP3& pop3, TIdMessage& message)
{
    pop3.MaxLineAction = maException;
    // A server that accepts and then never answers must not hold the run
    // (and with it every later run) for ever.
    pop3.ReadTimeout = kPop3ReadTimeout;
    message.NoDecode = true;
    message.KeepAddressLists = false;  // the rules read From alone
    message.KeepSubject = false;       // the sweep decodes the raw Subject value for its rules
    message.NoEncode = true;
    message.Encoding = meMIME;
    message.AttachmentEncoding = "MIME";
}

void CheckRun::ClearRun(bool run)
{
    report_.RunCleared(run);
    if (!run)
        return;
    reportLines_.clear();
    receivedTotal_ = deleteTotal_ = 0;
}

void CheckRun::PrepareAccount(const std::string& name, const std::string& label, const std::string& host, int port,
                              const std::string& user, const std::string& password)
{
    serverText_ = "Server:" + name;
    report_.ServerNamed(serverText_);
    report_.Progress(serverText_);
    accountLabel_ = label;
    pop3_.Host = host;
    pop3_.Port = port;
    pop3_.Username = user;
    pop3_.Password = password;
    ChooseTls(host, port);
}

RunResult CheckRun::CheckAllAccounts(const RunOptions& options)
{
    options_ = options;
    RunResult result;
    // The settings come first: [lists] says how the list files are read.
    SettingsResult settings = ReadRunSettings();
    if (!settings.settings) {  // a setting not understood: no server is contacted
        ClearRun(true);
        report_.RunStopped(SettingsStopLine(settings.problem));
        result.stoppedBeforeServers = true;
        return result;
    }
    const ListEncodingChoice encoding = settings.settings->lists.encoding;
    const AccountListLoad accountList = LoadAccountList(kAccountListFile, encoding);
    const bool loaded = AccountCount > 0 || options_.extraAccount.has_value();
    // A run that cannot start would otherwise look like a clean sweep; every
    // list file in the way is named, so that one look tells all there is to make.
    const auto stopForMissing = [&](const char* file) {
        ClearRun(false);
        for (const std::string& line : StoppedRunLines(file, loaded))
            report_.RunStopped(line);
        result.stoppedBeforeServers = true;
        return result;
    };
    const PatternListRead subjects = ReadPatternList(kSubjectListFile, tables_.subjects, encoding);
    if (subjects.count < 0)
        return stopForMissing(kSubjectListFile);
    const PatternListRead senders = ReadPatternList(kFromListFile, tables_.senders, encoding);
    if (senders.count < 0)
        return stopForMissing(kFromListFile);

    const AllowListLoad allow = LoadAllowList(tables_.allowed, encoding);  // optional

    ClearRun(true);
    // A run with no account to sweep says where the account list goes.
    for (const std::string& line : AccountListLines(loaded))
        report_.Progress(line);
    if (const std::string open = AccountListAccessLine(); !open.empty())
        report_.Warning(open);
    for (const auto* lines : {&accountList.lines, &subjects.lines, &senders.lines, &allow.lines})
        for (const std::string& line : *lines)
            report_.Progress(line);
    if (!allow.stopLine.empty()) {  // no server is contacted
        report_.RunStopped(allow.stopLine);
        result.stoppedBeforeServers = true;
        return result;
    }
    settings_ = std::move(*settings.settings);
    if (const std::string stop = LoadBrands(); !stop.empty()) {  // no server is contacted
        report_.RunStopped(stop);
        result.stoppedBeforeServers = true;
        return result;
    }
    const bool normalize = settings_.screening.normalize;
    // Folded like the subject and sender lists, so that no string protects less than it matches.
    allowList_.Assign(tables_.allowed, allow.count, normalize);
    // Lines that match far more, or nothing at all, than they seem to say:
    // told on every run until mended, and read as written.
    for (auto lines : {PatternWarnings(kSubjectListFile, tables_.subjects, subjects, normalize),
                       PatternWarnings(kFromListFile, tables_.senders, senders, normalize),
                       AllowListWarnings(kAllowListFile, allowList_, allow.patterns)})
        for (const std::string& line : lines)
            report_.Warning(line);
    if (options_.rulesFromSettings)
        options_.englishRuleFlags = EnglishRuleFlagsFor(settings_.rules.english, settings_.rules.englishOutsideJp,
                                                        settings_.rules.englishMultipart);
    dryRun_ = options_.dryRunRequested || settings_.sweep.dryRun;
    report_.DryRunKnown(dryRun_);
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
    if (options_.extraAccount)
        accounts.push_back({options_.extraAccount->host, options_.extraAccount->port});
    for (const std::string& line : UnmatchedServerLines(settings_, accounts))
        report_.Progress(line);

    const auto sweep = [&] {
        SweepOne(subjects.count, senders.count);
        result.accounts.push_back(current_);
        report_.AccountEnded(current_);
        RethrowHeldStop();
    };
    for (int k = 0; k < AccountCount; ++k) {
        const AccountRecord& account = AccountTable[k];
        report_.AccountChanged(account.Label);
        PrepareAccount(account.Label, account.Label, account.Host, ReadDecimal(account.Port), account.UserId,
                       account.Passwd);
        sweep();
        report_.PauseAfterAccount();
    }
    if (AccountCount > 0)
        report_.AccountChanged({});

    if (options_.extraAccount) {
        const ExtraAccount& extra = *options_.extraAccount;
        PrepareAccount(extra.host, {}, extra.host, extra.port, extra.user, extra.password);
        sweep();
        report_.AccountChanged({});
        report_.PauseAfterAccount();
    }
    result.reportLines = reportLines_;
    return result;
}
