/*
 * Passes one path of each kind to OpenRegularFile and checks that the error code and the returned
 * stream agree: zero comes with a readable file, an errno value with null.
 */
#include "platform/regular_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sjis.h"
#include "support/temp_folder.h"

namespace {

// Each kind of name: only a regular file opens; a FIFO is refused at once
// (the test would hang on a blocking open).
TEST(RegularFile, OnlyRegularFilesOpenAndNothingWaits)
{
    const testsupport::TempFolder dir("sarakiyo_regular_file");
    const std::string file = dir.Path() + "/a.txt", fifo = dir.Path() + "/fifo", link = dir.Path() + "/link";
    // The unnamed stream closes at the end of this statement, so the bytes are written before the
    // file is opened for reading.
    std::ofstream(file) << "abc";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);

    struct Case {
        std::string path;
        int error;
    } cases[] = {
        {file, 0}, {link, 0}, {fifo, EINVAL}, {dir.Path(), EISDIR}, {"/dev/null", EINVAL}, {"/dev/zero", EINVAL},
        {dir.Path() + "/missing", ENOENT},
    };
    for (const Case& c : cases) {
        // No case expects -1, so a call that left error untouched would fail even where it
        // succeeds.
        int error = -1;
        std::FILE* f = OpenRegularFile(c.path, error);
        EXPECT_EQ(error, c.error) << c.path;
        EXPECT_EQ(f != nullptr, c.error == 0) << c.path;
        if (f) {
            char buf[4] = {};
            EXPECT_EQ(std::fread(buf, 1, 3, f), 3u);
            EXPECT_STREQ(buf, "abc");
            std::fclose(f);
        }
    }
    EXPECT_EQ(RegularFileProblem(EINVAL), Sjis("通常のファイルではありません"));
}

}  // namespace
