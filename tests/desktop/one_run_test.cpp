// One run per working folder, and the login entry: the built program started
// as a user starts it, in folders of the test's own.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program.h"
#include "support/scripted_pop3_server.h"
#include "support/sweep_files.h"
#include "support/temp_folder.h"

namespace {

using testprogram::Program;
using testprogram::ReadAll;
using testprogram::V;

// The pid holding a flock on path, from /proc/locks; 0 when none. Looking
// does not take the lock, so it cannot race the program for it.
pid_t LockHolder(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return 0;
    std::istringstream locks(ReadAll("/proc/locks"));
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, device;
        long pid = 0;
        fields >> number >> kind;
        if (kind != "FLOCK")
            continue;
        fields >> mode >> access >> pid >> device;
        const auto colon = device.rfind(':');
        if (colon != std::string::npos && std::stoul(device.substr(colon + 1)) == st.st_ino)
            return static_cast<pid_t>(pid);
    }
    return 0;
}

// Qt may add lines of its own (such as one about XDG_RUNTIME_DIR).
bool HasLine(const std::string& text, const std::string& line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

class OneRunPerFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mkdir((base_ + "/a").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((base_ + "/b").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((base_ + "/run").c_str(), 0700), 0);
    }

    // A window's environment: offscreen, C locale, sockets in the test's folder.
    V Env() const
    {
        return {"QT_QPA_PLATFORM=offscreen", "LC_ALL=C", "HOME=" + base_, "XDG_RUNTIME_DIR=" + base_ + "/run",
                "PATH=/usr/bin:/bin"};
    }
    std::string Lock(const std::string& folder) const { return base_ + "/" + folder + "/.sarakiyo.lock"; }
    // Waits until pid holds the lock of folder.
    bool Holds(pid_t pid, const std::string& folder) const
    {
        for (int i = 0; i < 1000; ++i) {
            if (LockHolder(Lock(folder)) == pid)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Waits until a window listens for a second start: Qt binds its socket
    // elsewhere and moves it into place once it listens.
    bool Listening() const
    {
        for (int i = 0; i < 1000; ++i) {
            DIR* run = opendir((base_ + "/run").c_str());
            bool found = false;
            while (dirent* e = run ? readdir(run) : nullptr) {
                struct stat st;
                found = found || (std::string(e->d_name).rfind("sarakiyo-", 0) == 0 &&
                                  stat((base_ + "/run/" + e->d_name).c_str(), &st) == 0 && S_ISSOCK(st.st_mode));
            }
            if (run)
                closedir(run);
            if (found)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void WriteFile(const std::string& path, const std::string& bytes) const
    {
        std::ofstream(base_ + "/" + path, std::ios::binary) << bytes;
    }

    testsupport::TempFolder temp_{"sarakiyo_lock"};
    const std::string base_ = temp_.Path();
};

// A check started while a window runs on the folder stops at once: status 3,
// one line, no server contacted, nothing written. A check on another folder runs.
TEST_F(OneRunPerFolder, CheckGivesWayToARunningWindow)
{
    testsupport::ScriptedPop3Server server;
    server.Login("alice", "secret").Expect("STAT").Send("+OK 0 0").Expect("QUIT").Send("+OK");
    server.Start();
    for (const char* folder : {"a", "b"}) {
        WriteFile(std::string(folder) + "/pop3_list.txt", testsupport::AccountRecordText("A", server.Port(), "alice", "secret"));
        WriteFile(std::string(folder) + "/subject_list.txt", "virus\n");
        WriteFile(std::string(folder) + "/from_list.txt", "");
    }
    Program window(base_ + "/window", {base_ + "/a"}, Env());
    ASSERT_TRUE(Holds(window.Pid(), "a")) << window.Err();

    Program check(base_ + "/check", {"--check", base_ + "/a"}, Env());
    EXPECT_EQ(check.Wait(), 3);
    EXPECT_EQ(check.Out(), "");
    EXPECT_EQ(check.Err(),
              "sarakiyo: the folder '" + base_ + "/a' is in use by another sarakiyo (a window or a check); nothing done\n");
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_NE(access((base_ + "/a/del_pop_log.txt").c_str(), F_OK), 0);

    Program other(base_ + "/other", {"--check", base_ + "/b"}, Env());
    EXPECT_EQ(other.Wait(), 0) << other.Err();
    EXPECT_TRUE(server.Finish());
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_TRUE(window.Running());
}

// A second window on the same folder brings the first to the front and
// exits 0; the first goes on. A window on another folder opens beside them.
TEST_F(OneRunPerFolder, SecondWindowRaisesTheFirst)
{
    Program first(base_ + "/first", {base_ + "/a"}, Env());
    ASSERT_TRUE(Holds(first.Pid(), "a")) << first.Err();
    ASSERT_TRUE(Listening());

    Program second(base_ + "/second", {base_ + "/a/."}, Env());
    EXPECT_EQ(second.Wait(), 0) << second.Err();
    EXPECT_EQ(second.Err(), "");
    EXPECT_TRUE(first.Running());
    EXPECT_EQ(LockHolder(Lock("a")), first.Pid());

    Program elsewhere(base_ + "/elsewhere", {base_ + "/b"}, Env());
    EXPECT_TRUE(Holds(elsewhere.Pid(), "b")) << elsewhere.Err();
    EXPECT_TRUE(first.Running());
}

// A window on a folder that a check holds has no window to raise: it says so
// and exits 1, leaving the folder to the check.
TEST_F(OneRunPerFolder, WindowGivesWayToACheck)
{
    const int fd = open(Lock("a").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    Program window(base_ + "/window", {base_ + "/a"}, Env());
    EXPECT_EQ(window.Wait(), 1);
    EXPECT_EQ(window.Err(), "sarakiyo: the folder '" + base_ +
                                "/a' is in use by a check (sarakiyo --check); start again when it has ended\n");
    close(fd);
}

// Without $XDG_RUNTIME_DIR the raise socket lives in the user's own 0700
// folder in the temporary folder. One that someone else made first (or
// opened to others) is refused and told as such: the second start does not
// blame a check, and a first window opens all the same.
TEST_F(OneRunPerFolder, WithoutRuntimeFolderTheSocketIsInAFolderOfOurOwn)
{
    const std::string own = "/sarakiyo-" + std::to_string(geteuid());
    const auto env = [&](const std::string& tmp) {
        return V{"QT_QPA_PLATFORM=offscreen", "LC_ALL=C", "HOME=" + base_, "TMPDIR=" + base_ + "/" + tmp,
                 "PATH=/usr/bin:/bin"};
    };
    ASSERT_EQ(mkdir((base_ + "/tmp").c_str(), 01777), 0);
    chmod((base_ + "/tmp").c_str(), 01777);
    {
        Program first(base_ + "/first", {base_ + "/a"}, env("tmp"));
        ASSERT_TRUE(Holds(first.Pid(), "a")) << first.Err();
        Program second(base_ + "/second", {base_ + "/a"}, env("tmp"));
        EXPECT_EQ(second.Wait(), 0) << second.Err();
        struct stat st;
        ASSERT_EQ(lstat((base_ + "/tmp" + own).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, geteuid());
    }

    struct Case {
        const char* what;
        mode_t mode;
        uid_t owner;
        std::string said;  // the reason in the line
    };
    const Case cases[] = {
        {"another user's", 0700, 65534, "belongs to another user"},
        {"open to others", 0755, geteuid(), "is open to other users (it must be mode 0700)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner != geteuid() && geteuid() != 0)
            continue;  // only root can give a folder away
        const std::string tmp = std::string("tmp-") + (c.owner == geteuid() ? "open" : "other");
        const std::string taken = base_ + "/" + tmp + own;
        ASSERT_EQ(mkdir((base_ + "/" + tmp).c_str(), 01777), 0);
        ASSERT_EQ(mkdir(taken.c_str(), c.mode), 0);
        ASSERT_EQ(chmod(taken.c_str(), c.mode), 0);
        ASSERT_EQ(chown(taken.c_str(), c.owner, c.owner), 0);
        const std::string line = "sarakiyo: the folder '" + taken + "' for bringing windows to the front " + c.said;

        const int fd = open(Lock("a").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
        Program second(base_ + "/second", {base_ + "/a"}, env(tmp));
        EXPECT_EQ(second.Wait(), 1);
        EXPECT_TRUE(HasLine(second.Err(), line + "; cannot bring the open window to the front")) << second.Err();
        EXPECT_EQ(second.Err().find("in use by a check"), std::string::npos);
        close(fd);

        Program window(base_ + "/window", {base_ + "/b"}, env(tmp));
        ASSERT_TRUE(Holds(window.Pid(), "b")) << window.Err();
        const std::string opened = line + " (a second start cannot bring this window to the front; opening it all the same)";
        for (int i = 0; i < 500 && !HasLine(window.Err(), opened); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(HasLine(window.Err(), opened)) << window.Err();
        EXPECT_TRUE(window.Running());
    }
}

// --autostart on writes an entry that validates and starts this program in
// the per-user folder; off removes it, and says so when there was none.
TEST_F(OneRunPerFolder, AutostartEntryComesAndGoes)
{
    const std::string config = base_ + "/config";
    const std::string entry = config + "/autostart/sarakiyo.desktop";
    V env = Env();
    env.push_back("XDG_CONFIG_HOME=" + config);

    Program on(base_ + "/on", {"--autostart", "on"}, env);
    ASSERT_EQ(on.Wait(), 0) << on.Err();
    EXPECT_NE(on.Out().find(entry), std::string::npos) << on.Out();
    struct stat st;
    ASSERT_EQ(stat(entry.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    const std::string text = ReadAll(entry);
    EXPECT_NE(text.find("\nExec=" SARAKIYO_PROGRAM " --user-folder\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nName[ja]="), std::string::npos);
    EXPECT_NE(text.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos);
    if (std::system("command -v desktop-file-validate >/dev/null") == 0)
        EXPECT_EQ(std::system(("desktop-file-validate '" + entry + "'").c_str()), 0);
    else
        ADD_FAILURE() << "desktop-file-validate missing (scripts/setup.sh installs desktop-file-utils)";

    // A relative XDG_CONFIG_HOME is ignored: the entry goes under HOME.
    V relative = Env();
    relative.push_back("XDG_CONFIG_HOME=config");
    Program home(base_ + "/home", {"--autostart=on"}, relative);
    EXPECT_EQ(home.Wait(), 0) << home.Err();
    EXPECT_EQ(access((base_ + "/.config/autostart/sarakiyo.desktop").c_str(), F_OK), 0);

    Program off(base_ + "/off", {"--autostart", "off"}, env);
    EXPECT_EQ(off.Wait(), 0) << off.Err();
    EXPECT_NE(access(entry.c_str(), F_OK), 0);
    Program again(base_ + "/again", {"--autostart", "off"}, env);
    EXPECT_EQ(again.Wait(), 0);
    EXPECT_NE(again.Out().find("already off"), std::string::npos) << again.Out();
}

}  // namespace
