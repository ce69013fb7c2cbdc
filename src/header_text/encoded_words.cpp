#include "header_text/encoded_words.h"

#include <string>
#include <string_view>

#include "header_text/word_reader.h"
#include "platform/ascii.h"
#include "platform/base64_digit.h"
#include "platform/exception.h"
#include "platform/sjis.h"
#include "platform/text.h"

namespace {

using ascii::EqualsNoCase;

void DecodeQ(std::string_view text, std::string& out)
{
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
}

// Padding and the closing "?=" count as zero bits.
int Base64Value(char c)
{
    const int v = Base64Digit(c);
    return v < 0 ? 0 : v;
}

// The encoded text is read together with its closing "?=", four characters
// at a time; every group gives three bytes (zero bytes are removed later).
void DecodeB(std::string_view text, std::string& out)
{
    const std::size_t n = text.size() + 2;
    const auto at = [&](std::size_t i) { return i < text.size() ? text[i] : "?="[i - text.size()]; };
    for (std::size_t i = 0; i + 4 <= n; i += 4) {
        const int c1 = Base64Value(at(i)), c2 = Base64Value(at(i + 1));
        const int c3 = Base64Value(at(i + 2)), c4 = Base64Value(at(i + 3));
        out += static_cast<char>(((c1 << 2) | (c2 >> 4)) & 0xFF);
        out += static_cast<char>(((c2 << 4) | (c3 >> 2)) & 0xFF);
        out += static_cast<char>(((c3 << 6) | c4) & 0xFF);
    }
}

// JIS X 0208 row/cell j1 j2 (0x21-0x7E) to Shift_JIS:
//   s1 = (j1 - 1) / 2 + (j1 < 0x5F ? 0x71 : 0xB1)
//   s2 = odd j1: j2 + 0x1F, one more from 0x60 on to skip 0x7F; even j1: j2 + 0x7E
void JisToSjis(std::string_view in, std::string& out)
{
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
}

// One pass over the value for the words whose charset begins with `family`
// ("ISO" or "WINDOWS"). Decoded text is not read again within the pass; the
// rest of the value after a word without its "?=" is text. A check builds
// nothing: it decodes each word only to raise where the pass would and to
// tell whether what the pass gives holds "=?".
class FamilyPass final : public header_text::WordPolicy {
public:
    enum class Mode { Build, Check };

    FamilyPass(std::string_view family, Mode mode) : family_(family), check_(mode == Mode::Check) {}

    void Read(std::string_view value, WorkTurns* turns)
    {
        header_text::ReadEncodedWords(value, {header_text::WordSyntax::Lenient, false, turns}, *this);
    }

    // Build: the value with the family's words decoded, or value itself when none was.
    std::string Run(std::string value, WorkTurns* turns)
    {
        Read(value, turns);
        return decoded_ ? std::move(out_) : std::move(value);
    }

    bool Decoded() const { return decoded_; }
    // Check: what the pass gives holds "=?".
    bool GivesStart() const { return givesStart_; }

    bool Takes(std::string_view charset, std::string_view) override
    {
        return charset.size() >= family_.size() && EqualsNoCase(charset.substr(0, family_.size()), family_);
    }

    Next Text(std::string_view run, bool last) override
    {
        if (check_)
            Give(run);
        else if (!(last && !decoded_))
            out_.append(run);
        return Next::Go;
    }

    Next Word(const header_text::EncodedWord& w) override
    {
        if (!w.closed) {
            if (check_)
                Give(w.whole);
            else if (decoded_)
                out_.append(w.whole);
            return Next::Stop;
        }
        // Straight into the output where no conversion follows.
        const bool jis = EqualsNoCase(w.charset, "ISO-2022-JP");
        std::string& bytes = check_ || jis ? bytes_ : out_;
        if (&bytes == &bytes_)
            bytes_.clear();
        if (w.Letter() == 'Q')
            DecodeQ(w.text, bytes);
        else
            DecodeB(w.text, bytes);
        if (jis) {
            std::string& converted = check_ ? converted_ : out_;
            converted_.clear();
            JisToSjis(bytes_, converted);
            if (check_)
                Give(converted_);
        } else if (check_) {
            Give(bytes_);
        }
        decoded_ = true;
        return Next::Go;
    }

private:
    void Give(std::string_view piece)
    {
        if (piece.empty())
            return;
        if ((endsInEquals_ && piece.front() == '?') || piece.find("=?") != std::string_view::npos)
            givesStart_ = true;
        endsInEquals_ = piece.back() == '=';
    }

    std::string_view family_;
    bool check_;
    std::string out_;
    std::string bytes_, converted_;  // a word's bytes before they are given on
    bool decoded_ = false;
    bool givesStart_ = false;
    bool endsInEquals_ = false;
};

}  // namespace

namespace header_text {

std::string DecodeEncodedWords(std::string value, WorkTurns* turns)
{
    // The second family is read in what the first one gave.
    for (const std::string_view family : {"ISO", "WINDOWS"})
        value = FamilyPass(family, FamilyPass::Mode::Build).Run(std::move(value), turns);
    std::erase(value, '\0');
    return value;
}

void CheckEncodedWords(const std::string& value, WorkTurns* turns)
{
    FamilyPass iso("ISO", FamilyPass::Mode::Check);
    iso.Read(value, turns);
    if (!iso.Decoded())
        FamilyPass("WINDOWS", FamilyPass::Mode::Check).Read(value, turns);  // it reads value as it is
    else if (iso.GivesStart())
        DecodeEncodedWords(value, turns);  // a word of the second family may stand in what the first gave
}

}  // namespace header_text
