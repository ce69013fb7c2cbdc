#pragma once
// Shift_JIS (code page 932) <-> UTF-8. Only for turning the source's UTF-8
// literals into the system's texts once, and for display at the window boundary.
#include <optional>
#include <string>
#include <string_view>

// A UTF-8 literal as Shift_JIS. Aborts on text that code page 932 cannot hold:
// that is a programming error in a literal, never outside input.
std::string Sjis(std::string_view utf8);

// Shift_JIS bytes as UTF-8 for display; bytes that are not valid Shift_JIS
// become U+FFFD so that nothing of the text is silently dropped.
std::string SjisToUtf8(std::string_view sjis);

// Typed UTF-8 text as Shift_JIS; characters outside code page 932 become '?'.
std::string Utf8ToSjis(std::string_view utf8);

// Outside UTF-8 text as Shift_JIS, whole or not at all: nothing when it is not
// well-formed or holds a character code page 932 cannot hold (an emoji,
// U+00A0). Nothing is replaced or dropped.
std::optional<std::string> Utf8ToSjisStrict(std::string_view utf8);
