// The header cache keeps lines per account and id, drops what the server no
// longer lists, and survives a file that is corrupt, locked or unusable.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "header_cache/header_cache.h"

namespace {

class HeaderCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string dir = ::testing::TempDir() + "sarakiyo_cache_XXXXXX";
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        dir_ = dir;
        path_ = dir_ + "/sub/sarakiyo/headers.sqlite";
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string dir_, path_;
    const HeaderCacheAccount alice_{"pop.example.jp", 110, "alice"};
};

using Lines = std::vector<std::string>;

TEST_F(HeaderCacheTest, StoresPerAccountAndDropsWhatIsGone)
{
    const Lines header{"From: a@b.example", "Subject: =?ISO-2022-JP?B?GyRCJUYbKEI=?=", "X-Odd: \r\x01\xff tail ", ""};
    {
        HeaderCache cache;
        ASSERT_TRUE(cache.Open(path_));
        EXPECT_TRUE(cache.TakeProblems().empty());
        cache.Store(alice_, "id-1", header);
        cache.Store(alice_, "id-2", {"Subject: two"});
        cache.Store({"pop.example.jp", 995, "alice"}, "id-1", {"Subject: other port"});
        cache.Store({"pop.example.jp", 110, "bob"}, "id-1", {"Subject: other user"});
        EXPECT_EQ(cache.Find(alice_, "id-1"), header);
        EXPECT_FALSE(cache.Find(alice_, "id-3"));
    }
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir_ + "/sub/sarakiyo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    HeaderCache cache;
    ASSERT_TRUE(cache.Open(path_));
    EXPECT_EQ(cache.Find(alice_, "id-1"), header);  // kept across opens, byte for byte
    EXPECT_TRUE(cache.Contains(alice_, "id-2"));
    cache.KeepOnly(alice_, {"id-2", "id-9"});
    EXPECT_FALSE(cache.Find(alice_, "id-1"));
    EXPECT_EQ(cache.Find(alice_, "id-2"), (Lines{"Subject: two"}));
    // Other accounts are untouched.
    EXPECT_EQ(cache.Find({"pop.example.jp", 995, "alice"}, "id-1"), (Lines{"Subject: other port"}));
    EXPECT_EQ(cache.Find({"pop.example.jp", 110, "bob"}, "id-1"), (Lines{"Subject: other user"}));
    cache.Forget(alice_, "id-2");
    EXPECT_FALSE(cache.Contains(alice_, "id-2"));
    EXPECT_TRUE(cache.TakeProblems().empty());
}

// Each bad file is discarded with one reason and a working cache takes its place.
TEST_F(HeaderCacheTest, CorruptLockedOrForeignFileIsRebuilt)
{
    struct Case {
        const char* name;
        std::function<void(const std::string&)> spoil;
    };
    sqlite3* holder = nullptr;
    const Case cases[] = {
        {"garbage", [](const std::string& p) { std::ofstream(p) << std::string(5000, 'x'); }},
        {"truncated database",
         [this](const std::string& p) {
             {
                 HeaderCache c;
                 ASSERT_TRUE(c.Open(p));
                 for (int i = 0; i < 200; ++i)
                     c.Store(alice_, "id-" + std::to_string(i), Lines(20, std::string(100, 'h')));
             }
             ASSERT_EQ(truncate(p.c_str(), 4096 * 3), 0);
         }},
        {"foreign schema",
         [](const std::string& p) {
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
             sqlite3_exec(db, "CREATE TABLE t(x); PRAGMA user_version=7;", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         }},
        {"locked",
         [&holder](const std::string& p) {
             ASSERT_EQ(sqlite3_open(p.c_str(), &holder), SQLITE_OK);
             ASSERT_EQ(sqlite3_exec(holder, "CREATE TABLE t(x); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1);", nullptr,
                                    nullptr, nullptr),
                       SQLITE_OK);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::system(("rm -rf '" + dir_ + "/sub'").c_str());
        ASSERT_EQ(system(("mkdir -p '" + dir_ + "/sub/sarakiyo'").c_str()), 0);
        c.spoil(path_);
        HeaderCache cache;
        EXPECT_TRUE(cache.Open(path_));
        const std::vector<std::string> problems = cache.TakeProblems();
        EXPECT_EQ(problems.size(), 1u) << ::testing::PrintToString(problems);
        cache.Store(alice_, "id-1", {"Subject: fresh"});
        EXPECT_EQ(cache.Find(alice_, "id-1"), (Lines{"Subject: fresh"}));
        cache.Close();
        if (holder) {
            sqlite3_close(holder);
            holder = nullptr;
        }
    }
}

TEST_F(HeaderCacheTest, NoUsableFileIsNeverFatal)
{
    // A folder where the file should be: neither it nor a new file can be opened.
    ASSERT_EQ(system(("mkdir -p '" + path_ + "/x'").c_str()), 0);
    HeaderCache cache;
    EXPECT_FALSE(cache.Open(path_));
    EXPECT_FALSE(cache.TakeProblems().empty());
    cache.Store(alice_, "id-1", {"Subject: x"});
    EXPECT_FALSE(cache.Find(alice_, "id-1"));
    EXPECT_FALSE(cache.Contains(alice_, "id-1"));
    cache.KeepOnly(alice_, {});

    EXPECT_FALSE(HeaderCache().Open(""));
}

TEST_F(HeaderCacheTest, DefaultPathFollowsXdg)
{
    const char* oldXdg = getenv("XDG_CACHE_HOME");
    const std::string savedXdg = oldXdg ? oldXdg : "";
    const char* oldHome = getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", "/home/u", 1);
    setenv("XDG_CACHE_HOME", "/var/c", 1);
    EXPECT_EQ(HeaderCache::DefaultPath(), "/var/c/sarakiyo/headers.sqlite");
    setenv("XDG_CACHE_HOME", "relative", 1);  // only an absolute path counts
    EXPECT_EQ(HeaderCache::DefaultPath(), "/home/u/.cache/sarakiyo/headers.sqlite");
    unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(HeaderCache::DefaultPath(), "/home/u/.cache/sarakiyo/headers.sqlite");
    unsetenv("HOME");
    EXPECT_EQ(HeaderCache::DefaultPath(), "");
    if (oldXdg)
        setenv("XDG_CACHE_HOME", savedXdg.c_str(), 1);
    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
