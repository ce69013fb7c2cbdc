// Line-break detection and conversion.
#include <cstring>

#include "jconvert/internal.h"
#include "jconvert/jconvert.h"

namespace Jconvert {

namespace {

std::string_view Sequence(int code) {
    switch (code) {
        case RETCODE_CRLF: return "\r\n";
        case RETCODE_CR: return "\r";
        case RETCODE_LF: return "\n";
        default: return {};  // removes the line breaks
    }
}

// Rewrites every line break of kind source into the sequence of target.
//   CR LF: a CR starts a line break; an LF right after it belongs to it, any
//          other byte does not (a lone CR is replaced alone). A lone LF stays.
//   CR:    every CR is replaced; LFs stay.
//   LF:    every LF is replaced; CRs stay.
std::string Rewrite(const std::string& text, int source, int target) {
    if (source < RETCODE_CRLF || source > RETCODE_LF || source == target) return text;
    const char from = source == RETCODE_LF ? '\n' : '\r';
    const std::string_view to = Sequence(target);
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 16);
    std::size_t p = 0;
    for (;;) {
        const std::size_t q = text.find(from, p);
        if (q == std::string::npos) break;
        out.append(text, p, q - p);
        out.append(to);
        p = q + 1;
        if (source == RETCODE_CRLF && p < text.size() && text[p] == '\n') ++p;
    }
    out.append(text, p);
    return out;
}

}  // namespace

int ReturnCodeCheck(const std::string& text) noexcept {
    const std::size_t p = text.find_first_of("\r\n");
    if (p == std::string::npos) return RETCODE_NONE;
    if (text[p] == '\n') return RETCODE_LF;
    return p + 1 < text.size() && text[p + 1] == '\n' ? RETCODE_CRLF : RETCODE_CR;
}

std::string ConvertReturnCode(const std::string& text, int target) {
    return Rewrite(text, ReturnCodeCheck(text), target);
}

// A source outside 1-3 names no line break: the text comes back unchanged.
std::string StrictConvertReturnCode(const std::string& text, int source, int target) {
    return Rewrite(text, source, target);
}

}  // namespace Jconvert
