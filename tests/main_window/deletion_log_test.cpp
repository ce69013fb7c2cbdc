/*
 * Checks the deletion log twice over: by calling its functions on files in a temporary folder, and
 * by a whole sweep against a scripted POP3 server. The direct tests compare exact bytes, file
 * modes and errno values, so a change of line ending or stamp layout shows up here. The clock, the
 * time zone and the umask belong to the whole process; the tests that change the clock or the
 * umask put the old one back.
 */
#include "sweep/deletion_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/datetime.h"
#include "sweep_fixture.h"
#include "support/temp_folder.h"

namespace {

// Binary mode keeps the doubled CR of the log visible to the comparison. A file that cannot be
// opened reads as an empty string.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DeletionLog, StampLineBytes)
{
    // The literal is split before "D T" because a hex escape takes every hex digit that follows:
    // "\x40D" would be one escape, not "\x40" and a D.
    EXPECT_EQ(StampLine("D T"),
              "---------\x81\xA3\x81\x40\x8F\x88\x97\x9D\x93\xFA\x8E\x9E\x81\x40" "D T \x81\xA3----------");
}

TEST(DeletionLog, AppendsPaneTextThenStampWithTwoClockReadings)
{
    const testsupport::TempFolder folder("sarakiyo_log");
    const std::string path = folder / "del_pop_log.txt";

    setenv("TZ", "UTC", 1);
    tzset();
    // Each append reads the clock twice. The first call writes the stamp for ...045 to the file
    // and returns the one for ...046; the second call writes ...047.
    std::time_t now = 1767323045;  // 2026-01-02 03:04:05 UTC; each reading a second later
    ClockImpl old = SetClockImpl([&] { return now++; });
    auto stamp = AppendDeletionLog("line1\r\nline2\r\n", path.c_str());
    ASSERT_TRUE(stamp);
    EXPECT_EQ(*stamp, StampLine(DateTimeText(1767323046)));
    auto again = AppendDeletionLog("line1\r\n", path.c_str());
    ASSERT_TRUE(again);
    SetClockImpl(old);

    // Pane text already ends its lines in CR LF, and each LF gains another CR on the way out,
    // hence "\r\r\n". The stamp has a plain LF to begin with and ends in "\r\n".
    EXPECT_EQ(ReadAll(path), "line1\r\r\nline2\r\r\n" + StampLine(DateTimeText(1767323045)) + "\r\n" +
                                 "line1\r\r\n" + StampLine(DateTimeText(1767323047)) + "\r\n");

    // A folder of that name cannot be opened: nothing for the pane.
    EXPECT_FALSE(AppendDeletionLog("x\r\n", folder.Path().c_str()));
}

// A log the program creates holds mail addresses and subjects: owner only.
// One that is there already keeps its mode.
TEST(DeletionLog, CreatedOwnerOnlyAndFailuresCarryTheirErrno)
{
    const testsupport::TempFolder folder("sarakiyo_log");
    const std::string made = folder / "made.txt", kept = folder / "kept.txt";
    std::ofstream(kept) << "old\r\n";
    ASSERT_EQ(chmod(kept.c_str(), 0644), 0);
    // With no mask, the 0600 found below can come only from the mode the log is created with. The
    // results are kept in bools so that the mask is back before an assertion can leave the test.
    const mode_t oldMask = umask(0);
    const bool madeOk = static_cast<bool>(AppendDeletionLog("x\r\n", made.c_str()));
    const bool keptOk = static_cast<bool>(AppendDeletionLog("x\r\n", kept.c_str()));
    umask(oldMask);
    struct stat st {};
    ASSERT_TRUE(madeOk);
    ASSERT_TRUE(keptOk);
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // Every byte goes out through the write and the close: a full device
    // is a failure, not a stamp.
    const DeletionLogResult full = AppendDeletionLog("x\r\n", "/dev/full");
    EXPECT_FALSE(full);
    EXPECT_EQ(full.error, ENOSPC);
    EXPECT_EQ(AppendDeletionLog("x\r\n", folder.Path().c_str()).error, EISDIR);
    EXPECT_EQ(DeletionLogFailureLine(ENOSPC),
              Sjis("del_pop_log.txt に書けません: ") + Utf8ToSjis(std::strerror(ENOSPC)));
}

// The deletions stand; the window says the record of them is missing.
TEST_F(SweepTest, LogThatCannotBeWrittenIsReportedWithoutStamp)
{
    testsupport::ScriptedPop3Server server;
    server.Login("alice", "secret").Expect("STAT").Send("+OK 2 200");
    Header(server, 1, "virus inside");
    Header(server, 2, "hello");
    server.Expect("DELE 1").Send("+OK").Expect("QUIT").Send("+OK");
    server.Start();
    Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
    // The sweep opens the log by its relative name and so writes to /dev/full, where writes fail
    // with ENOSPC.
    ASSERT_EQ(symlink("/dev/full", "del_pop_log.txt"), 0);
    Run();
    ASSERT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());

    EXPECT_EQ(server.Transcript(0), "USER alice\r\nPASS secret\r\nSTAT\r\nTOP 1 0\r\nTOP 2 0\r\nDELE 1\r\nQUIT\r\n");
    const std::string line = SubjectLine(1, "Server:A", "virus inside");
    using V = std::vector<std::string>;
    EXPECT_EQ(Lines(Form1->Memo1), (V{"Server:A", Listed("virus inside"), Listed("hello"),
                                      Sjis("del_pop_log.txt に書けません: ") + Utf8ToSjis(std::strerror(ENOSPC))}));
    EXPECT_EQ(Lines(Form1->Memo2), V{line});
    EXPECT_EQ(Lines(Form1->Memo3), V{line});
    EXPECT_EQ(Form1->DeleteTotal, 1);
}

}  // namespace
