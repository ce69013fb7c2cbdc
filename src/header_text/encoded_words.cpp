#include "header_text/encoded_words.h"

#include <string>
#include <string_view>

#include "platform/base64_digit.h"
#include "platform/exception.h"
#include "platform/sjis.h"
#include "platform/text.h"

namespace {

constexpr std::size_t npos = std::string::npos;

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

std::string DecodeQ(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < text.size()) {
            const int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
            if (hi < 0 || lo < 0) {
                static const std::string kNotInteger = Sjis("' は整数ではありません");
                throw EConvertError("'$" + std::string(text.substr(i + 1, 2)) + kNotInteger);
            }
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Padding and the closing "?=" count as zero bits.
int Base64Value(char c)
{
    const int v = Base64Digit(c);
    return v < 0 ? 0 : v;
}

// The encoded text is read together with its closing "?=", four characters
// at a time; every group gives three bytes (zero bytes are removed later).
std::string DecodeB(std::string_view text)
{
    const std::string s = std::string(text) + "?=";
    std::string out;
    for (std::size_t i = 0; i + 4 <= s.size(); i += 4) {
        const int c1 = Base64Value(s[i]), c2 = Base64Value(s[i + 1]);
        const int c3 = Base64Value(s[i + 2]), c4 = Base64Value(s[i + 3]);
        out += static_cast<char>(((c1 << 2) | (c2 >> 4)) & 0xFF);
        out += static_cast<char>(((c2 << 4) | (c3 >> 2)) & 0xFF);
        out += static_cast<char>(((c3 << 6) | c4) & 0xFF);
    }
    return out;
}

// JIS X 0208 row/cell j1 j2 (0x21-0x7E) to Shift_JIS:
//   s1 = (j1 - 1) / 2 + (j1 < 0x5F ? 0x71 : 0xB1)
//   s2 = odd j1: j2 + 0x1F, one more from 0x60 on to skip 0x7F; even j1: j2 + 0x7E
std::string JisToSjis(std::string_view in)
{
    std::string out;
    bool twoByte = false;
    std::size_t i = 0;
    while (i < in.size()) {
        const unsigned char b = static_cast<unsigned char>(in[i]);
        if (b == 0x1B) {
            if (i + 2 < in.size()) {
                const std::string_view seq = in.substr(i + 1, 2);
                if (seq == "$B")
                    twoByte = true;
                else if (seq == "(B")
                    twoByte = false;
                i += 3;
            } else {
                i += 1;
            }
            continue;
        }
        if (!twoByte) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        if (i + 1 >= in.size())
            break;  // a lone byte at the end is dropped
        const unsigned j1 = b, j2 = static_cast<unsigned char>(in[i + 1]);
        const unsigned s1 = ((j1 - 1) >> 1) + (j1 < 0x5F ? 0x71 : 0xB1);
        const unsigned s2 = (j1 % 2 == 0) ? j2 + 0x7E : (j2 < 0x60 ? j2 + 0x1F : j2 + 0x20);
        out += static_cast<char>(s1 & 0xFF);
        out += static_cast<char>(s2 & 0xFF);
        i += 2;
    }
    return out;
}

bool StartsWithNoCase(const std::string& v, std::size_t at, std::string_view token)
{
    return v.size() - at >= token.size() && EqualsNoCase(std::string_view(v).substr(at, token.size()), token);
}

// One left-to-right pass over the words that start with `token`. The finds
// remember where a search came up empty, so a value full of unfinished words
// is still read in linear time.
class WordPass {
public:
    WordPass(const std::string& v, std::string_view token, WorkTurns* turns) : v_(v), token_(token), turns_(turns) {}

    std::string Run()
    {
        std::string out;
        std::size_t copied = 0;
        for (std::size_t a = FindToken(0), last = 0; a != npos;) {
            Breathe(turns_, a - last + 16);
            last = a;
            const std::size_t p1 = FindQuestion(a + 5);
            const std::size_t p2 = p1 == npos ? npos : FindQuestion(p1 + 1);
            const std::size_t c = p2 == npos ? npos : FindClose(p2 + 1);
            if (c == npos) {
                a = FindToken(a + 1);
                continue;
            }
            const std::string_view word(v_);
            const std::string_view charset = word.substr(a + 2, p1 - a - 2);
            const char letter = v_[p1 + 1];
            const std::string_view text = word.substr(p2 + 1, c - p2 - 1);
            std::string decoded = (letter == 'Q' || letter == 'q') ? DecodeQ(text) : DecodeB(text);
            if (EqualsNoCase(charset, "ISO-2022-JP"))
                decoded = JisToSjis(decoded);
            out.append(v_, copied, a - copied);
            out += decoded;
            copied = c + 2;
            a = FindToken(copied);  // decoded text is never decoded again
        }
        out.append(v_, copied, npos);
        return out;
    }

    // The pass starts a word somewhere; without one Run only copies.
    bool HasWord() const { return FindToken(0) != npos; }

private:
    std::size_t FindToken(std::size_t from) const
    {
        for (std::size_t i = v_.find('=', from); i != npos; i = v_.find('=', i + 1))
            if (StartsWithNoCase(v_, i, token_))
                return i;
        return npos;
    }
    std::size_t FindQuestion(std::size_t from)
    {
        if (from >= noQuestionFrom_)
            return npos;
        const std::size_t at = v_.find('?', from);
        if (at == npos)
            noQuestionFrom_ = from;
        return at;
    }
    std::size_t FindClose(std::size_t from)
    {
        if (from >= noCloseFrom_)
            return npos;
        const std::size_t at = v_.find("?=", from);
        if (at == npos)
            noCloseFrom_ = from;
        return at;
    }

    const std::string& v_;
    std::string_view token_;
    WorkTurns* turns_;
    std::size_t noQuestionFrom_ = npos;
    std::size_t noCloseFrom_ = npos;
};

}  // namespace

namespace header_text {

std::string DecodeEncodedWords(std::string value, WorkTurns* turns)
{
    for (const std::string_view token : {"=?ISO", "=?WINDOWS"}) {
        WordPass pass(value, token, turns);
        if (pass.HasWord())
            value = pass.Run();
    }
    std::erase(value, '\0');
    return value;
}

}  // namespace header_text
