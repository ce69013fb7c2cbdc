#pragma once
// The header record's decoding of encoded words (what the mail layer fills
// Subject, From, To and Cc with). Specified apart from the subject decoding
// the screening uses (subject_decoding.h): a bad Q pair raises here and is
// copied there, other charsets are decoded here and left alone there.
#include <cstddef>
#include <string>

namespace header_text {

// Called with the bytes worked through, so a long value can give the owner's
// window a turn; may throw, which ends the decoding. Null: no calls.
using Breathe = void (*)(std::size_t bytes);

// Decodes =?charset?B?...?= and =?charset?Q?...?= words whose charset begins
// with "ISO" or "WINDOWS"; ISO-2022-JP text becomes Shift_JIS. Other words
// stay. Zero bytes are removed. Decoded text is not scanned again.
// Raises EConvertError for "=" followed by two non-hexadecimal characters.
std::string DecodeEncodedWords(const std::string& value, Breathe breathe = nullptr);

}  // namespace header_text
