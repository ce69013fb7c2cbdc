// Kanji code detection and conversion dispatch.
#include <algorithm>

#include "jconvert/internal.h"
#include "jconvert/jconvert.h"

namespace Jconvert {

int STRICT_CHECK_LEN = 512;

namespace {

constexpr bool InRange(u8 c, u8 lo, u8 hi) { return static_cast<u8>(c - lo) <= static_cast<u8>(hi - lo); }
constexpr bool IsBinaryByte(u8 c) { return c <= 0x07 || c == 0xFF; }

// Classifies the byte at i (i + 1 < n, so its follower exists) and returns the
// index after the last byte read. result changes only on evidence.
std::size_t Classify(const u8* s, std::size_t n, std::size_t i, int& result) {
    const u8 c = s[i];
    const u8 b = s[i + 1];
    if (c == kEsc) {
        if (b != '$') return i + 2;  // ESC ( x says nothing
        if (i + 2 >= n) return i + 2;
        if (s[i + 2] == 'B') result = JCODE_JIS83;
        if (s[i + 2] == '@') result = JCODE_JIS78;
        return i + 3;
    }
    if (IsBinaryByte(c)) {
        result = JCODE_BINARY;
        return i + 1;
    }
    if (c < 0x80 || c == 0x80 || c == 0xA0) return i + 1;
    if (c == 0x8E) {
        if (InRange(b, 0x40, 0x7E) || InRange(b, 0x80, 0xA0) || InRange(b, 0xE0, 0xFC))
            result = JCODE_SJIS;
        else if (InRange(b, 0xA1, 0xDF))
            result = JCODE_EUC_OR_SJIS;
        return i + 2;
    }
    if (c <= 0x9F) {  // 0x81-0x8D, 0x8F-0x9F
        result = JCODE_SJIS;
        return i + 1;
    }
    if (c <= 0xDF) {  // 0xA1-0xDF: EUC lead or Shift_JIS katakana
        if (InRange(b, 0xF0, 0xFE)) {
            result = JCODE_EUC;
        } else if (InRange(b, 0xA1, 0xDF)) {
            result = JCODE_EUC_OR_SJIS;
        } else if (InRange(b, 0xE0, 0xEF)) {
            // Look ahead from b through bytes 0x40 and up for evidence; the
            // byte that ends the look-ahead is passed over.
            result = JCODE_EUC_OR_SJIS;
            std::size_t j = i + 1;
            for (; j < n && s[j] >= 0x40 && result == JCODE_EUC_OR_SJIS; ++j) {
                if (InRange(s[j], 0x81, 0x8D) || InRange(s[j], 0x8F, 0x9C))
                    result = JCODE_SJIS;
                else if (s[j] == 0xFD || s[j] == 0xFE)
                    result = JCODE_EUC;
            }
            return j + 1;
        } else if (b <= 0x9F) {
            result = JCODE_SJIS;
        }
        return i + 2;
    }
    if (c <= 0xEF) {  // 0xE0-0xEF: EUC lead or Shift_JIS lead
        if (InRange(b, 0x40, 0x7E) || InRange(b, 0x80, 0xA0))
            result = JCODE_SJIS;
        else if (b == 0xFD || b == 0xFE)
            result = JCODE_EUC;
        else if (InRange(b, 0xA1, 0xFC))
            result = JCODE_EUC_OR_SJIS;
        return i + 2;
    }
    result = JCODE_EUC;  // 0xF0-0xFE
    return i + 1;
}

std::string Dispatch(const std::string& text, int source, int target) {
    if (source <= JCODE_BINARY || source == JCODE_EUC_OR_SJIS || source == target) return text;
    const bool jis = source == JCODE_JIS83 || source == JCODE_JIS78;
    switch (target) {
        case JCODE_JIS83:
            if (source == JCODE_JIS78) return text;  // keeps its ESC $ @
            if (source == JCODE_EUC) return euc2jis83(text);
            if (source == JCODE_SJIS) return sjis2jis83(text);
            return {};
        case JCODE_EUC:
            if (jis) return jis2euc(text);
            if (source == JCODE_SJIS) return sjis2euc(text);
            return {};
        case JCODE_SJIS:
            if (jis) return jis2sjis(text);
            if (source == JCODE_EUC) return euc2sjis(text);
            return {};
        default:
            return text;
    }
}

}  // namespace

int InCodeCheck(const std::string& text) noexcept {
    const u8* s = Bytes(text);
    const std::size_t n = text.size();
    if (n < 2) return JCODE_ASCII;
    // The pre-scan covers positions before the last byte, at most STRICT_CHECK_LEN.
    const std::size_t limit =
        STRICT_CHECK_LEN <= 0 ? 0 : std::min(n - 1, static_cast<std::size_t>(STRICT_CHECK_LEN));
    for (std::size_t i = 0; i < limit; ++i)
        if (IsBinaryByte(s[i])) return JCODE_BINARY;
    int result = JCODE_ASCII;
    for (std::size_t i = 0; (result == JCODE_ASCII || result == JCODE_EUC_OR_SJIS) && i + 1 < n;)
        i = Classify(s, n, i, result);
    return result;
}

std::string ConvertJCode(const std::string& text, int target) {
    return Dispatch(text, InCodeCheck(text), target);
}

// A source of 7 or more matches no converter: for targets 2, 4 and 5 the
// result is the empty string.
std::string StrictConvertJCode(const std::string& text, int source, int target) {
    return Dispatch(text, source, target);
}

}  // namespace Jconvert
