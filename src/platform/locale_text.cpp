#include "platform/locale_text.h"

#include <langinfo.h>
#include <strings.h>

#include <cerrno>
#include <cstring>

#include "platform/sjis.h"
#include "platform/text_converter.h"

namespace {

bool Named(const char* codeset, const char* name)
{
    return strcasecmp(codeset, name) == 0;
}

// Byte by byte, for a codeset iconv does not know: ASCII stays, the rest is '?'.
std::string AsciiOnly(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) >= 0x80)
            c = '?';
    }
    return out;
}

}  // namespace

bool IsUtf8Codeset(const char* codeset)
{
    return Named(codeset, "UTF-8") || Named(codeset, "utf8");
}

bool IsAsciiCodeset(const char* codeset)
{
    return Named(codeset, "ANSI_X3.4-1968") || Named(codeset, "ASCII") || Named(codeset, "US-ASCII");
}

std::string LocaleToSjis(std::string_view text, const char* codeset)
{
    if (IsUtf8Codeset(codeset))
        return Utf8ToSjis(text);
    if (IsAsciiCodeset(codeset))
        return AsciiOnly(text);
    // Rare codesets go through UTF-8, so the substitution stays that of Utf8ToSjis.
    TextConverter cv("UTF-8", codeset);
    if (!cv.Valid())
        return AsciiOnly(text);
    std::string utf8;
    cv.Convert(text, utf8, [](std::string& out, char*& src, std::size_t& left) {
        out += '?';  // one byte the codeset does not know, or a cut-off character
        ++src;
        --left;
        return true;
    });
    return Utf8ToSjis(utf8);
}

std::string LocaleToSjis(std::string_view text)
{
    return LocaleToSjis(text, nl_langinfo(CODESET));
}

std::string SystemErrorText(int error)
{
    char buf[256];
    // The GNU strerror_r returns its text, which need not be in buf.
    const char* text = strerror_r(error, buf, sizeof buf);
    return LocaleToSjis(text);
}
