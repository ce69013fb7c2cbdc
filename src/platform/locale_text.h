#pragma once
// Texts the system or a library writes in the locale's encoding (strerror,
// gai_strerror, file names) as the Shift_JIS every pane line and the log need.
#include <string>
#include <string_view>

// text in the codeset of the process-wide locale (LC_CTYPE, as set by
// setlocale) as Shift_JIS. A character code page 932 cannot hold, or a byte
// the codeset does not know, becomes '?', one per character.
std::string LocaleToSjis(std::string_view text);

// The same from a named codeset ("UTF-8", "EUC-JP", "ANSI_X3.4-1968", ...);
// an unknown codeset keeps the ASCII bytes and turns the others into '?'.
std::string LocaleToSjis(std::string_view text, const char* codeset);

// What nl_langinfo(CODESET) names, in the spellings glibc and users write.
bool IsUtf8Codeset(const char* codeset);
bool IsAsciiCodeset(const char* codeset);

// strerror(error) of the process-wide locale, as Shift_JIS.
std::string SystemErrorText(int error);
