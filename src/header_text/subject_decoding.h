#pragma once
// The texts the screening reads: a Subject value to Shift_JIS (ISO-2022-JP
// encoded words of the B and Q forms, JIS text that lost its escape bytes,
// or every charset with [screening] all_charsets) and the sender's text.
// Specified apart from the header record's decoding (encoded_words.h): a bad
// Q pair is copied here, other charsets are left alone without all_charsets.
#include <cstddef>
#include <string>

// Output buffers hold at most this many bytes of text.
constexpr std::size_t kDecodeBufferSize = 2048;

// False only for an empty value (out empty). Output is cut at 2047 bytes.
bool DecodeSubjectText(const std::string& raw, std::string& out);

// Puts back the ESC bytes before "$B" and "(B" and converts to Shift_JIS.
// False (out untouched) when text has no "$B" or the result does not fit outSize.
bool RepairJisText(const std::string& text, std::string& out, std::size_t outSize);

namespace header_text {

// The subject the screening reads for one raw Subject value (cut at a NUL):
// DecodeSubjectText, or DecodeHeaderText with allCharsets, " " for an empty
// result, then RepairJisText where it applies.
std::string SubjectForScreening(const std::string& rawValue, bool allCharsets);

// The sender the screening reads for the record's From text (cut at a NUL);
// DecodeHeaderText of it with allCharsets.
std::string SenderForScreening(const std::string& fromText, bool allCharsets);

}  // namespace header_text
