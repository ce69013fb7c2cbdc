// Reasons the system gives (strerror, the resolver's text) and file names
// come in the locale's encoding; the panes show them as Shift_JIS like the
// rest of their lines. Each case runs under ja_JP.UTF-8 and, for contrast,
// under C, and compares the whole line byte for byte.
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "support/free_port.h"
#include "support/japanese_locale.h"
#include "sweep_fixture.h"

namespace {

using testsupport::ScriptedPop3Server;
using V = std::vector<std::string>;

class LocaleLinesTest : public SweepTest {
protected:
    void SetUp() override
    {
        SweepTest::SetUp();
        const std::string why = testsupport::EnsureJapaneseLocale();
        ASSERT_TRUE(why.empty()) << why;
        if (const char* old = getenv("XDG_CACHE_HOME"))
            oldXdg_ = old;
        char* here = getcwd(nullptr, 0);
        here_ = here;
        free(here);
    }
    void TearDown() override
    {
        if (oldXdg_)
            setenv("XDG_CACHE_HOME", oldXdg_->c_str(), 1);
        else
            unsetenv("XDG_CACHE_HOME");
        SweepTest::TearDown();
    }

    static std::string Record(const std::string& host, int port)
    {
        return "A\r\n" + host + "\r\n" + std::to_string(port) + "\r\nalice\r\nsecret\r\n";
    }

    std::string here_;

private:
    std::optional<std::string> oldXdg_;
};

TEST_F(LocaleLinesTest, ReasonsAndFileNamesAsShiftJis)
{
    const int nobody = testsupport::FreeLoopbackPort();
    ASSERT_NE(nobody, 0);
    const std::string caTable = "[[server]]\nhost = \"127.0.0.1\"\nport = " + std::to_string(nobody) +
                                "\ntls = \"pop3s\"\nca_file = ";
    const std::string virus = SubjectLine(1, "Server:A", "virus one");
    // "キャッシュ" in the C locale: one '?' for each of its UTF-8 bytes.
    const std::string cacheC = here_ + "/" + std::string(15, '?') + "/sarakiyo";
    const std::string cacheJa = here_ + "/キャッシュ/sarakiyo";
    struct Case {
        const char* name;
        std::string accounts;                           // pop3_list.txt; "" for the scripted server's account
        std::string settings;                           // sarakiyo.toml
        std::function<void(ScriptedPop3Server&)> script;  // null: no server is contacted
        TMemo* TForm1::*memo;
        V ja, c;
    };
    const Case cases[] = {
        {"connection refused", Record("127.0.0.1", nobody), "", nullptr, &TForm1::Memo1,
         {"Server:A", Sjis("接続で中断しました: 通信できません: Socket Error # 111 接続を拒否されました")},
         {"Server:A", Sjis("接続で中断しました: 通信できません: Socket Error # 111 Connection refused")}},
        // An interface that does not exist: getaddrinfo refuses the name by
        // itself, whatever the network and the name servers.
        {"name not resolved", Record("::1%nosuchif", 110), "", nullptr, &TForm1::Memo1,
         {"Server:A", Sjis("接続で中断しました: 通信できません: Socket Error # -2 名前またはサービスが不明です")},
         {"Server:A", Sjis("接続で中断しました: 通信できません: Socket Error # -2 Name or service not known")}},
        {"kept copy folder cannot be made", "", "[sweep]\nkeep_copies = \"afile/kept\"\n",
         [](ScriptedPop3Server& s) {
             s.Login("alice", "secret").Expect("STAT").Send("+OK 1 100");
             Header(s, 1, "virus one");
             s.Expect("QUIT").Send("+OK");
         },
         &TForm1::Memo2,
         {virus, Sjis("No.  1 削除しません: 控えを保存できません (書き込めません: ディレクトリではありません)"), "STAMP"},
         {virus, Sjis("No.  1 削除しません: 控えを保存できません (書き込めません: Not a directory)"), "STAMP"}},
        {"ca_file missing", Record("127.0.0.1", nobody), caTable + "\"missing.pem\"\n", nullptr, &TForm1::Memo1,
         {Sjis("sarakiyo.toml 行 5、列 11: ca_file のファイルが開けません: \"missing.pem\" "
               "(そのようなファイルやディレクトリはありません) (チェックを中止しました)")},
         {Sjis("sarakiyo.toml 行 5、列 11: ca_file のファイルが開けません: \"missing.pem\" "
               "(No such file or directory) (チェックを中止しました)")}},
        // A regular file whose first read fails.
        {"ca_file unreadable", Record("127.0.0.1", nobody), caTable + "\"/proc/self/mem\"\n", nullptr, &TForm1::Memo1,
         {Sjis("sarakiyo.toml 行 5、列 11: ca_file の証明書を読み込めません: \"/proc/self/mem\" "
               "(入力/出力エラーです) (チェックを中止しました)")},
         {Sjis("sarakiyo.toml 行 5、列 11: ca_file の証明書を読み込めません: \"/proc/self/mem\" "
               "(Input/output error) (チェックを中止しました)")}},
        // The cache folder's name is the locale's too.
        {"header cache folder under a file", "", "[sweep]\nheader_cache = true\n",
         [](ScriptedPop3Server& s) {
             s.Login("alice", "secret").Expect("STAT").Send("+OK 1 100");
             Header(s, 1, "hello");
             s.Expect("QUIT").Send("+OK");
         },
         &TForm1::Memo1,
         {"Server:A", Sjis("ヘッダーキャッシュを使わずに続けます: " + cacheJa + ": ディレクトリではありません"),
          Listed("hello")},
         {"Server:A", Sjis("ヘッダーキャッシュを使わずに続けます: ") + cacheC + ": Not a directory", Listed("hello")}},
    };
    WriteFile("afile", "");
    WriteFile("キャッシュ", "");
    setenv("XDG_CACHE_HOME", (here_ + "/キャッシュ").c_str(), 1);
    for (const Case& c : cases) {
        for (const char* name : {testsupport::kJapaneseLocale, "C"}) {
            SCOPED_TRACE(std::string(c.name) + " in " + name);
            testsupport::ScopedLocale locale(name);
            ASSERT_TRUE(locale.Ok());
            ScriptedPop3Server server;
            if (c.script) {
                c.script(server);
                server.Start();
            }
            Lists(c.accounts.empty() ? Account("A", server.Port(), "alice", "secret") : c.accounts, "virus\n");
            WriteFile("sarakiyo.toml", c.settings);
            Form1->Memo2->Lines.Clear();
            Run();
            if (c.script) {
                EXPECT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());
            }
            V expected = name == std::string("C") ? c.c : c.ja;
            for (std::string& line : expected)
                if (line == "STAMP")
                    line = Stamp();  // the date in the locale's own form
            EXPECT_EQ(Lines(Form1->*c.memo), expected);
        }
    }
}

}  // namespace
