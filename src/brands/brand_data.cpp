/*
 * Reads brand lists in TOML and layers them onto a base, and finds the installed list on disk. A
 * file is opened and read up to a size limit, parsed, then walked key by key; each brand table is
 * checked in full before it is merged. The first problem ends the work and is returned with its
 * position and no data. The base travels by value, so a failure half way discards the partly
 * merged copy.
 */
#include <toml++/toml.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "brands/brands.h"
#include "brands/domains.h"
#include "platform/regular_file.h"
#include "platform/sjis.h"

namespace brands {
namespace {

// 1 << 20 is 1048576 bytes, the 1 MiB named in kTooLarge.
constexpr std::size_t kMaxFileBytes = 1 << 20;
// Far more than any real list; a hostile file cannot make the rule slow.
constexpr std::size_t kMaxBrands = 1000;
// kTooMany spells out this number and kMaxBrands, so the text must change with them.
constexpr std::size_t kMaxNamesPerBrand = 64;
// Counts UTF-8 bytes, not characters: 256 bytes hold 85 kana of three bytes each.
constexpr std::size_t kMaxTextBytes = 256;

// These texts are already Shift_JIS, so UTF-8 from the file must be converted before it is
// appended, as Quoted does.
const std::string kNotToml = Sjis("TOML として読めません: ");
const std::string kTooLarge = Sjis("ファイルが大きすぎます (1 MiB まで)");
const std::string kCannotRead = Sjis("読めません: ");
const std::string kMissing = Sjis("見つかりません (プログラムと一緒に入れ直すか、作業フォルダに brands.toml を置いてください)");
const std::string kUnknownKey = Sjis("未知のキーです (使えるのは [[brand]] と personal_domains です): ");
const std::string kBrandNotArray = Sjis("brand は [[brand]] の形で書いてください");
const std::string kBrandKeys = Sjis("[[brand]] の未知のキーです (使えるのは name, names, domains, replace です): ");
const std::string kNameBad = Sjis("[[brand]] には name = \"ブランド名\" を空でない文字列で書いてください");
// Starts with a blank because the key's name is put in front of it.
const std::string kListBad = Sjis(" は [\"...\", \"...\"] の形の、空でない文字列の配列で書いてください");
const std::string kDomainBad =
    Sjis("ドメインとして読めません (\"example.co.jp\" のように、@ も空白もない英数字とハイフン、ドットで書いてください): ");
const std::string kReplaceBad = Sjis("replace は true か false で書いてください");
const std::string kTooMany = Sjis("ブランドや名前が多すぎます (ブランドは 1000、名前は 1 つのブランドに 64 までです)");

// A template because nodes, keys and parse errors are unrelated types that each offer source().
template <typename Node>
DataProblem At(const Node& node, std::string text)
{
    const toml::source_position p = node.source().begin;
    return {static_cast<int>(p.line), static_cast<int>(p.column), std::move(text)};
}

// Leaves data unset, which is how a caller tells failure from success.
DataResult Fail(DataProblem p)
{
    DataResult r;
    r.problem = std::move(p);
    return r;
}

// The cut to 64 bytes is made on the UTF-8 text, before conversion, and keeps the message short.
std::string Quoted(std::string_view utf8)
{
    return "\"" + Utf8ToSjis(utf8.substr(0, 64)) + "\"";
}

bool DomainText(std::string_view d)
{
    if (d.empty() || d.size() > 253 || d.find('.') == std::string_view::npos || d.front() == '.')
        return false;
    return std::all_of(d.begin(), d.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

// A non-empty array of non-empty strings of at most kMaxTextBytes.
std::optional<DataProblem> ReadStrings(const toml::node& node, std::string_view key, std::vector<std::string>& out)
{
    const toml::array* a = node.as_array();
    if (!a || a->empty())
        return At(node, std::string(key) + kListBad);
    for (const toml::node& item : *a) {
        const auto* s = item.as_string();
        // TOML can write a NUL as an escape, so it has to be refused here by hand.
        if (!s || s->get().empty() || s->get().size() > kMaxTextBytes || s->get().find('\0') != std::string::npos)
            return At(item, std::string(key) + kListBad);
        out.push_back(s->get());
    }
    return std::nullopt;
}

std::optional<DataProblem> ReadDomains(const toml::node& node, std::string_view key, std::vector<std::string>& out)
{
    std::vector<std::string> raw;
    if (auto p = ReadStrings(node, key, raw))
        return p;
    const toml::array& a = *node.as_array();
    // ReadStrings adds exactly one string per element in order, so index i names the same item in
    // raw and in a, and the problem points at the bad element.
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (!DomainText(raw[i]))
            return At(*a.get(i), kDomainBad + Quoted(raw[i]));
        // The check runs on the text as written; what is stored is the organisational domain, the
        // form the rule compares with.
        out.push_back(OrgDomain(CleanDomain(raw[i])));
    }
    return std::nullopt;
}

// Keeps the order of to and appends what is new: [A, B] with [B, C] gives [A, B, C]. Repeats
// inside from are dropped as well.
void AddUnique(std::vector<std::string>& to, const std::vector<std::string>& from)
{
    for (const std::string& s : from)
        if (std::find(to.begin(), to.end(), s) == to.end())
            to.push_back(s);
}

// Collects everything in a local brand first, so the order of the keys does not matter and replace
// can be applied after the loop.
std::optional<DataProblem> ReadBrand(const toml::table& t, BrandData& data)
{
    Brand brand;
    bool replace = false;
    for (auto&& [key, node] : t) {
        const std::string_view name = key.str();
        if (name == "name") {
            const auto* s = node.as_string();
            if (!s || s->get().empty() || s->get().size() > kMaxTextBytes)
                return At(node, kNameBad);
            brand.name = s->get();
        } else if (name == "names") {
            if (auto p = ReadStrings(node, name, brand.names))
                return p;
        } else if (name == "domains") {
            if (auto p = ReadDomains(node, name, brand.domains))
                return p;
        } else if (name == "replace") {
            const auto* b = node.as_boolean();
            if (!b)
                return At(node, kReplaceBad);
            replace = b->get();
        } else {
            return At(key, kBrandKeys + Quoted(name));
        }
    }
    // Catches a table without a name key; an empty name was refused above.
    if (brand.name.empty())
        return At(t, kNameBad);
    if (brand.names.size() > kMaxNamesPerBrand)
        return At(t, kTooMany);
    // A brand written with its name alone is claimed by that name.
    if (brand.names.empty())
        brand.names.push_back(brand.name);
    // Names are compared byte for byte, so "ANA" and "Ana" are two brands.
    auto same = std::find_if(data.brands.begin(), data.brands.end(), [&](const Brand& b) { return b.name == brand.name; });
    if (same == data.brands.end()) {
        // Only a new brand meets this limit; a full list can still be merged into or replaced.
        if (data.brands.size() >= kMaxBrands)
            return At(t, kTooMany);
        data.brands.push_back(std::move(brand));
    } else if (replace) {
        *same = std::move(brand);
    } else {
        AddUnique(same->names, brand.names);
        AddUnique(same->domains, brand.domains);
        // Two lists within the limit can exceed it together: 40 names and 30 others make 70.
        if (same->names.size() > kMaxNamesPerBrand)
            return At(t, kTooMany);
    }
    return std::nullopt;
}

}  // namespace

DataResult ParseBrandData(std::string_view text, BrandData base)
{
    // Checked here too, since text may be passed in directly without going through ReadBrandFile.
    if (text.size() > kMaxFileBytes)
        return Fail({0, 0, kTooLarge});
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& e) {
        return Fail(At(e, kNotToml + Utf8ToSjis(std::string(e.description()))));
    }
    for (auto&& [key, node] : root) {
        if (key.str() == "personal_domains") {
            std::vector<std::string> domains;
            if (auto p = ReadDomains(node, key.str(), domains))
                return Fail(*p);
            AddUnique(base.personalDomains, domains);
        } else if (key.str() == "brand") {
            const toml::array* list = node.as_array();
            // Ensures that as_table() below is not null for any item.
            if (!list || !list->is_array_of_tables())
                return Fail(At(node, kBrandNotArray));
            for (const toml::node& item : *list)
                if (auto p = ReadBrand(*item.as_table(), base))
                    return Fail(*p);
        } else {
            return Fail(At(key, kUnknownKey + Quoted(key.str())));
        }
    }
    DataResult r;
    r.data = std::move(base);
    return r;
}

DataResult ReadBrandFile(const std::string& path, BrandData base, bool optional)
{
    int error = 0;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(OpenRegularFile(path, error), &std::fclose);
    if (!f) {
        // Only a missing file is excused. One that exists but cannot be opened is a problem even
        // when optional.
        if (error == ENOENT && optional) {
            DataResult r;
            r.data = std::move(base);
            return r;
        }
        return Fail({0, 0, error == ENOENT ? kMissing : kCannotRead + RegularFileProblem(error)});
    }
    std::string text;
    // errno is used at once, before another call can change it.
    if (!ReadUpToLimit(f.get(), kMaxFileBytes, text))
        return Fail({0, 0, kCannotRead + RegularFileProblem(errno)});
    return ParseBrandData(text, std::move(base));
}

// "/opt/x/bin/prog" leads to "/opt/x/share/sarakiyo/" plus the file name. A path with fewer than
// two slashes goes straight to the fallback.
std::string InstalledBrandFile(const std::string& executable, const std::string& fallback)
{
    // stat follows links, so a link to a regular file counts.
    const auto isFile = [](const std::string& p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    const std::size_t bin = executable.rfind('/');
    // With the only slash at 0, bin - 1 would wrap around; such a path is left to the fallback.
    if (bin != std::string::npos && bin > 0) {
        const std::size_t prefix = executable.rfind('/', bin - 1);
        if (prefix != std::string::npos) {
            const std::string beside = executable.substr(0, prefix) + "/share/sarakiyo/" + kBrandFile;
            if (isFile(beside))
                return beside;
        }
    }
    return !fallback.empty() && isFile(fallback) ? fallback : std::string();
}

const char* ReasonName(Reason r)
{
    // Without a default label, compilers can warn when a new Reason has no case.
    switch (r) {
    case Reason::Domain:
        return "domain";
    case Reason::Lookalike:
        return "lookalike";
    case Reason::Dmarc:
        return "dmarc";
    case Reason::None:
        break;
    }
    return "";
}

}  // namespace brands
