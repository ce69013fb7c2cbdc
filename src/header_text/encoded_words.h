#pragma once
// The header record's decoding of encoded words (what the mail layer fills
// Subject, From, To and Cc with). Specified apart from the subject decoding
// the screening uses (subject_decoding.h): a bad Q pair raises here and is
// copied there, other charsets are decoded here and left alone there.
#include <string>

#include "platform/work_turns.h"

namespace header_text {

// Decodes =?charset?B?...?= and =?charset?Q?...?= words whose charset begins
// with "ISO" or "WINDOWS"; ISO-2022-JP text becomes Shift_JIS. Other words
// stay. Zero bytes are removed. Decoded text is not scanned again.
// Raises EConvertError for "=" followed by two non-hexadecimal characters.
// A long value gives turns (when passed); what a turn throws ends the decoding.
// A value without such words is handed back without a copy.
std::string DecodeEncodedWords(std::string value, WorkTurns* turns = nullptr);

// Raises what DecodeEncodedWords(value) raises, and builds no text.
void CheckEncodedWords(const std::string& value, WorkTurns* turns = nullptr);

}  // namespace header_text
