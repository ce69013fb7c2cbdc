#pragma once
// The permanent record of every sweep that chose messages: del_pop_log.txt
// in the working directory, only ever appended to.
#include <optional>
#include <string>

extern const char kDeletionLogFile[];  // "del_pop_log.txt"

// "---------▲　処理日時　<date-time> ▲----------"
std::string StampLine(const std::string& dateTime);

// Appends the collected pane text and a stamp line (text mode: LF -> CR LF).
// Returns the stamp line for the right pane, with its own clock reading, or
// nothing when the file cannot be opened.
std::optional<std::string> AppendDeletionLog(const std::string& collected, const char* name = kDeletionLogFile);
