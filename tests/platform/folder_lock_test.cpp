// The folder lock: one holder at a time per folder, whoever asks, and a lock
// file that nothing can be steered through.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/folder_lock.h"
#include "support/temp_folder.h"

namespace {

class FolderLockTest : public ::testing::Test {
protected:
    std::string File(const std::string& folder = "") const
    {
        return dir_ + "/" + (folder.empty() ? "" : folder + "/") + kFolderLockFile;
    }
    testsupport::TempFolder temp_{"sarakiyo_lock"};
    const std::string dir_ = temp_.Path();
};

TEST_F(FolderLockTest, OneHolderAtATimeAndFreeAgainAfter)
{
    FolderLock first = FolderLock::Take(File());
    ASSERT_EQ(first.Result(), FolderLock::State::Taken) << first.Error();
    struct stat st;
    ASSERT_EQ(stat(File().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);

    // Another open of the file, in this process or another, finds it held.
    EXPECT_EQ(FolderLock::Take(File()).Result(), FolderLock::State::Busy);
    const pid_t child = fork();
    if (child == 0)
        _exit(FolderLock::Take(File()).Result() == FolderLock::State::Busy ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A moved lock is still the one lock.
    FolderLock moved = std::move(first);
    EXPECT_EQ(FolderLock::Take(File()).Result(), FolderLock::State::Busy);
    moved = FolderLock();
    EXPECT_TRUE(FolderLock::Take(File()).Held());
    EXPECT_EQ(access(File().c_str(), F_OK), 0);  // left behind, as meant
}

TEST_F(FolderLockTest, TwoFoldersDoNotBlockEachOther)
{
    ASSERT_EQ(mkdir((dir_ + "/a").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_ + "/b").c_str(), 0700), 0);
    const FolderLock a = FolderLock::Take(File("a"));
    const FolderLock b = FolderLock::Take(File("b"));
    EXPECT_TRUE(a.Held());
    EXPECT_TRUE(b.Held());
}

TEST_F(FolderLockTest, RefusesALinkAndAFolderItCannotWrite)
{
    ASSERT_EQ(symlink((dir_ + "/elsewhere").c_str(), File().c_str()), 0);
    const FolderLock linked = FolderLock::Take(File());
    EXPECT_EQ(linked.Result(), FolderLock::State::Failed);
    EXPECT_EQ(linked.Error(), ELOOP);
    EXPECT_NE(access((dir_ + "/elsewhere").c_str(), F_OK), 0);

    if (geteuid() == 0)
        return;  // root writes into any folder
    ASSERT_EQ(mkdir((dir_ + "/ro").c_str(), 0500), 0);
    const FolderLock readOnly = FolderLock::Take(File("ro"));
    EXPECT_EQ(readOnly.Result(), FolderLock::State::Failed);
    EXPECT_EQ(readOnly.Error(), EACCES);
}

}  // namespace
