// The command line and the per-user folder.
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

TEST_F(UserFolderMaking, MakesMissingParentsPrivate)
{
    const std::string path = base_ + "/home/.local/share/sarakiyo";
    UserFolderAccess access;
    access.state = UserFolderAccess::State::OpenToOthers;
    ASSERT_TRUE(MakeUserFolder(path, &access));
    EXPECT_EQ(Mode(path), 0700u);
    EXPECT_EQ(Mode(base_ + "/home/.local"), 0700u);
    EXPECT_EQ(access.state, UserFolderAccess::State::Private);
}

// The account list holds passwords: an existing folder that others can use is
// made 0700 when it is the user's, else used as it is; either way standard
// error and the first Memo1 line say so, and the files in it stay.
TEST_F(UserFolderMaking, AFolderOpenToOthersIsMadePrivateWhenItIsTheUsers)
{
    using State = UserFolderAccess::State;
    struct Case {
        const char* name;
        mode_t mode;
        bool mine;
        State state;
        mode_t after;
    } cases[] = {
        {"private", 0700, true, State::Private, 0700},
        {"group may read", 0750, true, State::Tightened, 0700},
        {"anyone may read", 0755, true, State::Tightened, 0700},
        {"anyone may write", 0777, true, State::Tightened, 0700},
        {"someone else's", 0755, false, State::OpenToOthers, 0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.mine && geteuid() != 0)
            continue;  // only root can hand the folder to another user
        const std::string path = base_ + "/" + c.name;
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        std::ofstream(path + "/pop3_list.txt") << "kept\n";
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        if (!c.mine) {
            ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        }

        UserFolderAccess access;
        ASSERT_TRUE(MakeUserFolder(path, &access));
        EXPECT_EQ(access.state, c.state);
        EXPECT_EQ(access.mode, c.mode);
        EXPECT_EQ(Mode(path), c.after);
        std::ifstream kept(path + "/pop3_list.txt");
        std::string line;
        EXPECT_TRUE(std::getline(kept, line) && line == "kept");

        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
        for (bool japanese : {false, true}) {
            const std::string text = UserFolderAccessText(path, access, japanese);
            EXPECT_EQ(text.empty(), c.state == State::Private) << text;
            if (!text.empty()) {
                EXPECT_NE(text.find("'" + path + "'"), std::string::npos) << text;
                EXPECT_NE(text.find(mode), std::string::npos) << text;
            }
        }
        const std::string first = UserFolderLine(path, access);
        EXPECT_EQ(first.rfind(UserFolderLine(path), 0), 0u);
        EXPECT_EQ(first == UserFolderLine(path), c.state == State::Private) << SjisToUtf8(first);
    }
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
