#pragma once
// The permanent record of every sweep that chose messages: del_pop_log.txt
// in the working directory, only ever appended to.
#include <optional>
#include <string>
#include <string_view>

extern const char kDeletionLogFile[];  // "del_pop_log.txt"

// "---------▲　処理日時　<date-time> ▲----------"
std::string StampLine(const std::string& dateTime);
// Reading the log back: the date-time of a stamp line (its line end, if
// any, not part of it); nothing for any other line.
std::optional<std::string_view> StampDateTime(std::string_view line);
// The part before the date-time.
const std::string& StampHead();

// What an append did: the stamp line for the right pane, with its own clock
// reading, when every byte went to the file; else the errno of the failed
// open, write or close.
struct DeletionLogResult {
    std::string stamp;
    int error = 0;
    explicit operator bool() const { return error == 0; }
    const std::string& operator*() const { return stamp; }
};

// Appends the collected pane text and a stamp line (text mode: LF -> CR LF).
// A log it creates is readable by its owner only: it holds addresses and
// subjects of mail.
DeletionLogResult AppendDeletionLog(const std::string& collected, const char* name = kDeletionLogFile);

// "del_pop_log.txt に書けません: <reason>" for Memo1 (Shift_JIS).
std::string DeletionLogFailureLine(int error);
