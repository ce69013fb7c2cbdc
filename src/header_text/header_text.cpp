#include "header_text/header_text.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <string>

#include "header_text/word_reader.h"
#include "platform/ascii.h"
#include "platform/base64_digit.h"
#include "platform/text.h"
#include "platform/text_converter.h"

namespace header_text {
namespace {

constexpr char kGetaUtf8[] = "\xE3\x80\x93";  // U+3013, 0x81 0xAC in CP932
constexpr char kGetaCp932[] = "\x81\xAC";
constexpr std::size_t kCacheLimit = 32;  // hostile mail may name many charsets

using ascii::Lower;
using ascii::Upper;
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Converters opened once per process, keyed by "from>to". The program is
// single-threaded; a failed open is remembered too.
class Converters {
public:
    // A converter (Valid() false when iconv cannot open it). Uncached ones
    // (cache full) are kept in spare_ until the next call.
    TextConverter& Get(const std::string& to, const std::string& from)
    {
        spare_.reset();
        const std::string key = from + ">" + to;
        if (auto it = open_.find(key); it != open_.end())
            return *it->second;
        auto converter = std::make_unique<TextConverter>(to.c_str(), from.c_str());
        if (open_.size() < kCacheLimit)
            return *open_.emplace(key, std::move(converter)).first->second;
        spare_ = std::move(converter);
        return *spare_;
    }

private:
    std::map<std::string, std::unique_ptr<TextConverter>> open_;
    std::unique_ptr<TextConverter> spare_;
};

Converters& Cache()
{
    static Converters converters;
    return converters;
}

// Converts all of in, each byte the source charset rejects, and an
// incomplete tail, becoming one geta (given in the target encoding).
// skipUtf8 makes a rejected character skip its whole UTF-8 sequence.
void Convert(TextConverter& converter, std::string_view in, std::string& out, std::string_view geta, bool skipUtf8)
{
    converter.Convert(in, out, [&](std::string& to, char*& src, std::size_t& left) {
        // errno is iconv's (TextConverter keeps it for this call).
        const int error = errno;
        to.append(geta);
        if (error != EILSEQ)
            return false;  // EINVAL: the text ends inside a character
        std::size_t skip = 1;
        if (skipUtf8) {
            const auto c = static_cast<unsigned char>(*src);
            skip = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        }
        skip = std::min(skip, left);
        src += skip;
        left -= skip;
        return true;
    });
}

void Utf8ToCp932(std::string_view utf8, std::string& out)
{
    TextConverter& converter = Cache().Get("CP932", "UTF-8");
    if (!converter.Valid()) {
        out.append(utf8);
        return;
    }
    Convert(converter, utf8, out, kGetaCp932, true);
}

void AppendRaw(std::string_view text, std::string& out)
{
    if (!IsAscii(text) && IsValidUtf8(text))
        Utf8ToCp932(text, out);
    else
        out.append(text);
}

// JIS X 0208 (with the NEC rows 13 and 89-92 that CP932 holds) to CP932 by
// the usual row arithmetic; cells of other rows become geta.
void JisPair(unsigned char j1, unsigned char j2, std::string& out)
{
    const int row = j1 - 0x20;
    if (!((row >= 1 && row <= 8) || row == 13 || (row >= 16 && row <= 84) || (row >= 89 && row <= 92))) {
        out.append(kGetaCp932);
        return;
    }
    const int s1 = ((j1 + 1) >> 1) + (j1 <= 0x5E ? 0x70 : 0xB0);
    const int s2 = j2 + ((j1 & 1) ? (j2 < 0x60 ? 0x1F : 0x20) : 0x7E);
    out += static_cast<char>(s1);
    out += static_cast<char>(s2);
}

// ISO-2022-JP as mailers send it: JIS X 0208 and 0201 escapes, half-width
// kana by ESC ( I, SO/SI or 8-bit bytes. glibc has no such lenient form.
void JisToCp932(std::string_view b, std::string& out)
{
    enum { Ascii, Kanji, Kana } mode = Ascii;
    bool shifted = false;
    for (std::size_t i = 0; i < b.size();) {
        const auto c = static_cast<unsigned char>(b[i]);
        if (c == 0x1B) {
            const std::string_view rest = b.substr(i + 1, 3);
            if (rest.substr(0, 2) == "$B" || rest.substr(0, 2) == "$@") {
                mode = Kanji;
                i += 3;
            } else if (rest == "$(Q" || rest == "$(O") {
                mode = Kanji;
                i += 4;
            } else if (rest.substr(0, 2) == "(B" || rest.substr(0, 2) == "(J" || rest.substr(0, 2) == "(H") {
                mode = Ascii;
                i += 3;
            } else if (rest.substr(0, 2) == "(I") {
                mode = Kana;
                i += 3;
            } else {
                out += static_cast<char>(c);  // unknown escape: shown (as a blank) by the line builders
                ++i;
            }
            continue;
        }
        if (c == 0x0E || c == 0x0F) {
            shifted = c == 0x0E;
            ++i;
            continue;
        }
        ++i;
        if (c <= 0x20 || c == 0x7F) {
            out += static_cast<char>(c);
        } else if (c >= 0x80) {
            if (c >= 0xA1 && c <= 0xDF)
                out += static_cast<char>(c);  // 8-bit half-width kana
            else
                out.append(kGetaCp932);
        } else if (shifted || mode == Kana) {
            if (c <= 0x5F)
                out += static_cast<char>(c + 0x80);
            else
                out.append(kGetaCp932);
        } else if (mode == Kanji) {
            if (i < b.size() && b[i] >= 0x21 && b[i] <= 0x7E) {
                JisPair(c, static_cast<unsigned char>(b[i]), out);
                ++i;
            } else {
                out.append(kGetaCp932);
            }
        } else {
            out += static_cast<char>(c);
        }
    }
}

// The iconv name of a charset label; empty for the ISO-2022-JP family,
// which JisToCp932 reads.
std::string CharsetKey(std::string_view label)
{
    label = label.substr(0, label.find('*'));  // language suffix
    std::string lower;
    for (char c : label)
        lower += Lower(c);
    if (lower == "iso-2022-jp" || lower == "csiso2022jp" || lower == "iso-2022-jp-ms" || lower == "cp50220" ||
        lower == "cp50221" || lower == "cp50222")
        return "";
    // Mail labels name the narrow set and carry the vendor extensions.
    if (lower == "shift_jis" || lower == "shift-jis" || lower == "sjis" || lower == "x-sjis" ||
        lower == "ms932" || lower == "windows-31j" || lower == "cp932")
        return "CP932";
    if (lower == "euc-jp" || lower == "x-euc-jp")
        return "EUC-JP-MS";
    if (lower == "ks_c_5601-1987" || lower == "euc-kr")
        return "CP949";
    if (lower == "gb2312" || lower == "gbk" || lower == "x-gbk")
        return "GB18030";
    std::string upper;
    for (char c : lower)
        upper += Upper(c);
    return upper;
}

// Both decoders write into room made for the most the text can give (Q one
// byte a character, Base64 three bytes for four) and then cut it to size.
void DecodeQ(std::string_view text, std::string& out)
{
    const std::size_t start = out.size();
    out.resize(start + text.size());
    char* o = out.data() + start;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            *o++ = ' ';
        } else if (c == '=' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            *o++ = static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            *o++ = c;
        }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
}

void DecodeB(std::string_view text, std::string& out)
{
    const std::size_t start = out.size();
    out.resize(start + text.size() / 4 * 3 + 2);
    char* o = out.data() + start;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=')
            break;
        const int v = Base64Digit(c);
        if (v < 0)
            continue;
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            *o++ = static_cast<char>((bits >> count) & 0xFF);
        }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
}

// Every charset: words read as RFC 2047 has them, adjacent ones joined.
class Decoder final : public WordPolicy {
public:
    std::string Run(std::string_view s)
    {
        ReadEncodedWords(s, WordReading{WordSyntax::Strict, false, nullptr}, *this);
        Flush();
        return Finish();
    }

    bool Takes(std::string_view, std::string_view) override { return true; }

    Next Text(std::string_view run, bool last) override
    {
        bool onlySpace = !last;
        for (std::size_t i = 0; onlySpace && i < run.size(); ++i)
            onlySpace = IsSpace(run[i]);
        if (!(afterWord_ && onlySpace)) {  // white space between words is dropped
            Flush();
            AppendRaw(run, out_);
        }
        return Next::Go;
    }

    Next Word(const EncodedWord& w) override
    {
        std::string key = CharsetKey(w.charset);
        if (!key.empty() && !Cache().Get("UTF-8", key).Valid()) {
            Flush();
            out_.append(w.whole);  // unknown charset: as it arrived
            afterWord_ = false;
        } else {
            if (open_ && key != key_)
                Flush();
            open_ = true;
            key_ = std::move(key);
            if (w.Letter() == 'B')
                DecodeB(w.text, bytes_);
            else
                DecodeQ(w.text, bytes_);
            afterWord_ = true;
        }
        return out_.size() <= kOutputLimit ? Next::Go : Next::Stop;
    }

private:
    // Bytes of one charset from adjacent words are converted together, so a
    // character split between words comes out whole.
    void Flush()
    {
        if (!open_)
            return;
        if (key_.empty()) {
            JisToCp932(bytes_, out_);
        } else {
            std::string utf8;
            Convert(Cache().Get("UTF-8", key_), bytes_, utf8, kGetaUtf8, false);
            Utf8ToCp932(utf8, out_);
        }
        bytes_.clear();
        open_ = false;
    }

    std::string Finish()
    {
        // NULs go first, so that none is kept as the trail of a lead byte.
        std::erase(out_, '\0');
        out_.resize(WholeCharacters(out_, kOutputLimit));
        return std::move(out_);
    }

    std::string out_, bytes_, key_;
    bool open_ = false;
    bool afterWord_ = false;
};

}  // namespace

std::string DecodeHeaderText(std::string_view raw)
{
    return Decoder().Run(raw.substr(0, kInputLimit));
}

// CP932 rows by lead byte: 0x81 row 1 punctuation and full-width forms (row 2
// symbols not); 0x82 full-width digits and Latin (0x4F-0x9A), hiragana
// (0x9F-0xF1); 0x83 katakana (0x40-0x96; Greek after it not); 0x84 Cyrillic
// and box drawing not; 0x87 NEC specials (circled digits, era names);
// 0x88 0x9F to 0xEA kanji; 0xED-0xEE NEC-selected IBM kanji; 0xFA 0x5C on
// IBM kanji; single bytes 0xA1-0xDF half-width kana and punctuation.
// In row 1, the signs that English text also carries and that convert to it
// (curly quotes, dashes, ellipsis, Latin-1 signs, stars and shapes) are left
// out, as is 〓, which stands for a character CP932 lacks.
bool HoldsJapaneseScript(std::string_view cp932)
{
    auto rowOneJapanese = [](unsigned t) {
        if (t < 0x40 || t > 0x9E)
            return false;
        switch (t) {
        case 0x4C: case 0x4E: case 0x5C: case 0x5D: case 0x63: case 0x64: case 0x65: case 0x66:
        case 0x67: case 0x68: case 0x7D: case 0x7E: case 0x80: case 0x8B: case 0x8C: case 0x8D:
        case 0x89: case 0x8A: case 0x91: case 0x92: case 0x98:
            return false;
        default:
            return t < 0x99;  // 0x99-0x9E: stars and shapes
        }
    };
    for (std::size_t i = 0; i < cp932.size();) {
        const auto c = static_cast<unsigned char>(cp932[i]);
        if (c >= 0xA1 && c <= 0xDF)
            return true;
        if (!IsDBCSLeadByte(c) || i + 1 >= cp932.size()) {
            ++i;
            continue;
        }
        const auto t = static_cast<unsigned char>(cp932[i + 1]);
        if (!IsTrailByte(t)) {
            ++i;  // not a trail byte: the lead stands alone
            continue;
        }
        const unsigned code = (static_cast<unsigned>(c) << 8) | t;
        if ((c == 0x81 && rowOneJapanese(t)) || (code >= 0x824F && code <= 0x829A) ||
            (code >= 0x829F && code <= 0x82F1) || (code >= 0x8340 && code <= 0x8396) || c == 0x87 ||
            (code >= 0x889F && code <= 0x9FFC) || (c >= 0xE0 && c <= 0xEA) ||
            (code >= 0xED40 && code <= 0xEEEC) || (code >= 0xFA5C && code <= 0xFC4B))
            return true;
        i += 2;
    }
    return false;
}

}  // namespace header_text
