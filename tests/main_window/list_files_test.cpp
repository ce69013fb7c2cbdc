#include "main_window/list_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

class ListFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/sarakiyo_lists_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::memset(AccountTable, 0, sizeof AccountTable);
        AccountCount = 0;
        std::memset(slots_, 0, sizeof slots_);
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string File(const std::string& bytes)
    {
        std::string path = dir_ + "/list.txt";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }
    void LoadAccounts(const std::string& bytes) { LoadAccountList(File(bytes).c_str()); }
    std::vector<std::string> Patterns(const std::string& bytes)
    {
        int n = LoadPatternList(File(bytes).c_str(), slots_);
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i)
            out.emplace_back(slots_[i]);
        return out;
    }

    std::string dir_;
    char slots_[kMaxPatterns][kPatternSlot];
};

std::string Record(const std::string& label, const std::string& eol = "\r\n")
{
    return label + eol + "pop." + label + ".example" + eol + "110" + eol + "user" + label + eol + "pw" + label + eol;
}

TEST_F(ListFilesTest, AccountsWithCrLfAndIncompleteRecords)
{
    LoadAccounts(Record("A") + Record("B"));
    EXPECT_EQ(AccountCount, 2);
    EXPECT_STREQ(AccountTable[0].Label, "A");
    EXPECT_STREQ(AccountTable[1].Host, "pop.B.example");
    EXPECT_STREQ(AccountTable[1].Port, "110");
    EXPECT_STREQ(AccountTable[1].UserId, "userB");
    EXPECT_STREQ(AccountTable[1].Passwd, "pwB");

    // An 11th line lands in slot 2's Label, which is not counted.
    LoadAccounts(Record("A") + Record("B") + "C\n");
    EXPECT_EQ(AccountCount, 2);
    EXPECT_STREQ(AccountTable[2].Label, "C");

    LoadAccounts("a\nb\nc\nd\n");
    EXPECT_EQ(AccountCount, 0);
}

TEST_F(ListFilesTest, EmptyLinesKeepWhatAnEarlierLoadLeft)
{
    LoadAccounts(Record("A"));
    LoadAccounts("X\nhost\n995 \nuser\n\n");
    EXPECT_EQ(AccountCount, 1);
    EXPECT_STREQ(AccountTable[0].Label, "X");
    EXPECT_STREQ(AccountTable[0].Port, "995 ");  // the blank stays
    EXPECT_STREQ(AccountTable[0].Passwd, "pwA");  // empty line: earlier password stays

    // A missing file keeps the table and the count.
    LoadAccountList((dir_ + "/missing.txt").c_str());
    EXPECT_EQ(AccountCount, 1);
    EXPECT_STREQ(AccountTable[0].Label, "X");
}

TEST_F(ListFilesTest, FieldsAreCutToTheirLongestText)
{
    LoadAccounts(std::string(100, 'L') + "\n" + std::string(300, 'h') + "\n1234567890\n" + std::string(300, 'u') +
                 "\n" + std::string(300, 'p') + "\n");
    EXPECT_EQ(AccountCount, 1);
    EXPECT_EQ(std::string(AccountTable[0].Label), std::string(63, 'L'));
    EXPECT_EQ(std::string(AccountTable[0].Host), std::string(250, 'h'));
    EXPECT_STREQ(AccountTable[0].Port, "1234567");
    EXPECT_EQ(std::string(AccountTable[0].UserId), std::string(255, 'u'));
    EXPECT_EQ(std::string(AccountTable[0].Passwd), std::string(255, 'p'));
}

TEST_F(ListFilesTest, AHundredAccountsAtMost)
{
    std::string text;
    for (int i = 0; i < 101; ++i)
        text += Record(std::to_string(i), "\n");
    LoadAccounts(text);
    EXPECT_EQ(AccountCount, 100);
    EXPECT_STREQ(AccountTable[99].Label, "99");
}

TEST_F(ListFilesTest, A3000ByteLineFillsTwoFields)
{
    std::string line = std::string(2039, 'a') + std::string(961, 'b');
    LoadAccounts("L\n" + line + "\n110\nu\n");
    // Host gets the first 2039 bytes cut to 250; Port the rest cut to 7;
    // then 110 and u fill UserId and Passwd.
    EXPECT_EQ(AccountCount, 1);
    EXPECT_EQ(std::string(AccountTable[0].Host), std::string(250, 'a'));
    EXPECT_STREQ(AccountTable[0].Port, "bbbbbbb");
    EXPECT_STREQ(AccountTable[0].UserId, "110");
    EXPECT_STREQ(AccountTable[0].Passwd, "u");
}

TEST_F(ListFilesTest, PatternLines)
{
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string bytes;
        V patterns;
    } cases[] = {
        {"crlf and empty lines skipped", "ab\r\n\r\n\ncd\r\n", {"ab", "cd"}},
        {"single blank is a pattern", " \n", {" "}},
        {"last line keeps its last byte", "ab\ncd", {"ab", "cd"}},
        {"last line of one byte is empty", "ab\nc", {"ab"}},
        {"sub ends the file", "ab\n\x1A" "cd\n", {"ab"}},
        {"empty file", "", {}},
        {"3000-byte line is two patterns", std::string(3000, 'x') + "\n", {std::string(250, 'x'), std::string(250, 'x')}},
        {"shift_jis bytes kept", "\x83\x5C\x83\x74\x83\x67\n", {"\x83\x5C\x83\x74\x83\x67"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Patterns(c.bytes), c.patterns) << c.name;
}

TEST_F(ListFilesTest, AThousandPatternsAtMostAndMissingFile)
{
    std::string text;
    for (int i = 0; i < 1200; ++i)
        text += "p" + std::to_string(i) + "\n";
    auto p = Patterns(text);
    ASSERT_EQ(p.size(), 1000u);
    EXPECT_EQ(p[999], "p999");
    EXPECT_EQ(LoadPatternList((dir_ + "/missing.txt").c_str(), slots_), -1);
}

}  // namespace
