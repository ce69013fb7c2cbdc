#include "platform/textfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "../support/fifo_rescue.h"
#include "support/temp_folder.h"

namespace {

class TextFileTest : public ::testing::Test {
protected:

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
    testsupport::TempFolder temp_{"sarakiyo_textfile"};
    const std::string dir_ = temp_.Path();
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
    // A buffer of 4 bytes keeps 3; the rest of the line, its LF included, is
    // dropped and never read as a line of its own.
    EXPECT_EQ(Lines("abcdefg\nh", 4), (V{"abc", "h"}));
    EXPECT_EQ(Lines("abc\nd\n", 4), (V{"abc", "d\n"}));
    EXPECT_EQ(Lines("ab\nabcd", 4), (V{"ab\n", "abc"}));
    // A CR is dropped before counting.
    EXPECT_EQ(Lines("ab\r\ncd\n", 4), (V{"ab\n", "cd\n"}));
}

// Only a regular file is read, and a FIFO is never waited on.
TEST_F(TextFileTest, OpenTakesOnlyARegularFile)
{
    const std::string fifo = dir_ + "/fifo", zero = dir_ + "/zero";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    struct Case {
        std::string path;
        int error;
    } cases[] = {{dir_ + "/missing.txt", ENOENT}, {dir_, EISDIR}, {fifo, EINVAL}, {zero, EINVAL}};
    for (const auto& c : cases) {
        TextFileReader r;
        testsupport::FifoRescue rescue(fifo);
        EXPECT_FALSE(r.Open(c.path)) << c.path;
        EXPECT_FALSE(rescue.Stop()) << c.path;
        EXPECT_EQ(r.Error(), c.error) << c.path;
        std::string line;
        EXPECT_FALSE(r.ReadLine(line, 100));
    }
}

// Reading stops after the cap however the file goes on; the reader tells.
TEST_F(TextFileTest, ReadingStopsAtTheByteCap)
{
    using V = std::vector<std::string>;
    struct Case {
        std::string bytes;
        V lines;
        bool capped;
    } cases[] = {
        {"ab\r\ncdefg\n", {"ab\n", "cdef"}, true},  // the CR counts: it was read
        {"ab\ncdefg", {"ab\n", "cdefg"}, false},       // exactly the cap
        {"ab\ncdef\x1A" "gh", {"ab\n", "cdef"}, false},
    };
    for (const auto& c : cases) {
        TextFileReader r(8);
        ASSERT_TRUE(r.Open(Write(c.bytes)));
        V got;
        std::string line;
        while (r.ReadLine(line, 100))
            got.push_back(line);
        EXPECT_EQ(got, c.lines) << c.bytes;
        EXPECT_EQ(r.Capped(), c.capped) << c.bytes;
        EXPECT_EQ(r.Error(), 0);
    }
}

TEST_F(TextFileTest, AppendWritesLfAsCrLfAndKeepsWhatWasThere)
{
    std::string path = dir_ + "/log.txt";
    ASSERT_TRUE(AppendTextFile(path, "a\r\nb\n"));
    ASSERT_TRUE(AppendTextFile(path, "c\n"));
    EXPECT_EQ(Read(path), "a\r\r\nb\r\nc\r\n");

    const mode_t oldMask = umask(0);
    const bool made = static_cast<bool>(AppendTextFile(dir_ + "/private.txt", "x", 0600));
    umask(oldMask);
    ASSERT_TRUE(made);
    struct stat st {};
    ASSERT_EQ(stat((dir_ + "/private.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Written data that does not reach the file is a failure with its errno,
// whether the write or the close reports it.
TEST_F(TextFileTest, AppendReportsWriteFailures)
{
    EXPECT_EQ(AppendTextFile("/dev/full", "x\n").error, ENOSPC);
    EXPECT_EQ(AppendTextFile("/dev/full", std::string(1 << 20, 'x')).error, ENOSPC);
    EXPECT_EQ(AppendTextFile(dir_ + "/no/such/folder.txt", "x").error, ENOENT);
    // A FIFO nobody reads fails at once instead of waiting for a reader.
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(AppendTextFile(fifo, "x").error, ENXIO);
}

TEST_F(TextFileTest, AppendFailsWhereTheFileCannotBeOpened)
{
    EXPECT_EQ(AppendTextFile(dir_, "x\n").error, EISDIR);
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
