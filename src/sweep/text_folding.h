#pragma once
// Folding of Shift_JIS texts for matching with [screening] normalize: list
// strings and message texts are folded alike, so that ＡＭＡＺＯＮ meets
// amazon and 未承諾 広告 meets 未承諾広告. The result is only ever matched,
// never shown or logged.
#include <string>
#include <string_view>

// code page 932 -> Unicode, NFKC (full-width letters and digits to ASCII,
// half-width katakana to full-width), ASCII upper case to lower, Unicode
// White_Space and zero-width characters (U+200B-U+200D, U+2060, U+FEFF)
// removed; UTF-8 out.
//
// A byte that is not code page 932 (or both bytes of an unassigned pair)
// becomes the three bytes ED B2|B3 xx, the form of U+DC80+byte: valid UTF-8
// never holds them, so such a byte matches only the same byte, as it did
// unfolded, and never a real character.
std::string FoldForMatching(std::string_view sjis);
