#pragma once
// The usual slips in a hand-written sarakiyo.toml, told in Japanese with the
// fix, for the line that reports a parse error. Private to the settings module.
#include <string>
#include <string_view>
#include <vector>

// User text of the file (UTF-8) for a message: control bytes made visible,
// at most 64 bytes and "..." after, as Shift_JIS.
std::string ShownText(std::string_view utf8);

// text is the whole file (UTF-8), line and column (1-based, in characters)
// where the parser stopped, description the parser's own English message.
// Returns the explanation as Shift_JIS, or empty when the slip is not one
// of the usual ones.
std::string TomlSlipHint(std::string_view text, int line, int column, std::string_view description);

// " ([window] ですか)" (Shift_JIS) when name is one or two typing slips away
// from exactly one of the known table names; empty otherwise.
std::string NearTableHint(std::string_view name, const std::vector<std::string_view>& known);
