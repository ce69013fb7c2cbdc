/*
 * Turns outside text into forms in which disguised spellings of a name compare equal, and checks
 * that a hit is a whole word. Text is first cut and made valid UTF-8, then normalised by ICU;
 * FoldForBrands and FoldPlain pass the result through Walk, which drops separators, while
 * SkeletonKeepingCase keeps them for HasCasedWord to see. FoldForBrands records the dropped
 * separators in breakBefore, which WholeWord reads. A name has to be folded the same way as the
 * text it is sought in, since Mercari itself becomes "rnercari".
 */
#include "brands/folding.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uspoof.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

namespace brands {
namespace {

const icu::Normalizer2& NfkcCasefold()
{
    static const icu::Normalizer2* n = [] {
        UErrorCode error = U_ZERO_ERROR;
        const icu::Normalizer2* found = icu::Normalizer2::getNFKCCasefoldInstance(error);
        if (U_FAILURE(error) || !found) {
            std::fprintf(stderr, "NFKC_Casefold data missing: %s\n", u_errorName(error));
            std::abort();
        }
        return found;
    }();
    return *n;
}

// Owns the ICU spoof checker and remembers the skeleton of each character asked for. Of changes
// cache_ without a lock, so an instance must stay within its thread.
class Skeletons {
public:
    Skeletons()
    {
        UErrorCode error = U_ZERO_ERROR;
        checker_ = uspoof_open(&error);
        if (U_FAILURE(error)) {
            std::fprintf(stderr, "uspoof_open failed: %s\n", u_errorName(error));
            std::abort();
        }
        for (int c = 0; c < 128; ++c)
            ascii_[static_cast<std::size_t>(c)] = Compute(c);
    }
    ~Skeletons() { uspoof_close(checker_); }

    const std::string& Of(UChar32 c)
    {
        if (c < 128)
            return ascii_[static_cast<std::size_t>(c)];
        auto it = cache_.find(c);
        if (it != cache_.end())
            return it->second;
        // Clearing invalidates references handed out earlier for non-ASCII characters, so a result
        // of Of must be used before the next call; the callers here append it at once.
        if (cache_.size() >= kCacheLimit)  // hostile text of many scripts: memory stays bounded
            cache_.clear();
        return cache_.emplace(c, Compute(c)).first->second;
    }

private:
    static constexpr std::size_t kCacheLimit = 4096;

    std::string Compute(UChar32 c) const
    {
        char in[4];
        int32_t n = 0;
        UBool bad = false;
        U8_APPEND(in, n, 4, c, bad);
        (void)bad;  // c is a valid code point: it came out of U8_NEXT
        char out[64];
        UErrorCode error = U_ZERO_ERROR;
        const int32_t len = uspoof_getSkeletonUTF8(checker_, 0, in, n, out, sizeof out, &error);
        // A skeleton that fails or does not fit in the buffer is replaced by the character itself.
        // The result is therefore never empty, which FoldForBrands relies on when it sizes
        // breakBefore.
        if (U_FAILURE(error) || len <= 0 || len > static_cast<int32_t>(sizeof out))
            return std::string(in, static_cast<std::size_t>(n));
        return std::string(out, static_cast<std::size_t>(len));
    }

    USpoofChecker* checker_ = nullptr;
    std::array<std::string, 128> ascii_;
    std::unordered_map<UChar32, std::string> cache_;
};

// One checker per thread, shared by both foldings.
Skeletons& ThreadSkeletons()
{
    thread_local Skeletons skeletons;
    return skeletons;
}

bool IsAsciiAlnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A blank, a punctuation mark or a symbol: it separates words and is dropped.
bool IsBreak(UChar32 c)
{
    if (c < 128)
        return !IsAsciiAlnum(static_cast<unsigned char>(c));
    if (u_isUWhiteSpace(c))
        return true;
    const int8_t type = u_charType(c);
    // Letters of every kind stay, including the long vowel mark ー, which Unicode classes as a
    // modifier letter, so katakana names keep it.
    return type == U_DASH_PUNCTUATION || type == U_OTHER_PUNCTUATION || type == U_START_PUNCTUATION ||
           type == U_END_PUNCTUATION || type == U_CONNECTOR_PUNCTUATION || type == U_INITIAL_PUNCTUATION ||
           type == U_FINAL_PUNCTUATION || type == U_MATH_SYMBOL || type == U_OTHER_SYMBOL ||
           type == U_CURRENCY_SYMBOL;
}

// 〓 is what the Shift_JIS decoding put for a character it could not hold:
// inside a name that is most often an invisible one, so it joins.
constexpr UChar32 kGeta = 0x3013;

// Valid UTF-8 of at most the limit: ill-formed bytes become blanks.
std::string Sanitized(std::string_view in)
{
    in = in.substr(0, kFoldInputLimit);
    std::string out;
    out.reserve(in.size());
    const auto* s = reinterpret_cast<const uint8_t*>(in.data());
    const int32_t len = static_cast<int32_t>(in.size());
    // The cut at the limit can fall inside a character; its leftover bytes are ill-formed and
    // become a blank like any others. The limit also keeps the length well within int32_t.
    for (int32_t i = 0; i < len;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, len, c);
        if (c < 0)
            out += ' ';
        else
            out.append(in.data() + start, static_cast<std::size_t>(i - start));
    }
    return out;
}

std::string Normalized(std::string_view utf8)
{
    const std::string valid = Sanitized(utf8);
    bool ascii = true;
    for (unsigned char c : valid)
        ascii = ascii && c < 0x80;
    if (ascii) {  // NFKC leaves ASCII as it is; only its case folds
        std::string out = valid;
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode error = U_ZERO_ERROR;
    NfkcCasefold().normalizeUTF8(0, valid, sink, nullptr, error);
    // If ICU fails, the text goes on without normalisation or case folding rather than being lost.
    return U_FAILURE(error) ? valid : out;
}

// Calls emit for each character that is kept, with its bytes and whether a separator came since
// the last one. A run of separators counts once, and one at the end leaves no trace. "a - b〓c"
// gives a (false), b (true), c (false).
template <typename Emit>
void Walk(const std::string& normalized, Emit emit)
{
    const auto* s = reinterpret_cast<const uint8_t*>(normalized.data());
    const int32_t len = static_cast<int32_t>(normalized.size());
    bool pendingBreak = false;
    for (int32_t i = 0; i < len;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, len, c);
        // This must come before IsBreak, which would take 〓 for a separator because it is a
        // symbol. A break already pending stays pending.
        if (c == kGeta)
            continue;
        if (c < 0 || IsBreak(c)) {
            pendingBreak = true;
            continue;
        }
        emit(c, std::string_view(normalized.data() + start, static_cast<std::size_t>(i - start)), pendingBreak);
        pendingBreak = false;
    }
}

}  // namespace

FoldedText FoldForBrands(std::string_view utf8)
{
    Skeletons& skeletons = ThreadSkeletons();
    FoldedText out;
    const std::string normalized = Normalized(utf8);
    out.text.reserve(normalized.size());
    out.breakBefore.reserve(normalized.size());
    Walk(normalized, [&](UChar32 c, std::string_view, bool brk) {
        const std::string& sk = skeletons.Of(c);
        out.breakBefore.push_back(brk ? 1 : 0);
        // One character can give several bytes, and only the first carries the flag: m becomes
        // "rn" with flags brk, 0. This keeps breakBefore exactly as long as text.
        out.breakBefore.resize(out.breakBefore.size() + sk.size() - 1, 0);
        out.text += sk;
    });
    return out;
}

std::string FoldPlain(std::string_view utf8)
{
    std::string out;
    Walk(Normalized(utf8), [&](UChar32, std::string_view bytes, bool) { out += bytes; });
    return out;
}

// Does not use Walk, because blanks and punctuation must remain as word boundaries.
std::string SkeletonKeepingCase(std::string_view utf8)
{
    Skeletons& skeletons = ThreadSkeletons();
    static const icu::Normalizer2* nfkc = [] {
        UErrorCode error = U_ZERO_ERROR;
        const icu::Normalizer2* found = icu::Normalizer2::getNFKCInstance(error);
        if (U_FAILURE(error) || !found) {
            std::fprintf(stderr, "NFKC data missing: %s\n", u_errorName(error));
            std::abort();
        }
        return found;
    }();
    const std::string valid = Sanitized(utf8);
    std::string normalized;
    icu::StringByteSink<std::string> sink(&normalized);
    UErrorCode error = U_ZERO_ERROR;
    nfkc->normalizeUTF8(0, valid, sink, nullptr, error);
    if (U_FAILURE(error))
        normalized = valid;
    std::string out;
    const auto* s = reinterpret_cast<const uint8_t*>(normalized.data());
    const int32_t len = static_cast<int32_t>(normalized.size());
    for (int32_t i = 0; i < len;) {
        UChar32 c;
        U8_NEXT(s, i, len, c);
        // Plain NFKC, unlike NFKC_Casefold, leaves invisible characters in, so they are filtered
        // out here.
        if (c < 0)
            out += ' ';
        else if (!u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
            out += skeletons.Of(c);
    }
    return out;
}

bool HasCasedWord(std::string_view text, std::string_view word)
{
    if (word.empty())
        return false;
    std::string upper(word);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    // For "Visa" the forms are "Visa" and "VISA"; "visa" does not match.
    for (const std::string_view form : {word, std::string_view(upper)}) {
        // A hit inside a longer word does not end the search: for eBay in "eBayer eBay", the hit
        // at 0 is joined by e, and the one at 7 counts.
        for (std::size_t at = text.find(form); at != std::string_view::npos; at = text.find(form, at + 1)) {
            const std::size_t end = at + form.size();
            const bool left = at == 0 || !IsAsciiAlnum(static_cast<unsigned char>(text[at - 1]));
            const bool right = end >= text.size() || !IsAsciiAlnum(static_cast<unsigned char>(text[end]));
            if (left && right)
                return true;
        }
    }
    return false;
}

// Needs begin < end <= t.text.size(). A side is also free where either byte at the edge is not an
// ASCII letter or digit, so Japanese text may touch the name. "my amazon" folds to "rnyamazon"
// with a break at 3, so [3, 9) is a word; from "myamazon" the same range is not, as y joins a.
bool WholeWord(const FoldedText& t, std::size_t begin, std::size_t end)
{
    const auto joins = [&](std::size_t i) { return IsAsciiAlnum(static_cast<unsigned char>(t.text[i])); };
    const bool left = begin == 0 || t.breakBefore[begin] || !joins(begin - 1) || !joins(begin);
    const bool right = end >= t.text.size() || t.breakBefore[end] || !joins(end) || !joins(end - 1);
    return left && right;
}

}  // namespace brands
