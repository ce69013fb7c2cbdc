// The command line and the per-user folder.
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "commands/autostart.h"
#include "commands/command_line.h"
#include "commands/one_run_texts.h"
#include "commands/user_folder.h"
#include "forms/application.h"
#include "main_window/app_start.h"
#include "main_window/unit1.h"
#include "platform/sjis.h"
#include "settings/settings.h"
#include "support/temp_folder.h"

namespace {

using Action = CommandLine::Action;

// Only the returned CommandLine is examined; nothing is run. Neighbouring rows show the rules:
// "--" turns what follows into a folder name, a lone "-" is a folder too, and --user-folder
// excludes a named folder. Reading goes from left to right, so --help wins over a bad option after
// it, but a bad option before it is an error.
TEST(CommandLine, ReadsOptionsAndOneFolder)
{
    struct Case {
        std::vector<std::string> args;
        Action action;
        std::string folder;
        bool userFolder;
        // The last three fields have defaults, so a row gives them only when it expects something
        // else. As json comes last, a row that sets it must also spell out since as std::nullopt.
        bool dryRun = false;
        std::optional<LogDate> since = std::nullopt;
        bool json = false;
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
        {{"--log"}, Action::Log, "", false},
        {{"--log", "mail"}, Action::Log, "mail", false},
        {{"--user-folder", "--log", "--since", "2026-01-02"}, Action::Log, "", true, false, LogDate{2026, 1, 2}},
        {{"--since=2026-01-02", "--log", "--", "--x"}, Action::Log, "--x", false, false, LogDate{2026, 1, 2}},
        {{"--log", "--since"}, Action::Error, "", false},
        {{"--log", "--since", "01/02/26"}, Action::Error, "", false},
        {{"--since", "2026-01-02"}, Action::Error, "", false},
        {{"--log", "--dry-run"}, Action::Error, "", false},
        {{"--log", "a", "b"}, Action::Error, "", false},
        {{"--log", "a", "--user-folder"}, Action::Error, "", false},
        {{"--check"}, Action::Check, "", false},
        {{"--check", "mail"}, Action::Check, "mail", false},
        {{"--json", "--user-folder", "--dry-run", "--check"}, Action::Check, "", true, true, std::nullopt, true},
        {{"mail", "--check", "--json"}, Action::Check, "mail", false, false, std::nullopt, true},
        {{"--check", "--", "--json"}, Action::Check, "--json", false},
        {{"--", "--check"}, Action::Run, "--check", false},
        {{"--check", "--help"}, Action::Help, "", false},
        {{"--json"}, Action::Error, "", false},
        {{"--json", "--dry-run", "mail"}, Action::Error, "", false},
        {{"--log", "--json"}, Action::Error, "", false},
        {{"--check", "--log"}, Action::Error, "", false},
        {{"--check", "--since", "2026-01-02"}, Action::Error, "", false},
        {{"--check", "--since=2026-01-02", "--log"}, Action::Error, "", false},
        {{"--check", "a", "--user-folder"}, Action::Error, "", false},
        {{"--check", "a", "b"}, Action::Error, "", false},
        {{"--check", "--jsn"}, Action::Error, "", false},
        {{"--autostart", "on"}, Action::Autostart, "", false},
        {{"--autostart=off"}, Action::Autostart, "", false},
        {{"--autostart"}, Action::Error, "", false},
        {{"--autostart", "yes"}, Action::Error, "", false},
        {{"--autostart="}, Action::Error, "", false},
        {{"--autostart", "--check"}, Action::Error, "", false},
        {{"--check", "--autostart", "on"}, Action::Error, "", false},
        {{"--autostart", "off", "--log"}, Action::Error, "", false},
        {{"--autostart", "on", "mail"}, Action::Error, "", false},
        {{"--user-folder", "--autostart", "on"}, Action::Error, "", false},
        {{"--autostart", "on", "--dry-run"}, Action::Error, "", false},
        {{"--store-password", "pop.example.jp", "taro"}, Action::StorePassword, "", false},
        {{"--store-password", "pop.example.jp"}, Action::Error, "", false},
        {{"--store-password", "", "taro"}, Action::Error, "", false},
        {{"--store-password", "h", "u", "mail"}, Action::Error, "", false},
        {{"--store-password", "h", "u", "--check"}, Action::Error, "", false},
        {{"--user-folder", "--store-password", "h", "u"}, Action::Error, "", false},
        {{"--store-password", "h", "u", "--store-password", "h", "v"}, Action::Error, "", false},
        {{"--authorize", "a@b.example@outlook.office365.com", "mail"}, Action::Authorize, "mail", false},
        {{"--user-folder", "--authorize=a@h"}, Action::Authorize, "", true},
        {{"--authorize"}, Action::Error, "", false},
        {{"--authorize", "alice"}, Action::Error, "", false},
        {{"--authorize", "alice@"}, Action::Error, "", false},
        {{"--authorize", "@host"}, Action::Error, "", false},
        {{"--authorize", "a@h", "--check"}, Action::Error, "", false},
        {{"--authorize", "a@h", "--dry-run"}, Action::Error, "", false},
        {{"--authorize", "a@h", "a", "--user-folder"}, Action::Error, "", false},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const CommandLine got = ParseCommandLine(c.args, false);
        EXPECT_EQ(got.action, c.action);
        if (c.action == Action::Authorize) {
            // The user may hold an "@" of its own, so the host is compared from the last one. The
            // table has no column for the account: a row that starts with --authorize expects the
            // long host, and any other Authorize row expects @h. A new row has to fit that or
            // extend this line.
            EXPECT_EQ(got.account.substr(got.account.rfind('@')), c.args[0] == "--authorize" ? "@outlook.office365.com" : "@h");
        }
        // For the remaining actions these fields are not compared, so the "" and false in their
        // rows only fill the columns.
        if (c.action == Action::Run || c.action == Action::Log || c.action == Action::Check || c.action == Action::Authorize) {
            EXPECT_EQ(got.folder, c.folder);
            EXPECT_EQ(got.userFolder, c.userFolder);
            EXPECT_EQ(got.dryRun, c.dryRun);
            EXPECT_EQ(got.since, c.since);
            EXPECT_EQ(got.json, c.json);
        }
        if (c.action == Action::Error) {
            EXPECT_NE(got.error.find("sarakiyo --help"), std::string::npos) << got.error;
        }
    }
}

TEST(CommandLine, ErrorsInJapaneseNameTheOption)
{
    // The second argument picks the language, true for Japanese. The refused option is repeated as
    // typed, and the pointer to --help takes a line of its own.
    const CommandLine got = ParseCommandLine({"--bogus"}, true);
    EXPECT_EQ(got.error, "sarakiyo: 知らないオプションです: --bogus\n使い方は sarakiyo --help で表示します。\n");
}

// Host and user are taken as they are, even when they look like options.
TEST(CommandLine, StorePasswordTakesHostAndUser)
{
    // The capitals in the host must come through as well, so the parser may not fold its case.
    const CommandLine got = ParseCommandLine({"--store-password", "POP.example.jp", "--taro"}, false);
    EXPECT_EQ(got.action, CommandLine::Action::StorePassword);
    EXPECT_EQ(got.storeHost, "POP.example.jp");
    EXPECT_EQ(got.storeUser, "--taro");
}

TEST(CommandLine, AutostartTakesOnOrOff)
{
    // The large table sees only Action::Autostart, which is the same for both words, so the flag
    // itself is checked here. Case matters in the word: "On" is refused.
    EXPECT_TRUE(ParseCommandLine({"--autostart", "on"}, false).autostartOn);
    EXPECT_FALSE(ParseCommandLine({"--autostart=off"}, false).autostartOn);
    EXPECT_EQ(ParseCommandLine({"--autostart", "On"}, true).error,
              "sarakiyo: --autostart には on か off を指定してください\n使い方は sarakiyo --help で表示します。\n");
}

// The program's path as the Exec key must hold it: quoted when it has a
// reserved character, with the key's own backslash escaping on top.
TEST(Autostart, ExecArgumentQuotesAsDesktopEntriesAsk)
{
    // Quoting puts a backslash before $, ` and ", and the key's own escaping then doubles it, so $
    // ends up behind two backslashes. A backslash in the path goes from one to two to four. A
    // percent sign is doubled but needs no quotes, and a path with a line break gives an empty
    // string.
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/bin/sarakiyo", "/usr/bin/sarakiyo"},
        {"/opt/my apps/sarakiyo", "\"/opt/my apps/sarakiyo\""},
        {"/opt/a$b`c\"d/sarakiyo", "\"/opt/a\\\\$b\\\\`c\\\\\"d/sarakiyo\""},
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
        {"/opt/100%/sarakiyo", "/opt/100%%/sarakiyo"},
        {"/opt/line\nbreak", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ExecArgument(c.path), c.exec);
    }
}

TEST(Autostart, EntryPathFollowsXdgConfigHome)
{
    // The first argument counts only when it is an absolute path; empty, null or relative, it
    // gives way to .config below the second. If the second is relative too, the answer is empty. A
    // home of "/" must not lead to a double slash.
    EXPECT_EQ(AutostartEntryPath("/x/cfg", "/home/u"), "/x/cfg/autostart/sarakiyo.desktop");
    EXPECT_EQ(AutostartEntryPath("cfg", "/home/u"), "/home/u/.config/autostart/sarakiyo.desktop");
    EXPECT_EQ(AutostartEntryPath("", "/home/u"), "/home/u/.config/autostart/sarakiyo.desktop");
    EXPECT_EQ(AutostartEntryPath(nullptr, "/"), "/.config/autostart/sarakiyo.desktop");
    EXPECT_EQ(AutostartEntryPath(nullptr, "home"), "");
}

// The busy folder's lines follow the locale, as every command-line message.
TEST(CommandLine, FolderInUseSpeaksJapanese)
{
    // The enum value picks the sentence: Check says that the run ends having done nothing,
    // SilentWindow that the open window gives no answer.
    EXPECT_EQ(FolderInUseText("/m", FolderInUse::Check, true),
              "sarakiyo: フォルダ '/m' はほかの sarakiyo (ウインドウかチェック) が使っています。何もせずに終わります\n");
    EXPECT_EQ(FolderInUseText("/m", FolderInUse::SilentWindow, false),
              "sarakiyo: the window already open on the folder '/m' does not answer\n");
}

// What --check does not combine with is named, in either language.
TEST(CommandLine, CheckErrorsSayWhatGoesWithWhat)
{
    // The wording depends on the company an option keeps. With --check present, the --until
    // message names --check as the wrong partner; on its own it names only --log. For --json the
    // message stays the same with or without --log.
    const struct {
        std::vector<std::string> args;
        const char* english;
        const char* japanese;
    } cases[] = {
        {{"--json"}, "--json goes with --check", "--json は --check と一緒に使います"},
        {{"--log", "--json"}, "--json goes with --check", "--json は --check と一緒に使います"},
        {{"--log", "--check"}, "give --check or --log, not both", "--check と --log は同時に指定できません"},
        {{"--check", "--since", "2026-01-02"}, "--since goes with --log, not with --check",
         "--since は --log と一緒に使います (--check には使えません)"},
        {{"--check", "--until=today"}, "--until goes with --log, not with --check",
         "--until は --log と一緒に使います (--check には使えません)"},
        {{"--until", "yesterday"}, "--until goes with --log", "--until は --log と一緒に使います"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.english);
        EXPECT_EQ(ParseCommandLine(c.args, false).error,
                  std::string("sarakiyo: ") + c.english + "\nTry 'sarakiyo --help'.\n");
        EXPECT_EQ(ParseCommandLine(c.args, true).error,
                  std::string("sarakiyo: ") + c.japanese + "\n使い方は sarakiyo --help で表示します。\n");
    }
}

// The help's [rules] lines, read as settings, give the parser's defaults,
// and every key of the table is there.
TEST(CommandLine, HelpShowsCheckAndTheRulesAtTheirDefaults)
{
    for (bool japanese : {false, true}) {
        SCOPED_TRACE(japanese ? "ja" : "en");
        const std::string help = HelpText(japanese);
        for (const char* word : {"--check [", "--json", "[rules]", "SIGTERM"})
            EXPECT_NE(help.find(word), std::string::npos) << word;
        // Scanning runs from the table's heading to the end of the help, so any later line of the
        // same shape would be taken for a key too.
        std::istringstream lines(help.substr(help.find("[rules]")));
        std::string toml = "[rules]\n", line;
        int keys = 0;
        while (std::getline(lines, line)) {
            // A key line is indented by two spaces and holds " = "; everything else is passed
            // over.
            const std::size_t value = line.find(" = ");
            if (line.rfind("  ", 0) != 0 || value == std::string::npos)
                continue;
            // Keeps the text from behind the indent up to the first space after the value, so "
            // key = value  remark" becomes "key = value". value + 3 steps over " = ". With no
            // remark the search gives npos and the rest of the line is kept. A default that
            // contained a space would be cut short.
            toml += line.substr(2, line.find(' ', value + 3) - 2) + "\n";
            ++keys;
        }
        // These are the four fields compared below. A key added to the help needs both this count
        // and a comparison of its own.
        EXPECT_EQ(keys, 4) << toml;
        const SettingsResult read = ParseSettings(toml);
        ASSERT_TRUE(read.settings) << SjisToUtf8(read.problem.text) << "\n" << toml;
        const RulesSettings defaults;
        EXPECT_EQ(read.settings->rules.noSubject, defaults.noSubject);
        EXPECT_EQ(read.settings->rules.english, defaults.english);
        EXPECT_EQ(read.settings->rules.englishOutsideJp, defaults.englishOutsideJp);
        EXPECT_EQ(read.settings->rules.englishMultipart, defaults.englishMultipart);
    }
}

TEST(CommandLine, JapaneseForAJaLocaleInUtf8)
{
    // The arguments run from the highest precedence to the lowest. An empty string counts as
    // unset, which is why the second call reaches ja_JP.utf8, and that in turn wins over the "C"
    // behind it.
    EXPECT_TRUE(JapaneseMessages(nullptr, nullptr, "ja_JP.UTF-8"));
    EXPECT_TRUE(JapaneseMessages("", "ja_JP.utf8", "C"));
    EXPECT_FALSE(JapaneseMessages("C", nullptr, "ja_JP.UTF-8"));   // LC_ALL first
    EXPECT_FALSE(JapaneseMessages(nullptr, nullptr, "ja_JP.eucJP"));  // the terminal would not show UTF-8
    EXPECT_FALSE(JapaneseMessages(nullptr, nullptr, nullptr));
}

TEST(UserFolder, FromXdgDataHomeElseHomeAbsoluteOnly)
{
    // Follows the same order as the autostart path, and an empty result again means that no place
    // was found. A relative path is passed over because it would make the folder depend on where
    // the program was started.
    EXPECT_EQ(UserFolderPath("/data", "/home/u"), "/data/sarakiyo");
    EXPECT_EQ(UserFolderPath(nullptr, "/home/u"), "/home/u/.local/share/sarakiyo");
    EXPECT_EQ(UserFolderPath("", "/home/u"), "/home/u/.local/share/sarakiyo");
    EXPECT_EQ(UserFolderPath("relative", "/home/u"), "/home/u/.local/share/sarakiyo");
    EXPECT_EQ(UserFolderPath(nullptr, "/"), "/.local/share/sarakiyo");
    EXPECT_EQ(UserFolderPath(nullptr, nullptr), "");
    EXPECT_EQ(UserFolderPath("rel", "also/rel"), "");
}

// Each test gets a fixture object, and with it a TempFolder, of its own. base_ is initialised from
// temp_, so it must stay declared after it.
class UserFolderMaking : public ::testing::Test {
protected:
    // Gives the permission bits alone, or 0 when stat fails, so a missing path cannot pass for
    // 0700. Links are followed; where the entry itself matters, lstat is used instead.
    static mode_t Mode(const std::string& path)
    {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
    }
    testsupport::TempFolder temp_{"sarakiyo_userfolder"};
    const std::string base_ = temp_.Path();
};

TEST_F(UserFolderMaking, MakesMissingParentsPrivate)
{
    const std::string path = base_ + "/home/.local/share/sarakiyo";
    UserFolderAccess access;
    // Starts from the wrong state on purpose, so that the Private expected below must have been
    // set by MakeUserFolder.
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
        // False hands the folder to another user before the call, which is the one row where the
        // mode must stay as it was.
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
        // The mode is set here and not in mkdir, because the umask cuts mkdir's mode: under 022,
        // 0777 would come out as 0755. It also comes after the file is written, while the folder
        // is still 0700.
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        if (!c.mine) {
            // This row runs only as root, so 65534 is sure to be someone else.
            ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        }

        UserFolderAccess access;
        ASSERT_TRUE(MakeUserFolder(path, &access));
        EXPECT_EQ(access.state, c.state);
        // The mode reported is the one that was found, not the one left behind: the group row
        // gives 0750 here while the folder itself is 0700 by now.
        EXPECT_EQ(access.mode, c.mode);
        EXPECT_EQ(Mode(path), c.after);
        std::ifstream kept(path + "/pop3_list.txt");
        std::string line;
        EXPECT_TRUE(std::getline(kept, line) && line == "kept");

        char mode[8];
        // Four octal digits with the leading zero, such as 0750, the form in which the message has
        // to show the old mode.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
        for (bool japanese : {false, true}) {
            const std::string text = UserFolderAccessText(path, access, japanese);
            // Only a folder that was already private passes without a word. The other two states
            // must name the path and the mode in both languages.
            EXPECT_EQ(text.empty(), c.state == State::Private) << text;
            if (!text.empty()) {
                EXPECT_NE(text.find("'" + path + "'"), std::string::npos) << text;
                EXPECT_NE(text.find(mode), std::string::npos) << text;
            }
        }
        const std::string first = UserFolderLine(path, access);
        // Whatever is said about the access is added behind the plain folder line, so that line
        // stays the beginning in every state.
        EXPECT_EQ(first.rfind(UserFolderLine(path), 0), 0u);
        EXPECT_EQ(first == UserFolderLine(path), c.state == State::Private) << SjisToUtf8(first);
    }
}

TEST_F(UserFolderMaking, AFileInTheWayIsAnError)
{
    std::ofstream(base_ + "/sarakiyo") << "x";
    // Cleared so that ENOTDIR can only come from the call below, not from something earlier.
    errno = 0;
    EXPECT_FALSE(MakeUserFolder(base_ + "/sarakiyo"));
    EXPECT_EQ(errno, ENOTDIR);
    // Here the file stands where a parent folder should be, not at the end of the path.
    EXPECT_FALSE(MakeUserFolder(base_ + "/sarakiyo/below"));
    EXPECT_EQ(FolderErrorText("/x", ENOENT, false), "sarakiyo: cannot open the folder '/x': No such file or directory\n");
}

// Returns the bytes unchanged. A file that cannot be opened reads as empty, so tests that care
// about absence ask access or lstat instead.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every setting but all_charsets, the lists' encoding and english_attachment as if the file were absent; keepCopies is
// given, for the file may only show it with a folder name.
void ExpectDefaultsBut(const Settings& got, const std::string& keepCopies)
{
    // The defaults are taken from an empty text and not written out as numbers, so a changed
    // default is followed without an edit here. This relies on the empty text being valid
    // settings.
    const Settings none = *ParseSettings("").settings;
    EXPECT_TRUE(got.screening.allCharsets);
    EXPECT_TRUE(got.screening.brands);
    EXPECT_EQ(got.lists.encoding, ListEncoding::Auto);
    EXPECT_EQ(got.screening.normalize, none.screening.normalize);
    EXPECT_EQ(got.sweep.dryRun, none.sweep.dryRun);
    EXPECT_EQ(got.sweep.keepCopies, keepCopies);
    EXPECT_EQ(got.sweep.keepDays, none.sweep.keepDays);
    EXPECT_EQ(got.sweep.requireTls, none.sweep.requireTls);
    EXPECT_EQ(got.sweepSpeed.pipelining, none.sweepSpeed.pipelining);
    EXPECT_EQ(got.sweepSpeed.headerCache, none.sweepSpeed.headerCache);
    EXPECT_EQ(got.rules.noSubject, none.rules.noSubject);
    EXPECT_EQ(got.rules.english, none.rules.english);
    EXPECT_EQ(got.rules.englishOutsideJp, none.rules.englishOutsideJp);
    EXPECT_EQ(got.rules.englishMultipart, none.rules.englishMultipart);
    EXPECT_EQ(got.rules.englishAttachment, EnglishAttachment::Mixed);
    EXPECT_EQ(got.window.startChecking, none.window.startChecking);
    EXPECT_EQ(got.window.tray, none.window.tray);
    EXPECT_EQ(got.window.notify, none.window.notify);
    EXPECT_TRUE(got.servers.empty());
}

// A new user's first start: the folder comes with a settings file, private,
// that turns all_charsets, the brand rule and kept copies (folder "kept") on
// and leaves everything else as before, and with
// empty pattern lists, so that the first check runs and asks only for the
// account list, which holds passwords and is left to the user. Later starts
// leave the files, or their absence, as the user made them.
TEST_F(UserFolderMaking, FirstStartWritesTheStarterFilesOnce)
{
    // The data folder does not exist yet either, so its parent has to be made as well. The second
    // argument is a dead end on purpose: if the first were ignored, the path would not lead into
    // the real home.
    const std::string folder = UserFolderPath((base_ + "/data").c_str(), "/nonexistent");
    const std::string file = folder + "/sarakiyo.toml";
    const std::string subjects = folder + "/subject_list.txt";
    const std::string senders = folder + "/from_list.txt";
    UserFolderAccess access;
    ASSERT_TRUE(MakeUserFolder(folder, &access));
    EXPECT_TRUE(access.made);
    EXPECT_EQ(access.starterError, 0);
    EXPECT_TRUE(access.listErrors.empty());
    EXPECT_EQ(Mode(folder), 0700u);
    EXPECT_EQ(Mode(file), 0600u);
    EXPECT_EQ(ReadAll(file), kStarterSettings);
    for (const std::string& list : {subjects, senders}) {
        // lstat looks at the entry itself, so a link to a regular file would not pass S_ISREG.
        struct stat st {};
        ASSERT_EQ(lstat(list.c_str(), &st), 0) << list;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u) << list;
        EXPECT_EQ(st.st_size, 0) << list;
    }
    // The leading :: is needed because the local variable access hides the system call of that
    // name.
    EXPECT_EQ(::access((folder + "/pop3_list.txt").c_str(), F_OK), -1);
    const SettingsResult read = ReadSettingsFile(file);
    ASSERT_TRUE(read.settings) << SjisToUtf8(read.problem.text);
    ExpectDefaultsBut(*read.settings, "kept");

    // Plays the user's own edits. The mode 0640 differs from the starter's 0600, so both a rewrite
    // and a mere change of mode would be noticed.
    std::ofstream(file, std::ios::trunc) << "[sweep]\ndry_run = true\n";
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    std::ofstream(subjects, std::ios::trunc) << "virus\n";
    ASSERT_TRUE(MakeUserFolder(folder, &access));
    // The struct is reused and made was true after the first call, so the second call has to reset
    // it.
    EXPECT_FALSE(access.made);
    EXPECT_EQ(ReadAll(file), "[sweep]\ndry_run = true\n");
    EXPECT_EQ(Mode(file), 0640u);
    EXPECT_EQ(ReadAll(subjects), "virus\n");
    EXPECT_EQ(::access((folder + "/pop3_list.txt").c_str(), F_OK), -1);

    // Deleting a file counts as the user's wish too: with the folder already there, the next start
    // must not bring back the settings or a list.
    for (const std::string& gone : {file, senders})
        ASSERT_EQ(unlink(gone.c_str()), 0);
    ASSERT_TRUE(MakeUserFolder(folder, &access));
    EXPECT_EQ(::access(file.c_str(), F_OK), -1);
    EXPECT_EQ(::access(senders.c_str(), F_OK), -1);
}

// Each commented key, taken in as written, gives its default: the comments
// tell the truth. The server example, less the files it names, is valid.
TEST(StarterSettings, CommentedValuesAreTheDefaults)
{
    // Splits the starter text in two. keys collects the whole text with its commented settings
    // switched on; servers collects only the [[server]] example. Lines of the example also go into
    // keys, but still commented, so they have no effect there.
    std::istringstream lines(kStarterSettings);
    std::string keys, servers, line;
    bool inServer = false;
    while (std::getline(lines, line)) {
        // Once set, this stays set to the end, so the server example has to be the last part of
        // the starter text. Settings placed after it would be read as part of the example.
        inServer = inServer || line == "# [[server]]";
        // "# " in front and " = " somewhere behind make a setting. A remark in prose that contains
        // " = " would be taken for one as well.
        const bool setting = line.rfind("# ", 0) == 0 && line.find(" = ") != std::string::npos;
        if (inServer && (line == "# [[server]]" || setting))
            servers += line.substr(2) + "\n";
        else if (setting)
            line = line.substr(2);
        keys += line + "\n";
    }
    const SettingsResult uncommented = ParseSettings(keys);
    ASSERT_TRUE(uncommented.settings) << SjisToUtf8(uncommented.problem.text) << "\n" << keys;
    ExpectDefaultsBut(*uncommented.settings, "kept");
    // A key missing from the starter text would still show its default above, so its presence is
    // checked separately. The line break before and " = " after pin the whole key, so that
    // "english" is not satisfied by english_multipart.
    for (const char* key : {"normalize", "dry_run", "keep_copies", "keep_days", "pipelining", "header_cache",
                            "require_tls", "no_subject", "english", "english_outside_jp", "english_multipart",
                            "start_checking", "tray", "notify"}) {
        EXPECT_NE(keys.find(std::string("\n") + key + " = "), std::string::npos) << key;
    }

    for (const char* key : {"ca_file", "fingerprint"}) {
        const std::size_t at = servers.find(std::string("\n") + key + " = ");
        ASSERT_NE(at, std::string::npos) << key;
        // at is the line break before the key. Erasing starts one further on, and the distance
        // from at to the next line break is the length of the line including its own end, so
        // exactly one line goes.
        servers.erase(at + 1, servers.find('\n', at + 1) - at);
    }
    const SettingsResult example = ParseSettings(servers);
    ASSERT_TRUE(example.settings) << SjisToUtf8(example.problem.text) << "\n" << servers;
    // Stops the test here if the count is wrong, as servers[0] is read next.
    ASSERT_EQ(example.settings->servers.size(), 1u);
    EXPECT_EQ(example.settings->servers[0].host, "pop.example.jp");
    EXPECT_EQ(example.settings->servers[0].port, 110);
    EXPECT_EQ(example.settings->servers[0].tls, TlsSetting::StartTls);
}

// Nothing already in the place is written over or through, not even a link
// to nowhere.
TEST_F(UserFolderMaking, TheStarterFilesNeverReplaceWhatIsThere)
{
    const std::string target = base_ + "/elsewhere";
    struct Case {
        const char* name;
        bool link;
    } cases[] = {{"a file of the user's", false}, {"a link to nowhere", true}};
    // Each of the three names is blocked in turn, once by a file and once by a link, which makes
    // six rounds.
    for (const char* name : {"sarakiyo.toml", "subject_list.txt", "from_list.txt"}) {
        const std::string file = base_ + "/" + name;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + ", " + c.name);
            // The round before has written the files that were not blocked. Left in place, they
            // would answer EEXIST too and hide which name was meant to fail.
            for (const char* each : {"sarakiyo.toml", "subject_list.txt", "from_list.txt"})
                unlink((base_ + "/" + each).c_str());
            if (c.link) {
                ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0);
            } else {
                std::ofstream(file) << "# mine\n";
            }
            errno = 0;
            const bool settings = WriteStarterSettings(base_);
            // Saved at once, since WriteStarterLists may change errno before it is compared.
            const int settingsError = errno;
            const auto lists = WriteStarterLists(base_);
            // One blocked file must not hold up the others. With the settings blocked, no list
            // reports an error; with a list blocked, the settings are written and the returned
            // pairs hold that list alone, with its errno.
            if (std::string(name) == "sarakiyo.toml") {
                EXPECT_FALSE(settings);
                EXPECT_EQ(settingsError, EEXIST);
                EXPECT_TRUE(lists.empty());
            } else {
                EXPECT_TRUE(settings);
                EXPECT_EQ(lists, (std::vector<std::pair<std::string, int>>{{name, EEXIST}}));
            }
            // Creating a file through a dangling link would make the link's target, so its absence
            // shows that the link was not followed.
            EXPECT_EQ(access(target.c_str(), F_OK), -1);
            if (!c.link) {
                EXPECT_EQ(ReadAll(file), "# mine\n");
            }
        }
    }
    EXPECT_FALSE(WriteStarterSettings(base_ + "/missing"));
    // Both lists are tried and reported, in this order; the first failure does not end the
    // attempt.
    EXPECT_EQ(WriteStarterLists(base_ + "/missing"),
              (std::vector<std::pair<std::string, int>>{{"subject_list.txt", ENOENT}, {"from_list.txt", ENOENT}}));
    EXPECT_EQ(StarterSettingsErrorText("/x", ENOENT, false),
              "sarakiyo: cannot write the settings file '/x/sarakiyo.toml': No such file or directory (going on without it)\n");
    EXPECT_EQ(StarterListErrorText("/x", "from_list.txt", ENOENT, false),
              "sarakiyo: cannot create the list file '/x/from_list.txt': No such file or directory (going on without it)\n");
}

// The folder's path is in the locale's encoding, as the file system gives it.
TEST(UserFolderLine, IsTheFirstMemo1LineInShiftJis)
{
    // Copied into a string because a later setlocale call may overwrite what the returned pointer
    // refers to. The locale belongs to the whole process, so it is put back before the window is
    // started.
    const std::string ctype = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const std::string line = UserFolderLine("/home/taro/.local/share/sarakiyo");
    EXPECT_EQ(line, Sjis("作業フォルダ: /home/taro/.local/share/sarakiyo"));
    // A folder name in UTF-8 is shown in Shift_JIS, never as UTF-8 bytes.
    EXPECT_EQ(UserFolderLine("/home/\xE5\xA4\xAA\xE9\x83\x8E"), Sjis("作業フォルダ: /home/太郎"));
    EXPECT_EQ(UserFolderLine("/home/\x80u"), Sjis("作業フォルダ: /home/?u"));
    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
    EXPECT_EQ(UserFolderLine("/home/\xE5\xA4\xAA"), Sjis("作業フォルダ: /home/???"));
    std::setlocale(LC_CTYPE, ctype.c_str());

    // It stays first after a run, here one stopped by the missing lists of
    // the empty start folder.
    std::string text, folderLine, afterRun;
    // Queued before the event loop exists and run once it turns, when StartApplication has made
    // Form1. The lambda must close the form, or the loop would go on and StartApplication would
    // not return. It writes to locals by reference, which last beyond that call.
    QTimer::singleShot(0, [&] {
        text = Form1->Memo1->Lines.Text();
        folderLine = Form1->FolderLine;
        Form1->CheckAllAccounts(Form1);
        afterRun = Form1->Memo1->Lines[0];
        Form1->Close();
    });
    EXPECT_EQ(StartApplication(line), 0);
    // First, then what the empty start folder lacks.
    EXPECT_EQ(text.rfind(line + "\r\n" + Sjis("pop3_list.txt がありません。") + "\r\n", 0), 0u) << SjisToUtf8(text);
    EXPECT_EQ(folderLine, line);
    EXPECT_EQ(afterRun, line);
    // The form is still there after StartApplication returns, and its pointer is global. It is
    // destroyed so that the next test starts with a form of its own.
    Application->DestroyForm(Form1);
}

// Without the per-user folder there is no folder line: the empty start
// folder's guidance comes first.
TEST(UserFolderLine, NoneWithoutTheUserFolder)
{
    std::string first;
    QTimer::singleShot(0, [&] {
        first = Form1->Memo1->Lines.Count() ? Form1->Memo1->Lines[0] : "";
        Form1->Close();
    });
    EXPECT_EQ(StartApplication(), 0);
    EXPECT_EQ(first, Sjis("pop3_list.txt がありません。"));
    Application->DestroyForm(Form1);
}

}  // namespace
