/*
 * Builds the brand rule a run screens with and settles which authserv-ids count for an account.
 * CheckAllAccounts calls LoadBrands once settings_ is filled and before any sweep; a non-empty
 * return is the line that stops the run. When TrustedAuthservIds finds no ids, AuthservTally can
 * supply one from the messages counted.
 */
#include "sweep/brand_screening.h"

#include <unistd.h>

#include "brands/brands.h"
#include "platform/locale_text.h"
#include "platform/sjis.h"
#include "sweep/check_run.h"

namespace {

constexpr std::size_t kDistinctIds = 64;

// Trailing dots go too, so "POP.GMAIL.COM." becomes "pop.gmail.com" and meets the exact comparison
// in TrustedAuthservIds.
std::string LowerHost(std::string host)
{
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    for (char& c : host)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return host;
}

std::string ProgramPath()
{
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    return n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
}

std::string ProblemLine(const std::string& path, const brands::DataProblem& p)
{
    static const std::string kStopped = Sjis(" (チェックを中止しました)");
    return DescribeSettingsProblem(LocaleToSjis(path), SettingsProblem{p.line, p.column, p.text}) + kStopped;
}

}  // namespace

std::vector<std::string> TrustedAuthservIds(const Settings& settings, const std::string& host, int port)
{
    if (const ServerSettings* server = settings.FindServer(host, port); server && !server->authservIds.empty())
        return server->authservIds;
    // Gmail's mail is stamped by its own receiving servers, however it is read.
    if (const std::string lower = LowerHost(host); lower == "pop.gmail.com" || lower == "imap.gmail.com")
        return {"mx.google.com"};
    return {};
}

void AuthservTally::Count(const std::string& topId)
{
    // Counted before the empty check, so messages without an id still lower every id's share.
    ++messages_;
    if (topId.empty())
        return;
    if (auto it = counts_.find(topId); it != counts_.end())
        ++it->second;
    else if (counts_.size() < kDistinctIds)
        counts_.emplace(topId, 1);
}

std::string AuthservTally::Learned() const
{
    if (messages_ < 10)
        return {};
    // With 10 messages an id needs 9 (90 >= 90); 8 gives 80 and fails. Two ids cannot both reach
    // the share, so map order does not matter.
    for (const auto& [id, count] : counts_)
        if (static_cast<long>(count) * 10 >= static_cast<long>(messages_) * 9)
            return id;
    return {};
}

std::string CheckRun::LoadBrands()
{
    // Dropped first, so that neither a disabled rule nor a failed load leaves an earlier one in
    // use.
    brandRule_.reset();
    if (!settings_.screening.brands)
        return {};
    // The installed list first, then the working folder's additions.
    const std::string installed = brands::InstalledBrandFile(ProgramPath(), SARAKIYO_FULL_DATADIR "/sarakiyo/brands.toml");
    brands::DataResult data;
    // An empty base, so the working folder's file can stand alone when no installed list is found.
    data.data.emplace();
    if (!installed.empty()) {
        data = brands::ReadBrandFile(installed, {}, /*optional=*/false);
        if (!data.data)
            return ProblemLine(installed, data.problem);
    }
    const bool own = access(brands::kBrandFile, F_OK) == 0;
    if (installed.empty() && !own)
        return ProblemLine("share/sarakiyo/brands.toml", brands::ReadBrandFile("/nonexistent", {}, false).problem);
    data = brands::ReadBrandFile(brands::kBrandFile, std::move(*data.data), /*optional=*/true);
    if (!data.data)
        return ProblemLine(brands::kBrandFile, data.problem);
    brandRule_ = std::make_unique<brands::BrandRule>(std::move(*data.data));
    return {};
}
