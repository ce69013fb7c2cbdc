/*
 * Appends a sweep's collected text to the log, closed by a line stamped with the current time.
 */
#include "main_window/deletion_log.h"

#include "platform/datetime.h"
#include "platform/sjis.h"
#include "platform/textfile.h"

const char kDeletionLogFile[] = "del_pop_log.txt";

std::string StampLine(const std::string& dateTime)
{
    static const std::string kHead = Sjis("---------▲　処理日時　");
    static const std::string kTail = Sjis(" ▲----------");
    return kHead + dateTime + kTail;
}

std::optional<std::string> AppendDeletionLog(const std::string& collected, const char* name)
{
    // The stamp follows the text directly, so collected must end with its own line break.
    if (!AppendTextFile(name, collected + StampLine(DateTimeText()) + "\n"))
        return std::nullopt;
    return StampLine(DateTimeText());
}
