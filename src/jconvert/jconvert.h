#pragma once
// Module jconvert: Japanese code conversion; this header is all it shows.
// Internals: detection.cpp, converters.cpp (with internal.h and simd.h),
// base64.cpp, line_breaks.cpp, uu_binhex.cpp. Uses platform only.
//
// Jconvert: Japanese text conversion over byte strings.
// Kanji code detection, JIS (ISO-2022-JP) / Shift_JIS / EUC-JP conversion,
// Base64 and ISO-2022-JP encoded words, line breaks, UU and BinHex.
// Stateless free functions: every input gives a result; nothing throws
// (short of running out of memory) and nothing reports errors.
#include <string>

namespace Jconvert {

// Kanji codes, as returned by InCodeCheck and taken by the dispatchers.
constexpr int JCODE_ASCII = 0;        // no kanji code found
constexpr int JCODE_BINARY = 1;       // a byte 0x00-0x07 or 0xFF was seen
constexpr int JCODE_JIS83 = 2;        // ESC $ B
constexpr int JCODE_JIS78 = 3;        // ESC $ @
constexpr int JCODE_EUC = 4;
constexpr int JCODE_SJIS = 5;
constexpr int JCODE_EUC_OR_SJIS = 6;  // fits both; undecided

// Line-break kinds.
constexpr int RETCODE_NONE = 0;
constexpr int RETCODE_CRLF = 1;
constexpr int RETCODE_CR = 2;
constexpr int RETCODE_LF = 3;

// Bound of the binary pre-scan of InCodeCheck (bytes). Set it before use.
extern int STRICT_CHECK_LEN;

// ---- Detection and dispatch -------------------------------------------------

// Guesses the kanji code; stops at the first decisive byte.
int InCodeCheck(const std::string& text) noexcept;
// Detects the source code and converts to target; undecided, binary and
// ASCII texts come back unchanged.
std::string ConvertJCode(const std::string& text, int target);
// As ConvertJCode with the source code given by the caller.
std::string StrictConvertJCode(const std::string& text, int source, int target);

// ---- Code converters --------------------------------------------------------

// JIS row/cell bytes -> the two Shift_JIS bytes (no range check).
std::string ToSjis(unsigned char c1, unsigned char c2);
// Shift_JIS bytes -> the two JIS bytes (no range check).
std::string ToJis(unsigned char s1, unsigned char s2);

std::string jis2sjis(const std::string& text);
std::string jis2euc(const std::string& text);
std::string euc2sjis(const std::string& text);
std::string sjis2euc(const std::string& text);
// JIS output: ESC $ B before double-byte runs, ESC ( J before the 7-bit byte
// that follows one; no closing escape at the end; half-width katakana become
// full-width.
std::string euc2jis83(const std::string& text);
std::string sjis2jis83(const std::string& text);

// ---- Base64 and MIME encoded words ------------------------------------------

// Standard alphabet with padding, no line breaks.
std::string EncodeBase64(const std::string& data);
// Skips CR and LF; a missing final padding is accepted.
std::string DecodeBase64(const std::string& text);
// Each run of Shift_JIS double-byte characters -> one =?ISO-2022-JP?B?...?= word.
std::string CreateHeaderString(const std::string& text);
// Each =?ISO-2022-JP?B?...?= word (prefix in any letter case) -> its decoded
// bytes followed by ESC ( J; the bytes are not converted.
std::string DecodeHeaderString(const std::string& text);

// ---- Line breaks ------------------------------------------------------------

// The kind of the first line break of the text.
int ReturnCodeCheck(const std::string& text) noexcept;
// Rewrites the line breaks of the detected kind into target (any value
// outside 1-3 removes them).
std::string ConvertReturnCode(const std::string& text, int target);
std::string StrictConvertReturnCode(const std::string& text, int source, int target);

// ---- UU, BinHex, wrapped Base64 ---------------------------------------------

// Base64 with separator after every 76 characters of full groups.
std::string EncodeBase64R(const std::string& data, const std::string& separator);
// UU lines of 45 bytes, then separator, "`", separator. No begin/end frame.
std::string EncodeUU(const std::string& data, const std::string& separator);
std::string DecodeUU(const std::string& text);
// BinHex 4.0 character layer between ':' marks, lines of 64 characters.
std::string EncodeBinHex(const std::string& data, const std::string& separator);
std::string DecodeBinHex(const std::string& text);

}  // namespace Jconvert
