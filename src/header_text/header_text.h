#pragma once
// Module header_text: the one home of header decoding, start here. Three
// decoders, specified apart and pinned against each other by
// tests/header_text: the header record's encoded words (encoded_words.h;
// mail fills Subject, From, To and Cc with it), the subject and sender the
// screening reads with the lost-escape JIS repair (subject_decoding.h; the
// sweep makes one call each), and this file, every charset for [screening]
// all_charsets. All three are policies over the one reader of encoded words
// (word_reader.h), which alone knows where a word begins and ends. A new
// charset goes here (CharsetKey maps its label to the iconv name). Uses
// jconvert and platform only; mail and sweep use it.
//
// Header values of any charset to Shift_JIS (CP932): encoded words of every
// charset iconv knows, and raw UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace header_text {

// Output never grows past this many bytes, as the sweep's other decoders.
constexpr std::size_t kOutputLimit = 2047;
// Only this much of a raw value is read; a header longer than that is hostile.
constexpr std::size_t kInputLimit = 16384;

// The raw value as CP932: B and Q encoded words of any charset (name without
// case, "*lang" suffix dropped) decoded, adjacent words joined and their bytes
// concatenated per charset before conversion; valid raw UTF-8 outside words
// converted, other raw bytes kept. A word whose charset iconv cannot open is
// kept as it came. A bad Q pair keeps its "=" as text; base64 ignores
// characters outside its alphabet and stops at "=". A character CP932 lacks,
// or a byte invalid in its charset, becomes one 〓 (0x81 0xAC). NUL bytes are
// dropped. The result is cut at kOutputLimit bytes on a character boundary.
std::string DecodeHeaderText(std::string_view raw);

// True when the CP932 text holds a hiragana, katakana (half-width too), CJK
// ideograph, full-width form or Japanese punctuation character.
bool HoldsJapaneseScript(std::string_view cp932);

}  // namespace header_text
