// The command line and the per-user folder.
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "command_line.h"
#include "forms/application.h"
#include "main_window/app_start.h"
#include "main_window/unit1.h"
#include "platform/sjis.h"

namespace {

using Action = CommandLine::Action;

TEST(CommandLine, ReadsOptionsAndOneFolder)
{
    struct Case {
        std::vector<std::string> args;
        Action action;
        std::string folder;
        bool userFolder;
        bool dryRun = false;
    } cases[] = {
        {{}, Action::Run, "", false},
        {{"mail"}, Action::Run, "mail", false},
        {{"--user-folder"}, Action::Run, "", true},
        {{"--dry-run", "mail"}, Action::Run, "mail", false, true},
        {{"--user-folder", "--dry-run"}, Action::Run, "", true, true},
        {{"--", "--dry-run"}, Action::Run, "--dry-run", false},
        {{"--help"}, Action::Help, "", false},
        {{"-h", "--bogus"}, Action::Help, "", false},
        {{"mail", "--version"}, Action::Version, "", false},
        {{"--", "--help"}, Action::Run, "--help", false},
        {{"-"}, Action::Run, "-", false},
        {{"--bogus"}, Action::Error, "", false},
        {{"-x", "--help"}, Action::Error, "", false},
        {{"a", "b"}, Action::Error, "", false},
        {{"--user-folder", "a"}, Action::Error, "", false},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const CommandLine got = ParseCommandLine(c.args, false);
        EXPECT_EQ(got.action, c.action);
        if (c.action == Action::Run) {
            EXPECT_EQ(got.folder, c.folder);
            EXPECT_EQ(got.userFolder, c.userFolder);
            EXPECT_EQ(got.dryRun, c.dryRun);
        }
        if (c.action == Action::Error) {
            EXPECT_NE(got.error.find("sarakiyo --help"), std::string::npos) << got.error;
        }
    }
}

TEST(CommandLine, ErrorsInJapaneseNameTheOption)
{
    const CommandLine got = ParseCommandLine({"--bogus"}, true);
    EXPECT_EQ(got.error, "sarakiyo: 知らないオプションです: --bogus\n使い方は sarakiyo --help で表示します。\n");
}

TEST(CommandLine, JapaneseForAJaLocaleInUtf8)
{
    EXPECT_TRUE(JapaneseMessages(nullptr, nullptr, "ja_JP.UTF-8"));
    EXPECT_TRUE(JapaneseMessages("", "ja_JP.utf8", "C"));
    EXPECT_FALSE(JapaneseMessages("C", nullptr, "ja_JP.UTF-8"));   // LC_ALL first
    EXPECT_FALSE(JapaneseMessages(nullptr, nullptr, "ja_JP.eucJP"));  // the terminal would not show UTF-8
    EXPECT_FALSE(JapaneseMessages(nullptr, nullptr, nullptr));
}

TEST(UserFolder, FromXdgDataHomeElseHomeAbsoluteOnly)
{
    EXPECT_EQ(UserFolderPath("/data", "/home/u"), "/data/sarakiyo");
    EXPECT_EQ(UserFolderPath(nullptr, "/home/u"), "/home/u/.local/share/sarakiyo");
    EXPECT_EQ(UserFolderPath("", "/home/u"), "/home/u/.local/share/sarakiyo");
    EXPECT_EQ(UserFolderPath("relative", "/home/u"), "/home/u/.local/share/sarakiyo");
    EXPECT_EQ(UserFolderPath(nullptr, "/"), "/.local/share/sarakiyo");
    EXPECT_EQ(UserFolderPath(nullptr, nullptr), "");
    EXPECT_EQ(UserFolderPath("rel", "also/rel"), "");
}

class UserFolderMaking : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/sarakiyo_userfolder_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + base_ + "'").c_str()); }
    static mode_t Mode(const std::string& path)
    {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
    }
    std::string base_;
};

TEST_F(UserFolderMaking, MakesMissingParentsPrivateAndKeepsAnExistingFolder)
{
    const std::string path = base_ + "/home/.local/share/sarakiyo";
    ASSERT_TRUE(MakeUserFolder(path));
    EXPECT_EQ(Mode(path), 0700u);
    EXPECT_EQ(Mode(base_ + "/home/.local"), 0700u);

    chmod(path.c_str(), 0750);
    std::ofstream(path + "/pop3_list.txt") << "kept\n";
    ASSERT_TRUE(MakeUserFolder(path));
    EXPECT_EQ(Mode(path), 0750u);
    EXPECT_EQ(Mode(path + "/pop3_list.txt") & 0400, 0400u);
}

TEST_F(UserFolderMaking, AFileInTheWayIsAnError)
{
    std::ofstream(base_ + "/sarakiyo") << "x";
    errno = 0;
    EXPECT_FALSE(MakeUserFolder(base_ + "/sarakiyo"));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_FALSE(MakeUserFolder(base_ + "/sarakiyo/below"));
    EXPECT_EQ(FolderErrorText("/x", ENOENT, false), "sarakiyo: cannot open the folder '/x': No such file or directory\n");
}

TEST(UserFolderLine, IsTheFirstMemo1LineInShiftJis)
{
    const std::string line = UserFolderLine("/home/taro/.local/share/sarakiyo");
    EXPECT_EQ(line, Sjis("作業フォルダ: /home/taro/.local/share/sarakiyo"));
    // A folder name in UTF-8 is shown in Shift_JIS, never as UTF-8 bytes.
    EXPECT_EQ(UserFolderLine("/home/\xE5\xA4\xAA\xE9\x83\x8E"), Sjis("作業フォルダ: /home/太郎"));
    EXPECT_EQ(UserFolderLine("/home/\x80u"), Sjis("作業フォルダ: /home/?u"));

    std::string text;
    QTimer::singleShot(0, [&] {
        text = Form1->Memo1->Lines.Text();
        Form1->Close();
    });
    EXPECT_EQ(StartApplication(line), 0);
    EXPECT_EQ(text, line + "\r\n");
    Application->DestroyForm(Form1);
}

TEST(UserFolderLine, NoneWithoutTheUserFolder)
{
    int count = 99;
    QTimer::singleShot(0, [&] {
        count = Form1->Memo1->Lines.Count();
        Form1->Close();
    });
    EXPECT_EQ(StartApplication(), 0);
    EXPECT_EQ(count, 0);
    Application->DestroyForm(Form1);
}

}  // namespace
