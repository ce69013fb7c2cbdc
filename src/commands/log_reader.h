#pragma once
// sarakiyo --log: del_pop_log.txt (Shift_JIS, CR LF) shown in the terminal's
// encoding, before any window or display exists.
#include <compare>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct CommandLine;

struct LogDate {
    int year = 0;
    int month = 0;
    int day = 0;
    auto operator<=>(const LogDate&) const = default;
};

// A calendar day written YYYY-MM-DD.
std::optional<LogDate> ParseIsoDate(std::string_view text);
// A day as the command line takes it: YYYY-MM-DD, "today" or "yesterday"
// (today is the local date of the run).
std::optional<LogDate> ParseDayArgument(std::string_view text, const LogDate& today);
// The local calendar day now.
LogDate LocalToday();

// The day of a stamp line of the log (Shift_JIS, line end removed or not).
// The stamp holds the user's short date: MM/DD/YY (the C locale),
// MM/DD/YYYY, YYYY/MM/DD, YYYY-MM-DD or YYYY年MM月DD日. Nothing for a line
// that is no stamp, or a stamp in another form.
std::optional<LogDate> StampLineDate(std::string_view line);

// The codeset to print in: the locale's (LC_CTYPE as set by setlocale), but
// UTF-8 where the locale is C, POSIX or plain ASCII.
std::string TerminalCodeset();

// Shift_JIS to codeset, fed in pieces of any size (a character cut between
// two pieces comes out whole). CR LF and the CR CR LF of report lines become
// LF. Bytes that are not Shift_JIS, and control codes a terminal would act on
// (all but tab and the line end), become U+FFFD, or '?' in a codeset that is
// not UTF-8; so does a character the codeset cannot hold.
class TextConverter;

class LogTextConverter {
public:
    explicit LogTextConverter(const std::string& codeset);
    ~LogTextConverter();
    LogTextConverter(const LogTextConverter&) = delete;
    LogTextConverter& operator=(const LogTextConverter&) = delete;

    void Feed(std::string_view bytes, std::string& out);
    // Whatever a last piece left waiting (a lone lead byte, CRs).
    void Finish(std::string& out);

private:
    void Flush(std::string& out);
    void Replacement(std::string& out);

    bool utf8_ = true;
    std::unique_ptr<TextConverter> cv_;  // UTF-8 to the codeset; null: ASCII alone
    std::string sjis_;       // whole characters not yet converted
    std::string held_;       // a lead byte at the end of the last piece
    std::size_t crs_ = 0;    // CRs that may still turn out to end a line
};

struct LogPrintResult {
    enum class State { Printed, Missing, ReadError, WriteError };
    State state = State::Printed;
    int error = 0;
};

// Writes the log at path to out in codeset. since and until: only the blocks
// (a run's report lines and the stamp line after them) stamped on those days
// or between them; a block whose stamp is in no known form, and lines after
// the last stamp, are kept. Memory stays bounded whatever the length of a line; each byte is read
// at most twice.
LogPrintResult PrintLog(const std::string& path, std::FILE* out, const std::string& codeset,
                        std::optional<LogDate> since = std::nullopt, std::optional<LogDate> until = std::nullopt);

// The one line for standard error (UTF-8) for a result other than Printed.
std::string LogProblemText(const std::string& path, const LogPrintResult& result, bool japanese);

// `sarakiyo --log`: the chosen folder's log on standard output. Reads only,
// so the per-user folder is not made; not made yet is the same as no log
// yet. Returns the exit status.
int RunLogCommand(const CommandLine& command, bool japanese);
