/*
 * Closes each block appended to the deletion log with a stamp line and reads such lines back; both
 * directions share one head and one tail text, so changing either leaves stamps already in a log
 * unrecognised.
 */
#include "sweep/deletion_log.h"

#include <cstring>

#include "platform/datetime.h"
#include "platform/locale_text.h"
#include "platform/sjis.h"
#include "platform/textfile.h"

const char kDeletionLogFile[] = "del_pop_log.txt";

const std::string& StampHead()
{
    static const std::string kHead = Sjis("---------▲　処理日時　");
    return kHead;
}

namespace {

const std::string& StampTail()
{
    static const std::string kTail = Sjis(" ▲----------");
    return kTail;
}

}  // namespace

std::string StampLine(const std::string& dateTime)
{
    return StampHead() + dateTime + StampTail();
}

std::optional<std::string_view> StampDateTime(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.size() < StampHead().size() + StampTail().size() || !line.starts_with(StampHead()) ||
        !line.ends_with(StampTail()))
        return std::nullopt;
    line.remove_prefix(StampHead().size());
    line.remove_suffix(StampTail().size());
    // A view into the caller's line, valid only as long as that text lives; empty when nothing
    // stood between head and tail.
    return line;
}

DeletionLogResult AppendDeletionLog(const std::string& collected, const char* name)
{
    // The stamp follows the collected text directly, so that text must end its own last line, or
    // StampDateTime will not recognise the stamp.
    if (const AppendResult written = AppendTextFile(name, collected + StampLine(DateTimeText()) + "\n", 0600);
        !written)
        return {{}, written.error};
    return {StampLine(DateTimeText()), 0};
}

std::string DeletionLogFailureLine(int error)
{
    static const std::string kCannotWrite = Sjis("del_pop_log.txt に書けません: ");
    return kCannotWrite + SystemErrorText(error);
}
