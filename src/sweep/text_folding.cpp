#include "sweep/text_folding.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/text.h"
#include "platform/text_converter.h"

namespace {

const icu::Normalizer2& Nfkc()
{
    static const icu::Normalizer2* nfkc = [] {
        UErrorCode error = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(error);
        if (U_FAILURE(error) || !n) {
            std::fprintf(stderr, "NFKC data missing: %s\n", u_errorName(error));
            std::abort();
        }
        return n;
    }();
    return *nfkc;
}

class FromCp932 : public TextConverter {
public:
    FromCp932() : TextConverter("UTF-8", "CP932")
    {
        if (!Valid()) {
            std::fprintf(stderr, "iconv_open(UTF-8, CP932) failed\n");
            std::abort();
        }
    }
};

// Length of the blank or zero-width character at s, or 0. Only characters
// that survive NFKC are listed (U+3000 and U+00A0 are U+0020 by then).
std::size_t BlankAt(std::string_view s, std::size_t i)
{
    const auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    const unsigned c0 = b(0);
    if (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0D))
        return 1;
    if (c0 == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0))
        return 2;
    if (c0 == 0xE1 && b(1) == 0x9A && b(2) == 0x80)  // U+1680
        return 3;
    if (c0 == 0xE2 && b(1) == 0x80) {
        const unsigned c2 = b(2);  // U+2000-200D, U+2028, U+2029, U+202F
        if (c2 <= 0x8D || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)
            return 3;
    }
    if (c0 == 0xE2 && b(1) == 0x81 && (b(2) == 0x9F || b(2) == 0xA0))  // U+205F, U+2060
        return 3;
    if (c0 == 0xE3 && b(1) == 0x80 && b(2) == 0x80)  // U+3000
        return 3;
    if (c0 == 0xEF && b(1) == 0xBB && b(2) == 0xBF)  // U+FEFF
        return 3;
    return 0;
}

// Appends valid UTF-8 with ASCII lowered and blanks dropped.
void AppendFolded(std::string_view utf8, std::string& out)
{
    for (std::size_t i = 0; i < utf8.size();) {
        if (const std::size_t n = BlankAt(utf8, i)) {
            i += n;
            continue;
        }
        char c = utf8[i++];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        out += c;
    }
}

void AppendNormalized(const std::string& utf8, std::string& out, std::string& scratch)
{
    if (utf8.empty())
        return;
    scratch.clear();
    icu::StringByteSink<std::string> sink(&scratch);
    UErrorCode error = U_ZERO_ERROR;
    Nfkc().normalizeUTF8(0, utf8, sink, nullptr, error);
    AppendFolded(U_FAILURE(error) ? std::string_view(utf8) : std::string_view(scratch), out);
}

void AppendEscaped(unsigned char byte, std::string& out)
{
    const unsigned cp = 0xDC00u + byte;
    out += static_cast<char>(0xED);
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
}

}  // namespace

std::string FoldForMatching(std::string_view sjis)
{
    std::string out;
    out.reserve(sjis.size());
    if (IsAscii(sjis)) {  // code page 932 and NFKC leave ASCII as it is
        AppendFolded(sjis, out);
        return out;
    }

    thread_local FromCp932 cv;
    thread_local std::string valid, scratch;
    valid.clear();
    cv.Convert(sjis, valid, [&](std::string&, char*& src, std::size_t& left) {
        // Normalize what came before on its own: nothing composes across a bad byte.
        AppendNormalized(valid, out, scratch);
        valid.clear();
        // A lead byte with a trail in range is one unassigned character: its
        // trail must not turn into an ASCII character of its own.
        const std::size_t n = RejectedCharacterLength(std::string_view(src, left));
        for (std::size_t k = 0; k < n; ++k)
            AppendEscaped(static_cast<unsigned char>(src[k]), out);
        src += n;
        left -= n;
        return true;
    });
    AppendNormalized(valid, out, scratch);
    return out;
}
