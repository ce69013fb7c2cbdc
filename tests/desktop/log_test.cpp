// sarakiyo --log: the deletion log read back for a terminal, by the built
// program with no display, and its pieces.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/log_reader.h"
#include "sweep/deletion_log.h"
#include "platform/datetime.h"
#include "platform/sjis.h"
#include "support/program_run.h"
#include "support/temp_folder.h"

namespace {

using Ran = testsupport::ProgramRun;

// The program with only the environment given (no DISPLAY, no Qt platform):
// --log must answer before any window is thought of.
Ran RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& cwd)
{
    std::vector<std::string> argv{SARAKIYO_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::RunProgram({.argv = argv, .base = env, .cwd = cwd});
}

class LogCommand : public ::testing::Test {
protected:
    void WriteLog(const std::string& bytes, const std::string& name = "del_pop_log.txt")
    {
        std::ofstream(dir_ + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
    }
    Ran Log(const std::vector<std::string>& args, const std::string& locale = "LANG=C")
    {
        return RunProgram(args, {"PATH=/usr/bin:/bin", "HOME=" + dir_, locale}, dir_);
    }
    testsupport::TempFolder temp_{"sarakiyo_log"};
    const std::string dir_ = temp_.Path();
};

std::string Stamp(const std::string& dateTime)
{
    return StampLine(dateTime) + "\r\n";
}

// A report line ends CR CR LF in the file, a stamp line CR LF. 0x80 is no
// Shift_JIS byte, nor is a lead byte with a line end after it; an escape would
// drive the terminal.
const std::string kLog = "No.  1 " + Sjis("未承諾広告") + " \x80 \xB1\x1B[2J\r\r\n" + "cut\x81\r\r\n" +
                         Stamp("12/16/26 09:00:00");
const std::string kLogUtf8 =
    "No.  1 未承諾広告 \xEF\xBF\xBD \xEF\xBD\xB1\xEF\xBF\xBD[2J\n"
    "cut\xEF\xBF\xBD\n"
    "---------▲　処理日時　12/16/26 09:00:00 ▲----------\n";

TEST_F(LogCommand, PrintsTheLogAsUtf8WithLfWithoutADisplay)
{
    WriteLog(kLog);
    for (const char* locale : {"LANG=C", "LANG=ja_JP.UTF-8", "LC_ALL=C.UTF-8"}) {
        SCOPED_TRACE(locale);
        const Ran ran = Log({"--log"}, locale);
        EXPECT_EQ(ran.status, 0);
        EXPECT_EQ(ran.out, kLogUtf8);
        EXPECT_EQ(ran.err, "");
    }
    const Ran named = Log({"--log", dir_});
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(named.out, kLogUtf8);
}

TEST_F(LogCommand, TheUserFolderIsReadNeverMade)
{
    const std::string xdg = "XDG_DATA_HOME=" + dir_ + "/data";
    Ran ran = RunProgram({"--log", "--user-folder"}, {"HOME=" + dir_, xdg, "LANG=C"}, dir_);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "sarakiyo: no deletions recorded yet ('" + dir_ + "/data/sarakiyo/del_pop_log.txt' does not exist)\n");
    EXPECT_EQ(access((dir_ + "/data").c_str(), F_OK), -1);

    ASSERT_EQ(std::system(("mkdir -p '" + dir_ + "/data/sarakiyo'").c_str()), 0);
    WriteLog(kLog, "data/sarakiyo/del_pop_log.txt");
    ran = RunProgram({"--log", "--user-folder"}, {"HOME=" + dir_, xdg, "LANG=C"}, "/");
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, kLogUtf8);
}

TEST_F(LogCommand, ProblemsTakeOneLineOnStandardError)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* locale;
        int exitCode;
        std::string err;
    } cases[] = {
        {"no log yet", {"--log"}, "LANG=C", 0, "sarakiyo: no deletions recorded yet ('del_pop_log.txt' does not exist)\n"},
        {"no log yet, in Japanese", {"--log"}, "LANG=ja_JP.UTF-8", 0,
         "sarakiyo: 削除の記録はまだありません ('del_pop_log.txt' がありません)\n"},
        {"no such folder", {"--log", "missing"}, "LANG=C", 1,
         "sarakiyo: cannot open the folder 'missing': No such file or directory\n"},
        {"a folder by the log's name", {"--log", "--", "d"}, "LANG=C", 1,
         "sarakiyo: cannot read 'd/del_pop_log.txt': Is a directory\n"},
        {"a FIFO by the log's name", {"--log", "f"}, "LANG=C", 1,
         "sarakiyo: cannot read 'f/del_pop_log.txt': not a regular file\n"},
        {"a bad date", {"--log", "--since", "2026-02-30"}, "LANG=C", 2,
         "sarakiyo: give the date as YYYY-MM-DD, today or yesterday: 2026-02-30\nTry 'sarakiyo --help'.\n"},
        {"a word that is no day", {"--log", "--until", "tomorrow"}, "LANG=C", 2,
         "sarakiyo: give the date as YYYY-MM-DD, today or yesterday: tomorrow\nTry 'sarakiyo --help'.\n"},
    };
    ASSERT_EQ(std::system(("mkdir -p '" + dir_ + "/d/del_pop_log.txt' '" + dir_ + "/f'").c_str()), 0);
    ASSERT_EQ(mkfifo((dir_ + "/f/del_pop_log.txt").c_str(), 0600), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ran ran = Log(c.args, c.locale);
        EXPECT_EQ(ran.status, c.exitCode);
        EXPECT_EQ(ran.out, "");
        EXPECT_EQ(ran.err, c.err);
    }
}

// Blocks are a run's report lines and the stamp after them; each is kept by
// its stamp's day in whichever short date the locale of the day wrote.
TEST_F(LogCommand, SinceKeepsTheBlocksStampedFromThatDayOn)
{
    WriteLog("old\r\r\n" + Stamp("12/31/25 23:59:59") +                        // the C locale's
             "second\r\r\n" + Stamp(Sjis("2026年01月02日 09時00分00秒")) +    // ja_JP's
             "unknown\r\r\n" + Stamp("02.01.2026 10:00:00") +                 // a form not read: kept
             "clock back\r\r\n" + Stamp("2026/01/01") +                        // older, though later in the file
             "fourth\r\r\n" + Stamp("2026-01-04 08:00:00") + "after the last stamp\r\r\n");
    const Ran ran = Log({"--log", "--since", "2026-01-02"});
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out,
              "second\n---------▲　処理日時　2026年01月02日 09時00分00秒 ▲----------\n"
              "unknown\n---------▲　処理日時　02.01.2026 10:00:00 ▲----------\n"
              "fourth\n---------▲　処理日時　2026-01-04 08:00:00 ▲----------\n"
              "after the last stamp\n");
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(Log({"--log", "--since=2027-01-01"}).out, "unknown\n---------▲　処理日時　02.01.2026 10:00:00 ▲----------\n"
                                                        "after the last stamp\n");
}

// "What was deleted yesterday": the days counted by the local calendar, as
// date(1) counts them, with --until closing the span.
TEST_F(LogCommand, UntilAndTheNamedDaysCloseTheSpan)
{
    const auto Day = [](const char* when) {
        std::string day;
        if (std::FILE* p = popen((std::string("date -d '") + when + "' +%Y-%m-%d").c_str(), "r")) {
            char buf[32] = {};
            if (std::fgets(buf, sizeof buf, p))
                day.assign(buf, strnlen(buf, sizeof buf) - 1);
            pclose(p);
        }
        return day;
    };
    const std::string yesterday = Day("yesterday"), today = Day("today");
    ASSERT_EQ(yesterday.size(), 10u);
    WriteLog("old\r\r\n" + Stamp("2026-01-02 10:00:00") + "yesterday's\r\r\n" + Stamp(yesterday + " 23:50:00") +
             "today's\r\r\n" + Stamp(today + " 00:10:00"));
    const std::string old = "old\n---------▲　処理日時　2026-01-02 10:00:00 ▲----------\n";
    const std::string y = "yesterday's\n---------▲　処理日時　" + yesterday + " 23:50:00 ▲----------\n";
    const std::string t = "today's\n---------▲　処理日時　" + today + " 00:10:00 ▲----------\n";
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--log", "--since", "yesterday", "--until", "yesterday"}, y},
        {{"--log", "--since=today"}, t},
        {{"--log", "--until", "2026-01-02"}, old},
        {{"--log", "--until=yesterday"}, old + y},
        {{"--log", "--since", "today", "--until", "yesterday"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Ran ran = Log(c.args);
        EXPECT_EQ(ran.status, 0);
        EXPECT_EQ(ran.out, c.out);
        EXPECT_EQ(ran.err, "");
    }
}

// A line of 64 MiB passes through without being held whole, with or without
// --since (which reads each block twice): the program never holds as much as
// the line. In the sanitizer build freed memory would otherwise wait in the
// quarantine and count as held; other builds ignore the variable.
TEST_F(LogCommand, AHugeLineIsStreamed)
{
    const auto Log = [this](const std::vector<std::string>& args) {
        return RunProgram(args, {"PATH=/usr/bin:/bin", "HOME=" + dir_, "LANG=C", "ASAN_OPTIONS=quarantine_size_mb=0"},
                          dir_);
    };
    const std::size_t size = 64u << 20;
    WriteLog(std::string(size, 'a') + "\r\r\n" + Stamp("2026-01-04"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--log"}, std::vector<std::string>{"--log", "--since", "2026-01-01"}}) {
        SCOPED_TRACE(args.size());
        const Ran ran = Log(args);
        EXPECT_EQ(ran.status, 0);
        ASSERT_EQ(ran.out.find_first_not_of('a'), size);
        EXPECT_EQ(ran.out.compare(size, std::string::npos, "\n---------▲　処理日時　2026-01-04 ▲----------\n"), 0);
        EXPECT_GT(ran.peakKb, 0);
        EXPECT_LT(ran.peakKb, static_cast<long>(size / 1024));
    }
}

TEST(LogDates, StampLinesInTheFormsLocalesWrite)
{
    struct Case {
        std::string dateTime;
        std::optional<LogDate> date;
    } cases[] = {
        {"12/16/26 09:00:00", LogDate{2026, 12, 16}},
        {"12/16/26", LogDate{2026, 12, 16}},  // exactly midnight: the date alone
        {"01/02/69 01:00:00", LogDate{1969, 1, 2}},
        {"12/31/68 01:00:00", LogDate{2068, 12, 31}},
        {"12/16/2026 9:00:00 PM", LogDate{2026, 12, 16}},
        {Sjis("2026年12月16日 09時00分00秒"), LogDate{2026, 12, 16}},
        {"2024/02/29 09:00:00", LogDate{2024, 2, 29}},
        {"2026-12-16", LogDate{2026, 12, 16}},
        {"16.12.2026 09:00:00", std::nullopt},
        {"02/30/26 09:00:00", std::nullopt},
        {"2025/02/29", std::nullopt},
        {"2026-12-16x", std::nullopt},
        {"2026-12", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(SjisToUtf8(c.dateTime));
        EXPECT_EQ(StampLineDate(StampLine(c.dateTime)), c.date);
        EXPECT_EQ(StampLineDate(StampLine(c.dateTime) + "\r\n"), c.date);
    }
    EXPECT_EQ(StampLineDate("No.  1 12/16/26 09:00:00"), std::nullopt);
    EXPECT_EQ(StampLineDate(StampLine("12/16/26") + "x"), std::nullopt);

    EXPECT_EQ(ParseIsoDate("2024-02-29"), (LogDate{2024, 2, 29}));
    for (const char* bad : {"2025-02-29", "2026-1-2", "20260102", "2026-01-02 ", "12/16/26", ""})
        EXPECT_EQ(ParseIsoDate(bad), std::nullopt) << bad;
}

// What the program itself appends is read back by the day it was written.
TEST(LogDates, TheProgramsOwnStampIsRead)
{
    const testsupport::TempFolder folder("sarakiyo_stamp");
    const std::string log = folder / "del_pop_log.txt";
    const std::time_t now = 1767323045;
    const ClockImpl old = SetClockImpl([&] { return now; });
    ASSERT_TRUE(AppendDeletionLog("No.  1 x\r\n", log.c_str()));
    SetClockImpl(old);
    std::ifstream in(log, std::ios::binary);
    std::string report, stamp;
    ASSERT_TRUE(std::getline(in, report) && std::getline(in, stamp));
    std::tm tm{};
    localtime_r(&now, &tm);
    EXPECT_EQ(StampLineDate(stamp), (LogDate{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday})) << SjisToUtf8(stamp);
}

std::string Convert(const std::string& codeset, const std::string& bytes, std::size_t piece)
{
    LogTextConverter converter(codeset);
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        converter.Feed(std::string_view(bytes).substr(at, piece), out);
    converter.Finish(out);
    return out;
}

// The log is read in pieces: a double-byte character or a CR LF cut between
// two pieces comes out as when whole.
TEST(LogTextConverter, PiecesOfAnySizeGiveTheSameText)
{
    const std::string log = kLog + Sjis("ｱ表示") + "\r";  // a last CR with no LF after it
    const std::string whole = kLogUtf8 + "ｱ表示\xEF\xBF\xBD";
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, log.size()}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(Convert("UTF-8", log, piece), whole);
    }
}

TEST(LogTextConverter, OtherCodesetsGetQuestionMarks)
{
    const std::string text = Sjis("テスト") + "\x80\x1B" + Sjis("①") + "\r\r\n";
    EXPECT_EQ(Convert("EUC-JP", text, 2), "\xA5\xC6\xA5\xB9\xA5\xC8???\n");
    EXPECT_EQ(Convert("ISO-8859-1", text, 4), "??????\n");
    EXPECT_EQ(Convert("NO-SUCH-CODESET", text, 4), "??????\n");
}

}  // namespace
