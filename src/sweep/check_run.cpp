#include "sweep/check_run.h"

#include "brands/brands.h"

#include "mail/antifreeze.h"
#include "mail/message.h"
#include "platform/datetime.h"
#include "platform/sjis.h"
#include "platform/text.h"
#include "sweep/allow_list.h"
#include "sweep/kept_copies.h"
#include "sweep/mailbox_sweep.h"
#include "sweep/missing_lists.h"

CheckRun::CheckRun(RunTools& tools, SweepReport& report, SweepHooks* hooks)
    : tools_(tools),
      message_(tools.Message()),
      parseTurns_(std::make_unique<TIdAntiFreezeTurns>()),
      otherTurns_(message_.Turns),
      tables_(tools.Tables()),
      report_(report),
      hooks_(hooks)
{
    message_.Turns = parseTurns_.get();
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

void CheckRun::ClearRun(bool run)
{
    report_.RunCleared(run);
    if (run)
        tally_ = RunTally{};
}

RunResult CheckRun::CheckAllAccounts(const RunOptions& options)
{
    options_ = options;
    lastSettings_.reset();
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
    const PatternLoad patterns = tools_.LoadPatterns(encoding);
    if (patterns.missing)
        return stopForMissing(patterns.missing);
    const PatternListRead& subjects = patterns.subjects;
    const PatternListRead& senders = patterns.senders;
    const AllowListLoad& allow = patterns.allow;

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
    lastSettings_ = std::make_shared<const Settings>(settings_);
    const bool normalize = settings_.screening.normalize;
    // The rules of every sweep: the lists' automatons are built once a run.
    PatternSet subjectSet, senderSet;
    const auto fold = normalize ? PatternSet::Fold::ForMatching : PatternSet::Fold::AsWritten;
    subjectSet.Assign(tables_.subjects, subjects.count, PatternSet::Search::Automaton, fold);
    senderSet.Assign(tables_.senders, senders.count, PatternSet::Search::Automaton, fold);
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

    ScreenSettings screening;
    screening.normalize = normalize;
    screening.subjects = &subjectSet;
    screening.senders = &senderSet;
    screening.englishRuleFlags = options_.englishRuleFlags;
    screening.englishByScript = settings_.screening.allCharsets;
    screening.brands = brandRule_.get();
    screening.attachmentMeansMixed = settings_.rules.englishAttachment == EnglishAttachment::Mixed;
    const SweepContext context{tools_.Box(), message_, *parseTurns_, report_, hooks_, settings_,
                               dryRun_, screening, allowList_, passwordCommandTimeoutMs_};
    const auto sweep = [&](const SweepAccount& account) {
        // An IMAP account of several folders sweeps each in a session of its
        // own, named with its folder; one folder leaves every line as it was.
        const ServerSettings* server = settings_.FindServer(account.host, account.port);
        std::vector<std::string> folders{std::string()};
        if (server && server->protocol == MailProtocol::Imap && server->folders.size() > 1)
            folders = server->folders;
        for (const std::string& folder : folders) {
            SweepAccount one = account;
            one.folder = folder;
            if (!folder.empty())
                one.name += " (" + Utf8ToSjis(folder) + ")";
            MailboxSweep mailbox(one, context, tally_);
            try {
                result.accounts.push_back(mailbox.Sweep());
                report_.AccountEnded(result.accounts.back());
                mailbox.RethrowHeldStop();
            } catch (RunAbandoned& stop) {
                stop.session = mailbox.Session();
                throw;
            }
        }
    };
    for (int k = 0; k < AccountCount; ++k) {
        const AccountRecord& account = AccountTable[k];
        report_.AccountChanged(account.Label);
        sweep(AccountFrom(account));
        PauseAfterAccount();
    }
    if (AccountCount > 0)
        report_.AccountChanged({});

    if (options_.extraAccount) {
        sweep(AccountFrom(*options_.extraAccount));
        report_.AccountChanged({});
        PauseAfterAccount();
    }
    result.reportLines = tally_.reportLines;
    return result;
}

void CheckRun::PauseAfterAccount()
{
    if (hooks_)
        hooks_->PauseAfterAccount();
}
