#include "platform/sjis.h"

#include <cstdio>
#include <cstdlib>

#include "platform/text.h"
#include "platform/text_converter.h"

namespace {

// The converters of this file must exist: glibc always has these codesets.
class Iconv : public TextConverter {
public:
    Iconv(const char* to, const char* from) : TextConverter(to, from)
    {
        if (!Valid()) {
            std::fprintf(stderr, "iconv_open(%s, %s) failed\n", to, from);
            std::abort();
        }
    }
};

}  // namespace

std::string Sjis(std::string_view utf8)
{
    thread_local Iconv cv("CP932", "UTF-8");
    std::string out;
    if (!cv.Convert(utf8, out, [](std::string&, char*&, std::size_t&) { return false; })) {
        std::fprintf(stderr, "literal not representable in code page 932: %.*s\n",
                     static_cast<int>(utf8.size()), utf8.data());
        std::abort();
    }
    return out;
}

std::string SjisToUtf8(std::string_view sjis)
{
    thread_local Iconv cv("UTF-8", "CP932");
    std::string out;
    cv.Convert(sjis, out, [](std::string& o, char*& src, std::size_t& left) {
        o += "\xEF\xBF\xBD";
        // Skip a whole pair when the lead byte announced one, else one byte.
        const std::size_t n = RejectedCharacterLength(std::string_view(src, left));
        src += n;
        left -= n;
        return true;
    });
    return out;
}

std::string Utf8ToSjis(std::string_view utf8)
{
    thread_local Iconv cv("CP932", "UTF-8");
    std::string out;
    cv.Convert(utf8, out, [](std::string& o, char*& src, std::size_t& left) {
        o += '?';
        // Skip the lead byte and the continuation bytes it announced that are
        // there; a stray byte alone, so that no text after it goes.
        const unsigned char b = static_cast<unsigned char>(*src);
        const std::size_t want = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 1;
        std::size_t n = 1;
        while (n < want && n < left && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80)
            ++n;
        src += n;
        left -= n;
        return true;
    });
    return out;
}

std::optional<std::string> Utf8ToSjisStrict(std::string_view utf8)
{
    // iconv's own reading of UTF-8 is not the one a check relies on.
    if (!IsValidUtf8(utf8))
        return std::nullopt;
    thread_local Iconv cv("CP932", "UTF-8");
    std::string out;
    if (!cv.Convert(utf8, out, [](std::string&, char*&, std::size_t&) { return false; }))
        return std::nullopt;
    return out;
}
