#pragma once
// Module platform: what the other modules stand on in place of a runtime
// library. Byte strings and code page 932 (text.h, sjis.h), text files
// (textfile.h), dates (datetime.h), the sleep seam tests replace (sleep.h),
// the exception base (exception.h), returning freed memory (memory.h).
// Uses the C++ and POSIX libraries only; every module may use it.
//
// Byte-string helpers of the runtime. Texts are Shift_JIS (code page 932).
#include <string>
#include <string_view>

// Code page 932 lead bytes: 0x81-0x9F and 0xE0-0xFC.
constexpr bool IsDBCSLeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
// The bytes that may follow a lead byte: 0x40-0xFC but 0x7F.
constexpr bool IsTrailByte(unsigned char b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

// True when no byte of s is 0x80 or above.
bool IsAscii(std::string_view s);

// 1-based position of the first occurrence of sub in s, 0 when absent (or when
// sub is empty). A match never starts on the second byte of a double-byte character.
int FindSubstring(std::string_view sub, std::string_view s);

// Value of a hexadecimal digit (either case), or -1.
constexpr int HexDigit(char c)
{
    return (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}

// Length of the longest start of s, at most limit bytes, that ends on a
// character boundary: a lead byte with a byte after it counts as two.
std::size_t WholeCharacters(std::string_view s, std::size_t limit);

// Bytes to skip at the start of s (not empty) where a converter rejected a
// character: 2 for a lead byte followed by a byte of the trail range
// (0x40-0xFC but 0x7F), so that its trail never turns into a character of
// its own; else 1.
std::size_t RejectedCharacterLength(std::string_view s);

// True when s is well-formed UTF-8: shortest forms only, no surrogates,
// nothing past U+10FFFF.
bool IsValidUtf8(std::string_view s);

// s as one word for a POSIX shell, pasted as it is: in single quotes, each '
// closed, escaped and reopened.
std::string ShellQuoted(std::string_view s);

// The length of s less a character its end cuts off: 1 to 3 bytes at the end
// that start a well-formed character without finishing it. s.size() when the
// end is no such start. For a line cut at a byte count, never for a whole text.
std::size_t Utf8UncutLength(std::string_view s);

// Bytes below 0x20 and 0x7F become blanks: outside text joins a pane or a log
// line only this way, so a CR LF in a subject can never start a line of its
// own. Code page 932 trail bytes never fall in that range.
std::string BlankControls(std::string_view s);

// Removes every byte of value 0x20 or below at both ends.
std::string Trim(std::string_view s);
// The same as a view of s: a long value is not copied.
std::string_view TrimmedView(std::string_view s);

// Lenient decimal reading of user text: leading white space, an optional sign,
// then digits up to the first other byte; 0 without digits. Never fails;
// a value past 32 bits wraps as the 32-bit arithmetic of the original did.
int ReadDecimal(std::string_view s);

// Strict conversion: optional leading blanks, an optional sign and decimal
// digits only, within 32 bits. Anything else raises EConvertError.
int StrToInt(const std::string& s);
