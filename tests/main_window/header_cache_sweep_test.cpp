// The header cache in a sweep: only messages whose UIDL no earlier sweep read
// are fetched, wherever their numbers moved; the current lists apply to
// cached headers; a bad cache file costs one line in Memo1 and nothing else.
#include <stdlib.h>

#include <functional>
#include <numeric>

#include "header_cache/header_cache.h"
#include "sweep_fixture.h"

namespace {

using testsupport::ScriptedPop3Server;
using V = std::vector<std::string>;

struct Message {
    std::string uid, subject;
};

class HeaderCacheSweepTest : public SweepTest {
protected:
    void SetUp() override
    {
        SweepTest::SetUp();
        char* cwd = getcwd(nullptr, 0);
        cacheHome_ = std::string(cwd) + "/cache";
        free(cwd);
        const char* old = getenv("XDG_CACHE_HOME");
        hadXdg_ = old != nullptr;
        if (old)
            oldXdg_ = old;
        setenv("XDG_CACHE_HOME", cacheHome_.c_str(), 1);
    }
    void TearDown() override
    {
        if (hadXdg_)
            setenv("XDG_CACHE_HOME", oldXdg_.c_str(), 1);
        else
            unsetenv("XDG_CACHE_HOME");
        SweepTest::TearDown();
    }
    std::string CacheFile() const { return cacheHome_ + "/sarakiyo/headers.sqlite"; }

    // One sweep of the mailbox, added to the server's script: the server
    // lists every message with UIDL and expects TOP only for the numbers in
    // fetched, DELE for those in chosen. The cache is keyed by the port too,
    // so every sweep of a test goes to the same server.
    static void Script(ScriptedPop3Server& server, const std::vector<Message>& box, const std::vector<int>& fetched,
                       const std::vector<int>& chosen, bool pipelined)
    {
        if (pipelined)
            server.Send("+OK ready").Expect("CAPA").Send("+OK").Send("PIPELINING").Send(".")
                .Expect("USER alice").Send("+OK").Expect("PASS secret").Send("+OK");
        else
            server.Login("alice", "secret");
        server.Expect("STAT").Send("+OK " + std::to_string(box.size()) + " 0").Expect("UIDL").Send("+OK");
        for (std::size_t i = 0; i < box.size(); ++i)
            server.Send(std::to_string(i + 1) + " " + box[i].uid);
        server.Send(".");
        auto reply = [&](int n) {
            server.Send("+OK").Send("From: a@b.example").Send("Subject: " + box[static_cast<std::size_t>(n - 1)].subject)
                .Send("").Send(".");
        };
        for (int n : fetched) {
            server.Expect("TOP " + std::to_string(n) + " 0");
            if (!pipelined)
                reply(n);
        }
        for (int n : fetched)
            if (pipelined)
                reply(n);
        for (int n : chosen) {
            server.Expect("DELE " + std::to_string(n));
            if (!pipelined)
                server.Send("+OK");
        }
        for (std::size_t i = 0; pipelined && i < chosen.size(); ++i)
            server.Send("+OK");
        server.Expect("QUIT");
        if (!chosen.empty())
            server.Send("+OK");  // read where DELE went out
    }
    void Begin(ScriptedPop3Server& server)
    {
        server.Start();
        WriteFile("pop3_list.txt", Account("A", server.Port(), "alice", "secret"));
    }
    void End(ScriptedPop3Server& server)
    {
        EXPECT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());
    }
    std::string cacheHome_, oldXdg_;
    bool hadXdg_ = false;
};


std::string Commands(bool pipelined, const std::vector<int>& tops, const std::vector<int>& deles)
{
    std::string out = pipelined ? "CAPA\r\n" : "";
    out += "USER alice\r\nPASS secret\r\nSTAT\r\nUIDL\r\n";
    for (int n : tops)
        out += "TOP " + std::to_string(n) + " 0\r\n";
    for (int n : deles)
        out += "DELE " + std::to_string(n) + "\r\n";
    return out + "QUIT\r\n";
}

TEST_F(HeaderCacheSweepTest, UidlThatChangesNumberBetweenRuns)
{
    for (bool pipelined : {false, true}) {
        SCOPED_TRACE(pipelined ? "pipelined" : "one by one");
        std::system(("rm -rf '" + cacheHome_ + "'").c_str());
        WriteFile("sarakiyo.toml", std::string("[sweep]\nheader_cache = true\n") + (pipelined ? "pipelining = true\n" : ""));
        WriteFile("subject_list.txt", "virus\n");
        WriteFile("from_list.txt", "");

        ScriptedPop3Server server;
        Script(server, {{"a", "hello a"}, {"b", "virus b"}, {"c", "fine c"}}, {1, 2, 3}, {2}, pipelined);
        // b is gone, d arrived, and the numbers moved: only d (now 3) is
        // fetched; "hello", added to the list, now chooses the cached a.
        server.Accept();
        Script(server, {{"a", "hello a"}, {"c", "fine c"}, {"d", "virus d"}}, {3}, {1, 3}, pipelined);
        Begin(server);
        Run();  // first sweep: everything is fetched, b is chosen
        const V firstListing = Lines(Form1->Memo1);

        WriteFile("subject_list.txt", "virus\nhello\n");
        pauses.clear();
        Run();
        End(server);
        EXPECT_EQ(server.Transcript(0), Commands(pipelined, {1, 2, 3}, {2}));
        EXPECT_EQ(server.Transcript(1), Commands(pipelined, {3}, {1, 3}));
        EXPECT_EQ(Lines(Form1->Memo1), (V{"Server:A", Listed("hello a"), Listed("fine c"), Listed("virus d")}));
        EXPECT_EQ(firstListing, (V{"Server:A", Listed("hello a"), Listed("virus b"), Listed("fine c")}));
        V memo3 = Lines(Form1->Memo3);
        ASSERT_EQ(memo3.size(), 2u);
        EXPECT_EQ(memo3[0].rfind("No.  1 ", 0), 0u);
        EXPECT_NE(memo3[0].find("hello a"), std::string::npos);
        EXPECT_EQ(memo3[1].rfind("No.  3 ", 0), 0u);
        // Cached and pipelined messages pause once per window, not once per message.
        const std::vector<unsigned> expectedPauses =
            pipelined ? std::vector<unsigned>{5000} : std::vector<unsigned>{1, 5000};
        EXPECT_EQ(pauses, expectedPauses);

        // The entry of b went with it; no password is in the file.
        HeaderCache cache;
        ASSERT_TRUE(cache.Open(CacheFile()));
        const HeaderCacheAccount account{"127.0.0.1", server.Port(), "alice"};
        EXPECT_FALSE(cache.Find(account, "b"));
        EXPECT_EQ(cache.Find(account, "d"), (std::vector<std::string>{"From: a@b.example", "Subject: virus d"}));
        cache.Close();
        EXPECT_EQ(ReadFile(CacheFile()).find("secret"), std::string::npos);
        EXPECT_EQ(ReadFile(CacheFile() + "-wal").find("secret"), std::string::npos);
    }
}

// STAT and UIDL list 10001 messages: the first sweep fetches 1 to 9999 and no
// further, the repeat sweep screens those 9999 from the cache and still never
// fetches 10000 or 10001, whose ids are not in the cache.
TEST_F(HeaderCacheSweepTest, MessagesPast9999AreLeftAlone)
{
    constexpr int kLast = 9999, kCount = 10001;
    const auto chosen = [](int n) { return n % 1000 == 0 || n > kLast; };
    std::vector<int> deletes;
    V listed{"Server:A"};
    for (int n = 1; n <= kLast; ++n) {
        if (chosen(n))
            deletes.push_back(n);
        listed.push_back(Listed((chosen(n) ? "virus " : "fine ") + std::to_string(n)));
    }
    std::vector<int> all(kLast);
    std::iota(all.begin(), all.end(), 1);
    // One sweep; sent ahead, each next command arrives before the reply to the one before.
    auto sweep = [&](ScriptedPop3Server& server, const std::vector<int>& fetched, bool pipelined) {
        if (pipelined)
            server.Send("+OK ready").Expect("CAPA").Send("+OK").Send("PIPELINING").Send(".")
                .Expect("USER alice").Send("+OK").Expect("PASS secret").Send("+OK");
        else
            server.Login("alice", "secret");
        server.Expect("STAT").Send("+OK " + std::to_string(kCount) + " 0").Expect("UIDL").Send("+OK");
        for (int n = 1; n <= kCount; ++n)
            server.Send(std::to_string(n) + " u" + std::to_string(n));
        server.Send(".");
        auto exchange = [&](const std::vector<int>& numbers, const std::function<std::string(int)>& command,
                            const std::function<void(int)>& reply) {
            for (std::size_t i = 0; i < numbers.size(); ++i) {
                if (!pipelined || i == 0)
                    server.Expect(command(numbers[i]));
                if (pipelined && i + 1 < numbers.size())
                    server.Expect(command(numbers[i + 1]));
                reply(numbers[i]);
            }
        };
        exchange(fetched, [](int n) { return "TOP " + std::to_string(n) + " 0"; }, [&](int n) {
            server.Send("+OK").Send("From: a@b.example")
                .Send(std::string("Subject: ") + (chosen(n) ? "virus " : "fine ") + std::to_string(n)).Send("").Send(".");
        });
        exchange(deletes, [](int n) { return "DELE " + std::to_string(n); }, [&](int) { server.Send("+OK"); });
        server.Expect("QUIT");
        if (!deletes.empty())
            server.Send("+OK");
    };
    WriteFile("subject_list.txt", "virus\n");
    WriteFile("from_list.txt", "");
    for (bool pipelined : {false, true}) {
        SCOPED_TRACE(pipelined ? "pipelined" : "one by one");
        std::system(("rm -rf '" + cacheHome_ + "'").c_str());
        WriteFile("sarakiyo.toml", std::string("[sweep]\nheader_cache = true\n") + (pipelined ? "pipelining = true\n" : ""));
        ScriptedPop3Server server;
        sweep(server, all, pipelined);
        server.Accept();
        sweep(server, {}, pipelined);
        Begin(server);
        Run();
        const V first = Lines(Form1->Memo1);
        Run();
        End(server);
        EXPECT_EQ(server.Transcript(0), Commands(pipelined, all, deletes));
        EXPECT_EQ(server.Transcript(1), Commands(pipelined, {}, deletes));
        EXPECT_EQ(first, listed);
        EXPECT_EQ(Lines(Form1->Memo1), listed);
        EXPECT_EQ(Form1->Memo3->Lines.Count(), static_cast<int>(deletes.size()));

        HeaderCache cache;
        ASSERT_TRUE(cache.Open(CacheFile()));
        const HeaderCacheAccount account{"127.0.0.1", server.Port(), "alice"};
        EXPECT_TRUE(cache.Contains(account, "u9999"));
        EXPECT_FALSE(cache.Contains(account, "u10000"));
        cache.Close();
    }
}

// STAT and UIDL list 100001 messages, more lines than any reply may hold:
// the listing is still read and the sweep goes on to TOP. Only the ids of the
// messages it examines count: with all of them but one cached, that one is
// the only TOP.
TEST_F(HeaderCacheSweepTest, ListingLongerThanAnyReply)
{
    constexpr int kCount = 100001, kLast = 9999, kNew = 5000;
    WriteFile("sarakiyo.toml", "[sweep]\nheader_cache = true\n");
    WriteFile("subject_list.txt", "virus\n");
    WriteFile("from_list.txt", "");
    ScriptedPop3Server server;
    std::string listing;
    for (int n = 1; n <= kCount; ++n)
        listing += std::to_string(n) + " u" + std::to_string(n) + "\r\n";
    server.Login("alice", "secret").Expect("STAT").Send("+OK " + std::to_string(kCount) + " 0")
        .Expect("UIDL").Send("+OK").SendRaw(listing + ".\r\n");
    Header(server, kNew, "virus new");
    server.Expect("DELE " + std::to_string(kNew)).Send("+OK").Expect("QUIT").Send("+OK");
    {
        HeaderCache cache;
        ASSERT_TRUE(cache.Open(CacheFile()));
        const HeaderCacheAccount account{"127.0.0.1", server.Port(), "alice"};
        for (int n = 1; n <= kLast; ++n)
            if (n != kNew)
                cache.Store(account, "u" + std::to_string(n), {"From: a@b.example", "Subject: fine"});
        cache.Close();
    }
    Begin(server);
    Run();
    End(server);
    EXPECT_EQ(server.Transcript(), Commands(false, {kNew}, {kNew}));
    const V memo1 = Lines(Form1->Memo1);
    ASSERT_EQ(memo1.size(), static_cast<std::size_t>(kLast) + 1);
    EXPECT_EQ(memo1[kNew], Listed("virus new"));
    EXPECT_EQ(memo1[kLast], Listed("fine"));
}

// A cache file that is corrupt or locked: one line in Memo1, a sweep that
// fetches every header, and a cache that works again the next time.
TEST_F(HeaderCacheSweepTest, CorruptCacheIsRebuiltWithOneLine)
{
    WriteFile("sarakiyo.toml", "[sweep]\nheader_cache = true\n");
    WriteFile("subject_list.txt", "virus\n");
    WriteFile("from_list.txt", "");
    const std::vector<Message> box{{"a", "hello a"}, {"b", "virus b"}};
    ASSERT_EQ(std::system(("mkdir -p '" + cacheHome_ + "/sarakiyo'").c_str()), 0);
    WriteFile(CacheFile(), std::string(3000, '\x01'));

    ScriptedPop3Server server;
    Script(server, box, {1, 2}, {2}, false);
    Script(server.Accept(), {{"a", "hello a"}}, {}, {}, false);
    Begin(server);
    Run();
    const V memo1 = Lines(Form1->Memo1);
    ASSERT_EQ(memo1.size(), 4u);
    EXPECT_EQ(memo1[0], "Server:A");
    EXPECT_EQ(memo1[1].rfind(Sjis("ヘッダーキャッシュを作り直しました: "), 0), 0u) << SjisToUtf8(memo1[1]);
    EXPECT_EQ(memo1[2], Listed("hello a"));

    Run();
    End(server);
    EXPECT_EQ(server.Transcript(0), Commands(false, {1, 2}, {2}));
    EXPECT_EQ(server.Transcript(1), Commands(false, {}, {}));
    EXPECT_EQ(Lines(Form1->Memo1), (V{"Server:A", Listed("hello a")}));
}

// Listings that cannot be trusted give no cache for the sweep: every header is fetched.
TEST_F(HeaderCacheSweepTest, RefusedOrOddListingsFetchEverything)
{
    WriteFile("sarakiyo.toml", "[sweep]\nheader_cache = true\n");
    WriteFile("subject_list.txt", "virus\n");
    WriteFile("from_list.txt", "");

    struct Case {
        const char* name;
        V listing;  // empty: UIDL refused
        std::vector<int> fetched;
    };
    const Case cases[] = {
        {"refused", {}, {1, 2}},
        {"malformed line", {"1 a", "2 b c"}, {1, 2}},
        {"same id twice", {"1 a", "2 a"}, {1, 2}},
        {"number out of range", {"1 a", "7 b"}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::system(("rm -rf '" + cacheHome_ + "'").c_str());
        ScriptedPop3Server server;
        Script(server, {{"a", "one"}, {"b", "two"}}, {1, 2}, {}, false);  // warms the cache with both ids
        server.Accept().Login("alice", "secret").Expect("STAT").Send("+OK 2 0").Expect("UIDL");
        if (c.listing.empty()) {
            server.Send("-ERR not supported");
        } else {
            server.Send("+OK");
            for (const std::string& l : c.listing)
                server.Send(l);
            server.Send(".");
        }
        for (int n : c.fetched)
            server.Expect("TOP " + std::to_string(n) + " 0").Send("+OK").Send("Subject: s").Send("").Send(".");
        server.Expect("QUIT");
        Begin(server);
        Run();
        Run();
        End(server);
        EXPECT_EQ(Lines(Form1->Memo1).size(), 3u);
    }
}

// A cached entry that cannot be applied goes and the message is read afresh:
// one at a time with its own TOP there and then; sent ahead, no TOP was
// queued for it and one now would take another's reply, so the sweep ends at
// that message, deleting nothing, and the next sweep fetches it.
TEST_F(HeaderCacheSweepTest, EntryThatCannotBeAppliedIsReadAfresh)
{
    const std::vector<Message> box{{"a", "hello a"}, {"b", "virus b"}, {"c", "fine c"}};
    for (bool pipelined : {false, true}) {
        SCOPED_TRACE(pipelined ? "pipelined" : "one by one");
        std::system(("rm -rf '" + cacheHome_ + "'").c_str());
        WriteFile("sarakiyo.toml", std::string("[sweep]\nheader_cache = true\n") + (pipelined ? "pipelining = true\n" : ""));
        WriteFile("subject_list.txt", "virus\n");
        WriteFile("from_list.txt", "");
        Form1->Memo2->Lines.Clear();
        std::remove("del_pop_log.txt");

        ScriptedPop3Server server;
        {
            HeaderCache cache;
            ASSERT_TRUE(cache.Open(CacheFile()));
            cache.Store({"127.0.0.1", server.Port(), "alice"}, "b",
                        {"From: a@b.example", "To: <a@b.example> c@d.example", "Subject: virus b"});
        }
        if (pipelined) {
            Script(server, box, {1, 3}, {}, true);
            server.Accept();
            Script(server, box, {2, 3}, {2}, true);  // a now cached, b's entry gone
        } else {
            Script(server, box, {1, 2, 3}, {2}, false);
        }
        Begin(server);
        Run();
        if (pipelined) {
            const V memo1 = Lines(Form1->Memo1);
            ASSERT_EQ(memo1.size(), 3u);
            EXPECT_EQ(memo1[1], Listed("hello a"));
            EXPECT_EQ(memo1[2].rfind(Sjis("2 通目のヘッダー (TOP)で中断しました: "), 0), 0u) << SjisToUtf8(memo1[2]);
            EXPECT_NE(memo1[2].find("The cached header could not be read."), std::string::npos);
            EXPECT_TRUE(Lines(Form1->Memo2).empty());
            EXPECT_FALSE(Exists("del_pop_log.txt"));
            Run();
        }
        End(server);
        EXPECT_EQ(Lines(Form1->Memo1), (V{"Server:A", Listed("hello a"), Listed("virus b"), Listed("fine c")}));
        EXPECT_EQ(Form1->Memo3->Lines.Count(), 1);
        EXPECT_TRUE(Exists("del_pop_log.txt"));
        if (pipelined) {
            // The early end's QUIT is the next sweep's close, never read.
            EXPECT_EQ(server.Transcript(0), "CAPA\r\nUSER alice\r\nPASS secret\r\nSTAT\r\nUIDL\r\nTOP 1 0\r\nTOP 3 0\r\nQUIT\r\n");
            EXPECT_EQ(server.Transcript(1), Commands(true, {2, 3}, {2}));
        } else {
            EXPECT_EQ(server.Transcript(0), Commands(false, {1, 2, 3}, {2}));
        }
    }
}

}  // namespace
