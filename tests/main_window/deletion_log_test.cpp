#include "main_window/deletion_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "platform/datetime.h"

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DeletionLog, StampLineBytes)
{
    EXPECT_EQ(StampLine("D T"),
              "---------\x81\xA3\x81\x40\x8F\x88\x97\x9D\x93\xFA\x8E\x9E\x81\x40" "D T \x81\xA3----------");
}

TEST(DeletionLog, AppendsPaneTextThenStampWithTwoClockReadings)
{
    char tmpl[] = "/tmp/sarakiyo_log_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/del_pop_log.txt";

    setenv("TZ", "UTC", 1);
    tzset();
    std::time_t now = 1767323045;  // 2026-01-02 03:04:05 UTC; each reading a second later
    ClockImpl old = SetClockImpl([&] { return now++; });
    auto stamp = AppendDeletionLog("line1\r\nline2\r\n", path.c_str());
    ASSERT_TRUE(stamp);
    EXPECT_EQ(*stamp, StampLine(DateTimeText(1767323046)));
    auto again = AppendDeletionLog("line1\r\n", path.c_str());
    ASSERT_TRUE(again);
    SetClockImpl(old);

    EXPECT_EQ(ReadAll(path), "line1\r\r\nline2\r\r\n" + StampLine(DateTimeText(1767323045)) + "\r\n" +
                                 "line1\r\r\n" + StampLine(DateTimeText(1767323047)) + "\r\n");

    // A folder of that name cannot be opened: nothing for the pane.
    EXPECT_FALSE(AppendDeletionLog("x\r\n", tmpl));
    std::system(("rm -rf '" + std::string(tmpl) + "'").c_str());
}

}  // namespace
