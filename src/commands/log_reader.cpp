/*
 * Prints the deletion log to a stream in the terminal's encoding, whole or limited to a span of
 * days, and turns the outcome into a message and an exit status. RunLogCommand settles the folder
 * and hands the path to PrintLog, whose LogPrinter reads the file by offset and passes the raw
 * bytes through a LogTextConverter. With a date limit, NextBlock finds where a block ends and what
 * day it bears, then Copy prints it if it is kept, so the converter sees kept bytes only. The
 * converter carries state from piece to piece, so End has to follow the last Copy or the held
 * bytes are lost.
 */
#include "commands/log_reader.h"

#include <langinfo.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "commands/command_line.h"
#include "commands/user_folder.h"
#include "platform/locale_text.h"
#include "platform/regular_file.h"
#include "platform/sjis.h"
#include "platform/text.h"
#include "platform/text_converter.h"
#include "sweep/deletion_log.h"

namespace {

// Size of one read. Copy and NextBlock hold a buffer of this size as a local array, so raising it
// costs stack.
constexpr std::size_t kChunk = 64 * 1024;
// A stamp line is some forty bytes; only that much of a line is kept to
// look at, however long the line.
constexpr std::size_t kStampLongest = 256;

const std::string kYear = Sjis("年");
const std::string kMonth = Sjis("月");
const std::string kDay = Sjis("日");

// CR is looked at before: it may end a line.
bool Control(unsigned char b)
{
    return (b < 0x20 && b != '\t' && b != '\n') || b == 0x7F;
}

// A cursor over text it does not own. A failed Take leaves the position alone, but a failed Number
// may already have passed some digits.
class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}
    // Up to four digits; digits counts them.
    bool Number(int& value, int& digits)
    {
        value = 0;
        digits = 0;
        while (pos_ < s_.size() && digits < 4 && s_[pos_] >= '0' && s_[pos_] <= '9') {
            value = value * 10 + (s_[pos_++] - '0');
            ++digits;
        }
        // A fifth digit makes the call fail: "20240" is refused, not read as 2024 with a 0 left
        // over.
        return digits > 0 && !(pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9');
    }
    bool Take(std::string_view word)
    {
        // substr shortens its result at the end of the text, so a word longer than what is left
        // compares unequal. pos_ never passes size(), which would make substr throw.
        if (s_.substr(pos_, word.size()) != word)
            return false;
        pos_ += word.size();
        return true;
    }
    char Peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
    bool AtEnd() const { return pos_ == s_.size(); }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

bool LeapYear(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

std::optional<LogDate> Checked(int year, int month, int day)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1)
        return std::nullopt;
    // February 2024 gives 28 + 1 = 29, so 2024-02-29 passes, while 2023-02-29 yields nothing.
    const int last = kDays[month - 1] + (month == 2 && LeapYear(year) ? 1 : 0);
    if (day > last)
        return std::nullopt;
    return LogDate{year, month, day};
}

// A short date at the start of text; it must be followed by a blank or end there.
std::optional<LogDate> ShortDate(std::string_view text)
{
    Reader r(text);
    int a, b, c, la, lb, lc;
    if (!r.Number(a, la))
        return std::nullopt;
    std::optional<LogDate> date;
    // When the year mark is not there, Take has moved nothing, and the branches below still start
    // right after the first number.
    if (la == 4 && r.Take(kYear)) {
        if (r.Number(b, lb) && lb <= 2 && r.Take(kMonth) && r.Number(c, lc) && lc <= 2 && r.Take(kDay))
            date = Checked(a, b, c);
    } else if (la == 4 && (r.Peek() == '-' || r.Peek() == '/')) {
        // The separator found first is required again before the day, so "2024-05/01" is no date.
        const char sep[2] = {r.Peek(), '\0'};
        r.Take(sep);
        if (r.Number(b, lb) && lb <= 2 && r.Take(sep) && r.Number(c, lc) && lc <= 2)
            date = Checked(a, b, c);
    } else if (la <= 2 && r.Take("/")) {
        // %y as strptime reads it: 69-99 in the 1900s, 00-68 in the 2000s.
        if (r.Number(b, lb) && lb <= 2 && r.Take("/") && r.Number(c, lc) && (lc == 2 || lc == 4))
            date = Checked(lc == 4 ? c : c + (c < 69 ? 2000 : 1900), a, b);
    }
    if (!date || !(r.AtEnd() || r.Peek() == ' '))
        return std::nullopt;
    return date;
}

// Judged by the first byte alone. A stray continuation byte (0x80 to 0xBF) counts as 1, so a loop
// stepping by this always moves on.
std::size_t Utf8Length(unsigned char b)
{
    return b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
}

// Reads at offset, EINTR retried. -1 on error with errno set.
ssize_t ReadAt(int fd, char* buf, std::size_t size, off_t at)
{
    for (;;) {
        // pread leaves the file position alone, so NextBlock and Copy can go over the same bytes
        // without seeking back.
        const ssize_t n = pread(fd, buf, size, at);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// Borrows fd and out and closes neither. Once a method has returned false, Result() tells why.
class LogPrinter {
public:
    LogPrinter(int fd, std::FILE* out, const std::string& codeset) : fd_(fd), out_(out), converter_(codeset) {}

    // [from, to) through the converter to out; to < 0: up to the end.
    bool Copy(off_t from, off_t to)
    {
        char buf[kChunk];
        while (to < 0 || from < to) {
            // A span of 70000 bytes is read as 65536 and then 4464, so nothing past `to` reaches
            // the converter.
            const std::size_t want = to < 0 || to - from > static_cast<off_t>(kChunk) ? kChunk
                                                                                      : static_cast<std::size_t>(to - from);
            const ssize_t n = ReadAt(fd_, buf, want, from);
            if (n < 0)
                return Fail(LogPrintResult::State::ReadError);
            // The file ended, which is the normal way out when `to` is negative. With a fixed `to`
            // it means the file has become shorter since NextBlock measured it, and the copy ends
            // there without an error.
            if (n == 0)
                break;
            from += n;
            std::string text;
            converter_.Feed(std::string_view(buf, static_cast<std::size_t>(n)), text);
            if (!Write(text))
                return false;
        }
        return true;
    }

    // Past the next stamp line from `from`, or the end; date: that stamp's.
    bool NextBlock(off_t from, off_t& end, std::optional<LogDate>& date)
    {
        char buf[kChunk];
        // head and headCut live outside the read loop, so a line cut by the edge of a chunk is
        // still judged whole.
        std::string head;
        bool headCut = false;
        date.reset();
        for (off_t at = from;;) {
            const ssize_t n = ReadAt(fd_, buf, sizeof buf, at);
            if (n < 0)
                return Fail(LogPrintResult::State::ReadError);
            if (n == 0) {
                // No stamp before the end: date stays empty, which makes PrintLog keep these last
                // lines. end equal to from tells it that nothing was left.
                end = at;
                return true;
            }
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] == '\n') {
                    if (!headCut && StampDateTime(head)) {
                        // The newline belongs to the block. With at = 65536 and i = 99 the block
                        // ends at 65636, where the next one begins.
                        end = at + i + 1;
                        // May be empty for a stamp in an unknown form. The block ends here all the
                        // same.
                        date = StampLineDate(head);
                        return true;
                    }
                    head.clear();
                    headCut = false;
                } else if (head.size() < kStampLongest) {
                    head += buf[i];
                } else {
                    // Byte 257 of a line sets this. What head holds is then only a beginning,
                    // which must not be taken for a stamp.
                    headCut = true;
                }
            }
            at += n;
        }
    }

    bool End()
    {
        std::string text;
        converter_.Finish(text);
        if (!Write(text))
            return false;
        // fwrite may only have filled the stdio buffer, so a full disk or a closed pipe can first
        // show up here.
        if (std::fflush(out_) != 0)
            return Fail(LogPrintResult::State::WriteError);
        return true;
    }

    const LogPrintResult& Result() const { return result_; }

private:
    bool Write(const std::string& text)
    {
        if (!text.empty() && std::fwrite(text.data(), 1, text.size(), out_) != text.size())
            return Fail(LogPrintResult::State::WriteError);
        return true;
    }
    bool Fail(LogPrintResult::State state)
    {
        // Reads errno, so it has to be called straight after the failing call. EIO stands in when
        // errno is 0, so a failure never carries error 0.
        result_ = {state, errno ? errno : EIO};
        return false;
    }

    int fd_;
    std::FILE* out_;
    LogTextConverter converter_;
    LogPrintResult result_;
};

}  // namespace

std::optional<LogDate> ParseIsoDate(std::string_view text)
{
    Reader r(text);
    int y, m, d, ly, lm, ld;
    // Every width is fixed: "2024-5-1" fails because lm is 1. AtEnd refuses anything after the
    // day.
    if (r.Number(y, ly) && ly == 4 && r.Take("-") && r.Number(m, lm) && lm == 2 && r.Take("-") &&
        r.Number(d, ld) && ld == 2 && r.AtEnd())
        return Checked(y, m, d);
    return std::nullopt;
}

std::optional<LogDate> ParseDayArgument(std::string_view text, const LogDate& today)
{
    if (text == "today")
        return today;
    if (text == "yesterday") {
        // mktime carries day 0 back into the month before, and the year.
        std::tm tm{};
        tm.tm_year = today.year - 1900;
        tm.tm_mon = today.month - 1;
        // For 2024-03-01 this is day 0 of March, which mktime turns into 2024-02-29.
        tm.tm_mday = today.day - 1;
        tm.tm_hour = 12;  // clear of any daylight-saving jump at midnight
        tm.tm_isdst = -1;
        if (std::mktime(&tm) == static_cast<std::time_t>(-1))
            return std::nullopt;
        return LogDate{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
    }
    return ParseIsoDate(text);
}

LogDate LocalToday()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return LogDate{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

std::optional<LogDate> StampLineDate(std::string_view line)
{
    // An empty result does not tell a line that is no stamp from a stamp in an unknown form.
    // NextBlock needs the difference and so asks StampDateTime first.
    const std::optional<std::string_view> dateTime = StampDateTime(line);
    return dateTime ? ShortDate(*dateTime) : std::nullopt;
}

std::string TerminalCodeset()
{
    // Copied at once, because a later nl_langinfo or setlocale call may overwrite the returned
    // text.
    const std::string codeset = nl_langinfo(CODESET);
    if (codeset.empty() || IsAsciiCodeset(codeset.c_str()))
        return "UTF-8";
    return codeset;
}

LogTextConverter::LogTextConverter(const std::string& codeset)
    : utf8_(IsUtf8Codeset(codeset.c_str()))
{
    if (!utf8_) {
        cv_ = std::make_unique<TextConverter>(codeset.c_str(), "UTF-8");
        // Without a usable converter, cv_ is null while utf8_ is false, and Flush then writes
        // ASCII with '?' for the rest.
        if (!cv_->Valid())
            cv_.reset();
    }
}

// Defined here because the header only declares TextConverter, and unique_ptr needs the full type
// to delete it.
LogTextConverter::~LogTextConverter() = default;

void LogTextConverter::Feed(std::string_view bytes, std::string& out)
{
    std::size_t i = 0;
    // Joins a character cut between two pieces: 0x94 held from the last one and 0x4E opening this
    // one make 年. If the first byte is no trail byte, the lead byte goes in alone and the loop
    // judges that first byte by itself.
    if (!held_.empty() && !bytes.empty()) {
        sjis_ += held_;
        held_.clear();
        if (IsTrailByte(static_cast<unsigned char>(bytes[0])))
            sjis_ += bytes[i++];
    }
    for (; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == '\r') {
            // Only counted, since the next byte decides: CR CR LF becomes one LF, but a CR between
            // two letters becomes a replacement mark.
            ++crs_;
            continue;
        }
        if (b == '\n') {
            crs_ = 0;
            sjis_ += '\n';
            continue;
        }
        for (; crs_ > 0; --crs_)
            Replacement(out);
        if (IsDBCSLeadByte(b)) {
            if (i + 1 == bytes.size()) {
                held_.assign(1, static_cast<char>(b));
                break;
            }
            sjis_ += static_cast<char>(b);
            // A byte that cannot be a trail byte is left for the next round, so a line end after a
            // broken character still counts as one.
            if (IsTrailByte(static_cast<unsigned char>(bytes[i + 1])))
                sjis_ += bytes[++i];
        } else if (Control(b)) {
            Replacement(out);
        } else {
            sjis_ += static_cast<char>(b);
        }
    }
    Flush(out);
}

void LogTextConverter::Finish(std::string& out)
{
    // held_ and crs_ are never both waiting: Feed turns pending CRs into marks before it holds a
    // lead byte.
    sjis_ += held_;
    held_.clear();
    for (; crs_ > 0; --crs_)
        Replacement(out);
    Flush(out);
    if (cv_)
        cv_->Reset(out);  // back to the initial shift state, for a codeset that has one
}

void LogTextConverter::Replacement(std::string& out)
{
    // The text still waiting in sjis_ comes before the mark, so it has to go out first.
    Flush(out);
    out += utf8_ ? "\xEF\xBF\xBD" : "?";
}

void LogTextConverter::Flush(std::string& out)
{
    if (sjis_.empty())
        return;
    if (utf8_) {
        // ASCII is the same in UTF-8: only runs of other characters go
        // through the converter, which is slow for long plain lines.
        std::size_t i = 0;
        while (i < sjis_.size()) {
            std::size_t j = i;
            while (j < sjis_.size() && static_cast<unsigned char>(sjis_[j]) < 0x80)
                ++j;
            out.append(sjis_, i, j - i);
            // Steps by whole characters, because a trail byte may lie below 0x80. The second byte
            // of 年 is 0x4E, an ASCII 'N', and stopping there would split the character.
            for (i = j; j < sjis_.size() && static_cast<unsigned char>(sjis_[j]) >= 0x80;)
                j += j + 1 < sjis_.size() && IsDBCSLeadByte(static_cast<unsigned char>(sjis_[j])) &&
                             IsTrailByte(static_cast<unsigned char>(sjis_[j + 1]))
                         ? 2
                         : 1;
            if (j > i)
                out += SjisToUtf8(std::string_view(sjis_).substr(i, j - i));
            i = j;
        }
        sjis_.clear();
        return;
    }
    const std::string utf8 = SjisToUtf8(sjis_);
    sjis_.clear();
    if (!cv_) {
        // One '?' per character, not per byte: 年 is three bytes in UTF-8 and gives a single mark.
        for (std::size_t i = 0; i < utf8.size(); i += Utf8Length(static_cast<unsigned char>(utf8[i])))
            out += static_cast<unsigned char>(utf8[i]) < 0x80 ? utf8[i] : '?';
        return;
    }
    // A character the codeset cannot hold; the '?' goes in the initial shift state.
    cv_->Append(utf8, out, [](std::string& o, char*& src, std::size_t& left) {
        o += '?';
        // Held to left, so a character cut off at the end of the input does not move src past it.
        const std::size_t n = std::min(Utf8Length(static_cast<unsigned char>(*src)), left);
        src += n;
        left -= n;
        return true;
    });
}

LogPrintResult PrintLog(const std::string& path, std::FILE* out, const std::string& codeset,
                        std::optional<LogDate> since, std::optional<LogDate> until)
{
    int error = 0;
    std::FILE* file = OpenRegularFile(path, error);
    if (!file)
        return {error == ENOENT ? LogPrintResult::State::Missing : LogPrintResult::State::ReadError, error};
    LogPrinter printer(fileno(file), out, codeset);
    bool ok;
    if (!since && !until) {
        ok = printer.Copy(0, -1);
    } else {
        // A block is read twice: once to find its stamp, once to print it when kept.
        ok = true;
        for (off_t at = 0; ok;) {
            off_t end = 0;
            std::optional<LogDate> date;
            ok = printer.NextBlock(at, end, date);
            // An empty block means the end of the file. Without this stop the loop would go round
            // at the same offset for ever.
            if (!ok || end == at)
                break;
            // LogDate compares year, then month, then day, and both limits are inclusive: since
            // 2024-05-01 drops a block stamped 2024-04-30 and keeps one stamped 2024-05-01.
            if (!date || ((!since || *date >= *since) && (!until || *date <= *until)))
                ok = printer.Copy(at, end);
            at = end;
        }
    }
    // Skipped after a failure, so the first error stays in the result.
    ok = ok && printer.End();
    std::fclose(file);
    return ok ? LogPrintResult{} : printer.Result();
}

std::string LogProblemText(const std::string& path, const LogPrintResult& result, bool japanese)
{
    // EINVAL gets its own words, as strerror's general "Invalid argument" would not tell the user
    // what is wrong with the path.
    const std::string reason =
        result.error == EINVAL ? (japanese ? "通常のファイルではありません" : "not a regular file")
                               : std::strerror(result.error);
    switch (result.state) {
    case LogPrintResult::State::Printed:
        return "";
    case LogPrintResult::State::Missing:
        if (japanese)
            return "sarakiyo: 削除の記録はまだありません ('" + path + "' がありません)\n";
        return "sarakiyo: no deletions recorded yet ('" + path + "' does not exist)\n";
    case LogPrintResult::State::ReadError:
        if (japanese)
            return "sarakiyo: '" + path + "' を読めません: " + reason + "\n";
        return "sarakiyo: cannot read '" + path + "': " + reason + "\n";
    case LogPrintResult::State::WriteError:
        break;
    }
    if (japanese)
        return "sarakiyo: 記録を標準出力に書けません: " + reason + "\n";
    return "sarakiyo: cannot write the log to standard output: " + reason + "\n";
}

int RunLogCommand(const CommandLine& command, bool japanese)
{
    const ChosenFolder folder = FolderOf(command, japanese);
    if (!folder.error.empty())
        return Print(stderr, folder.error, 1);
    // A mistyped folder would otherwise look like a folder with no log yet and exit with 0. The
    // per-user folder skips the test because it may rightly not exist.
    if (!command.userFolder && !folder.path.empty()) {
        struct stat st;
        if (stat(folder.path.c_str(), &st) != 0)
            return Print(stderr, FolderErrorText(folder.path, errno, japanese), 1);
        // stat succeeded, so errno says nothing here and the reason is given by hand.
        if (!S_ISDIR(st.st_mode))
            return Print(stderr, FolderErrorText(folder.path, ENOTDIR, japanese), 1);
    }
    const std::string path = PathInFolder(folder.path, kDeletionLogFile);
    const LogPrintResult result = PrintLog(path, stdout, TerminalCodeset(), command.since, command.until);
    switch (result.state) {
    case LogPrintResult::State::Printed:
        return 0;
    case LogPrintResult::State::Missing:
        // No log yet is not a failure, so the status is 0. The message goes to standard error and
        // leaves standard output empty.
        return Print(stderr, LogProblemText(path, result, japanese), 0);
    default:
        return Print(stderr, LogProblemText(path, result, japanese), 1);
    }
}
