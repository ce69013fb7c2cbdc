// The header cache keeps lines per account and id, drops what the server no
// longer lists, makes a corrupt file anew, and leaves a file that another
// copy of the program has locked exactly as it is.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "header_cache/header_cache.h"
#include "support/temp_folder.h"

namespace {

class HeaderCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = dir_ + "/sub/sarakiyo/headers.sqlite";
    }

    testsupport::TempFolder temp_{"sarakiyo_cache"};
    const std::string dir_ = temp_.Path();
    std::string path_;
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
TEST_F(HeaderCacheTest, CorruptOrForeignFileIsRebuilt)
{
    struct Case {
        const char* name;
        std::function<void(const std::string&)> spoil;
    };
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
    }
}

// Another copy of the program holds the write lock (an older one held it for
// its whole sweep). This copy does without the cache, whenever it meets the
// lock; nothing of the file goes and the other copy's entries stay.
TEST_F(HeaderCacheTest, FileLockedByAnotherCopyIsLeftAlone)
{
    const std::string insert = "INSERT INTO headers VALUES ('h', 1, 'u', 'held', 'Subject: held');";
    struct Case {
        const char* name;
        bool lockFirst;  // the lock is there before Open, else it comes mid-sweep
        std::string holderSql;
    };
    const Case cases[] = {
        {"locked before open", true, "BEGIN IMMEDIATE; " + insert},
        {"locked mid-sweep", false, "BEGIN IMMEDIATE; " + insert},
        // A database in rollback mode under an exclusive lock: even reading waits.
        {"exclusive, rollback journal", true, "PRAGMA journal_mode=DELETE; BEGIN EXCLUSIVE; " + insert},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::system(("rm -rf '" + dir_ + "/sub'").c_str());
        {
            HeaderCache first;
            ASSERT_TRUE(first.Open(path_));
            first.Store(alice_, "id-1", {"Subject: first"});
        }
        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &holder), SQLITE_OK);
        auto hold = [&] { ASSERT_EQ(sqlite3_exec(holder, c.holderSql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK); };

        HeaderCache second;
        if (c.lockFirst) {
            hold();
            EXPECT_FALSE(second.Open(path_));
            EXPECT_FALSE(second.IsOpen());
            const std::vector<std::string> problems = second.TakeProblems();
            ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(problems);
            EXPECT_NE(problems[0].find("locked"), std::string::npos) << problems[0];
            EXPECT_FALSE(second.Find(alice_, "id-1"));
        } else {
            ASSERT_TRUE(second.Open(path_));
            hold();
            EXPECT_EQ(second.Find(alice_, "id-1"), (Lines{"Subject: first"}));  // readers do not wait in WAL
            for (std::size_t i = 0; i < HeaderCache::kStoresPerBatch; ++i)
                second.Store(alice_, "new-" + std::to_string(i), {"Subject: second"});
            // The batch that met the lock is dropped; what is cached stays readable.
            EXPECT_TRUE(second.IsOpen());
            EXPECT_EQ(second.Find(alice_, "id-1"), (Lines{"Subject: first"}));
            EXPECT_TRUE(second.TakeProblems().empty());
        }
        second.Store(alice_, "id-2", {"Subject: unused"});
        second.Close();
        EXPECT_TRUE(second.TakeProblems().empty());

        // The holder's own transaction was never disturbed.
        EXPECT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(holder);
        HeaderCache later;
        ASSERT_TRUE(later.Open(path_));
        EXPECT_TRUE(later.TakeProblems().empty());
        EXPECT_EQ(later.Find(alice_, "id-1"), (Lines{"Subject: first"}));
        EXPECT_EQ(later.Find({"h", 1, "u"}, "held"), (Lines{"Subject: held"}));
        EXPECT_FALSE(later.Contains(alice_, "new-0"));
    }
}

// Between calls no write lock is held, so two copies sweeping at once both
// keep what they store.
TEST_F(HeaderCacheTest, TwoCopiesStoreSideBySide)
{
    HeaderCache a, b;
    ASSERT_TRUE(a.Open(path_));
    ASSERT_TRUE(b.Open(path_));
    a.Store(alice_, "a-0", {"Subject: a"});

    // What a sweep waiting on its server looks like to the other copy: the
    // lock is free at once.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(other);
    sqlite3_close(other);

    const int each = static_cast<int>(HeaderCache::kStoresPerBatch) * 5 / 2;
    for (int i = 1; i < each; ++i) {
        a.Store(alice_, "a-" + std::to_string(i), {"Subject: a"});
        b.Store(alice_, "b-" + std::to_string(i), {"Subject: b"});
    }
    EXPECT_EQ(b.Find(alice_, "a-0"), (Lines{"Subject: a"}));  // a's first batch is written by now
    a.Close();
    b.Close();
    EXPECT_TRUE(a.TakeProblems().empty());
    EXPECT_TRUE(b.TakeProblems().empty());

    HeaderCache c;
    ASSERT_TRUE(c.Open(path_));
    for (int i = 1; i < each; ++i) {
        EXPECT_TRUE(c.Contains(alice_, "a-" + std::to_string(i))) << i;
        EXPECT_TRUE(c.Contains(alice_, "b-" + std::to_string(i))) << i;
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
