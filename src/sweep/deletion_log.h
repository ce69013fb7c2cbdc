#pragma once
// The permanent record of every sweep that chose messages: del_pop_log.txt
// in the working directory, only ever appended to.
#include <string>

extern const char kDeletionLogFile[];  // "del_pop_log.txt"

// "---------▲　処理日時　<date-time> ▲----------"
std::string StampLine(const std::string& dateTime);
// The parts around the date-time, for reading the log back.
const std::string& StampHead();
const std::string& StampTail();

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
