#pragma once
// Subject header values to Shift_JIS: ISO-2022-JP encoded words of the B and
// Q forms, and JIS text that lost its escape bytes.
#include <cstddef>
#include <string>

// Output buffers hold at most this many bytes of text.
constexpr std::size_t kDecodeBufferSize = 2048;

// False only for an empty value (out empty). Output is cut at 2047 bytes.
bool DecodeSubjectText(const std::string& raw, std::string& out);

// Puts back the ESC bytes before "$B" and "(B" and converts to Shift_JIS.
// False (out untouched) when text has no "$B" or the result does not fit outSize.
bool RepairJisText(const std::string& text, std::string& out, std::size_t outSize);
