/*
 * Cleans a sender's domain, cuts it to its registrable part with libpsl, and tests it against a
 * brand's domain. The tests compare bytes, so both sides should already be in CleanDomain's form.
 * LooksLike takes the registrable part and the full domain separately: the full one to find a
 * brand's labels buried inside it, the registrable one to judge its spelling.
 */
#include "brands/domains.h"

#include <libpsl.h>

#include "brands/folding.h"

namespace brands {
namespace {

const psl_ctx_t* Psl()
{
    // The system's list (publicsuffix package) where it is, else the one libpsl was built with.
    static const psl_ctx_t* psl = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return psl;
}

std::string Skeleton(std::string_view domain)
{
    // Folding also drops dots and hyphens, so rakuten-card.co.jp and rakutencard.co.jp have the
    // same skeleton.
    return FoldForBrands(domain).text;
}

// "amazon.co.jp" -> label "amazon", suffix ".co.jp"
void SplitOrg(std::string_view org, std::string_view& label, std::string_view& suffix)
{
    const std::size_t dot = org.find('.');
    label = org.substr(0, dot);
    suffix = dot == std::string_view::npos ? std::string_view() : org.substr(dot);
}

bool OneLetterApart(std::string_view a, std::string_view b)
{
    // Only a substituted letter counts: a missing or added one changes the length.
    if (a.size() != b.size() || a.size() < 6)
        return false;
    int differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        differ += a[i] != b[i];
    return differ == 1;
}

}  // namespace

std::string CleanDomain(std::string_view domain)
{
    while (!domain.empty() && domain.back() == '.')
        domain.remove_suffix(1);
    std::string out(domain);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string OrgDomain(std::string_view domain)
{
    const std::string d(domain);
    const char* reg = d.empty() ? nullptr : psl_registrable_domain(Psl(), d.c_str());
    return reg ? std::string(reg) : d;
}

bool WithinDomain(std::string_view domain, std::string_view brandDomain)
{
    // The size test comes first, or the subtraction would wrap around.
    if (domain.size() < brandDomain.size() || domain.substr(domain.size() - brandDomain.size()) != brandDomain)
        return false;
    // notamazon.co.jp ends in amazon.co.jp too, but the byte before the match is a t, not a dot.
    return domain.size() == brandDomain.size() || domain[domain.size() - brandDomain.size() - 1] == '.';
}

bool LooksLike(std::string_view org, std::string_view fullDomain, std::string_view brandDomain)
{
    if (org == brandDomain || brandDomain.empty())
        return false;
    // The added dots make the search match whole labels, also at either end.
    const std::string padded = "." + std::string(fullDomain) + ".";
    if (padded.find("." + std::string(brandDomain) + ".") != std::string::npos)
        return true;
    if (Skeleton(org) == Skeleton(brandDomain))
        return true;
    std::string_view label, suffix, brandLabel, brandSuffix;
    SplitOrg(org, label, suffix);
    SplitOrg(brandDomain, brandLabel, brandSuffix);
    return suffix == brandSuffix && OneLetterApart(label, brandLabel);
}

}  // namespace brands
