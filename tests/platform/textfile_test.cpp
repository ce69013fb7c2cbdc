#include "platform/textfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

class TextFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/sarakiyo_textfile_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string Write(const std::string& bytes)
    {
        std::string path = dir_ + "/f.txt";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> Lines(const std::string& bytes, std::size_t buffer)
    {
        TextFileReader r;
        EXPECT_TRUE(r.Open(Write(bytes)));
        std::vector<std::string> out;
        std::string line;
        while (r.ReadLine(line, buffer))
            out.push_back(line);
        return out;
    }
    std::string dir_;
};

TEST_F(TextFileTest, ReadingDropsCrStopsAtSubAndCutsAtTheBuffer)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(Lines("a\r\nbc\r\n", 100), (V{"a\n", "bc\n"}));
    EXPECT_EQ(Lines("a\r\r\rb", 100), (V{"ab"}));
    EXPECT_EQ(Lines("a\n\x1A" "b\n", 100), (V{"a\n"}));
    EXPECT_EQ(Lines("ab\x1A", 100), (V{"ab"}));
    EXPECT_EQ(Lines("\n\nx", 100), (V{"\n", "\n", "x"}));
    EXPECT_EQ(Lines("", 100), V{});
    // Buffer of 4 bytes takes 3 at a time; the rest of the line comes next.
    EXPECT_EQ(Lines("abcdefg\nh", 4), (V{"abc", "def", "g\n", "h"}));
    // A CR is dropped before counting, so it never splits a pair of reads.
    EXPECT_EQ(Lines("ab\r\ncd\n", 4), (V{"ab\n", "cd\n"}));
}

TEST_F(TextFileTest, OpenFailsOnMissingFileAndDirectory)
{
    TextFileReader r;
    EXPECT_FALSE(r.Open(dir_ + "/missing.txt"));
    EXPECT_FALSE(r.Open(dir_));
    std::string line;
    EXPECT_FALSE(r.ReadLine(line, 100));
}

TEST_F(TextFileTest, AppendWritesLfAsCrLfAndKeepsWhatWasThere)
{
    std::string path = dir_ + "/log.txt";
    ASSERT_TRUE(AppendTextFile(path, "a\r\nb\n"));
    ASSERT_TRUE(AppendTextFile(path, "c\n"));
    EXPECT_EQ(Read(path), "a\r\r\nb\r\nc\r\n");
}

TEST_F(TextFileTest, AppendFailsWhereTheFileCannotBeOpened)
{
    EXPECT_FALSE(AppendTextFile(dir_, "x\n"));  // a directory
    std::string path = Write("old");
    chmod(path.c_str(), 0444);
    chmod(dir_.c_str(), 0755);
    // Root writes read-only files, so try as an unprivileged user.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (geteuid() == 0 && setuid(65534) != 0)
            _exit(3);
        _exit(AppendTextFile(path, "x\n") ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Read(path), "old");
}

}  // namespace
