/*
 * Picks the folder a run works in, readies the per-user one on first use, enters it and takes its
 * lock. EnterWorkingFolder drives the rest: FolderOf turns the command into a path, MakeUserFolder
 * creates or tightens the folder and fills a UserFolderAccess, and the text functions turn that
 * record into lines to show. Failures travel as errno, which has to be read straight after a false
 * return. Trouble with starter files is only reported, while a folder that cannot be made, entered
 * or locked sets WorkingFolder's error.
 */
#include "commands/user_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "commands/command_line.h"
#include "commands/one_run_texts.h"
#include "platform/locale_text.h"
#include "platform/sjis.h"
#include "platform/text.h"
#include "platform/textfile.h"
#include "settings/settings.h"
#include "sweep/account_oauth.h"

namespace {

const std::string kUserFolderLine = Sjis("作業フォルダ: ");
const std::string kTightenedNote = Sjis(" (ほかのユーザーも読めたので、本人だけが読める 0700 にしました)");
const std::string kOpenNote = Sjis(" (ほかのユーザーも読めます。アカウントリストのパスワードに注意してください)");
constexpr mode_t kPrivate = 0700;

// Null, which getenv gives for an unset variable, and an empty string both count as not absolute.
bool Absolute(const char* path)
{
    return path && path[0] == '/';
}

}  // namespace

std::string UserFolderPath(const char* xdgDataHome, const char* home)
{
    // A value of just "/" is passed over and home decides instead; "/data" gives "/data/sarakiyo".
    if (Absolute(xdgDataHome) && xdgDataHome[1] != '\0')
        return std::string(xdgDataHome) + "/sarakiyo";
    // The slash is added only when home is more than "/": "/home/a" gives
    // "/home/a/.local/share/sarakiyo", "/" gives "/.local/share/sarakiyo".
    if (Absolute(home))
        return std::string(home) + (home[1] ? "/" : "") + ".local/share/sarakiyo";
    return "";
}

bool MakeUserFolder(const std::string& path, UserFolderAccess* access)
{
    bool made = false;
    // One level per pass, parents first, since mkdir creates only the last component. The search
    // starts at 1 to skip the leading slash: "/a/b" yields "/a", then slash is npos, substr
    // returns the whole "/a/b" and the loop ends.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        // Overwritten on each pass, so after the loop it tells whether the last component, the
        // folder itself, is new; new parents do not count.
        made = mkdir(part.c_str(), 0700) == 0;
        if (!made && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    // EEXIST above also lets a plain file at path through. stat succeeds on it and so leaves no
    // errno of its own, hence the one set here.
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    // A folder made by an older version, or by hand, may be open to others.
    UserFolderAccess found;
    found.made = made;
    // Taken before the chmod below, so that the messages can name the old mode; the mask drops the
    // file type bits.
    found.mode = st.st_mode & 07777;
    // One group or other bit is enough: 0755 & 077 is 055, 0700 & 077 is 0. The state starts as
    // OpenToOthers and becomes Tightened only once chmod succeeds. For a folder of another user
    // error stays 0, which UserFolderAccessText reads as "not yours".
    if (st.st_mode & 077) {
        found.state = UserFolderAccess::State::OpenToOthers;
        if (st.st_uid == geteuid()) {
            if (chmod(path.c_str(), kPrivate) == 0)
                found.state = UserFolderAccess::State::Tightened;
            else
                found.error = errno;
        }
    }
    // Only a folder made just now: a user who removed a file meant it.
    if (made && !WriteStarterSettings(path))
        found.starterError = errno;
    // Like a failed settings file, failures here are only recorded; the folder exists, so the
    // result is still true.
    if (made)
        found.listErrors = WriteStarterLists(path);
    if (access)
        *access = found;
    return true;
}

// Lines without a leading "#" take effect as soon as the file is read: all_charsets, brands,
// keep_copies, encoding and english_attachment. The [[server]] header of the example is commented
// out too, so its keys need that line uncommented along with them.
const char kStarterSettings[] =
    "# Sarakiyo の設定ファイルです (UTF-8)。行頭の \"#\" を外した設定が効きます。\n"
    "# \"#\" の付いた値は、書かないときに使う値です。\n"
    "\n"
    "[screening]\n"
    "# UTF-8 などの件名と差出人も読み、日本語の文字がない件名だけを英文とみなします\n"
    "all_charsets = true\n"
    "# 全角と半角、英字の大文字と小文字、空白の違いをそろえてから文字列を比べます\n"
    "# normalize = false\n"
    "# ブランド (Amazon、三井住友カードなど) を名乗るのに、そのブランドのドメインから来ていないメールを削除します\n"
    "brands = true\n"
    "\n"
    "[sweep]\n"
    "# 削除せず、削除するはずのメールを表示するだけにします\n"
    "# dry_run = false\n"
    "# 削除の前にメールを保存するフォルダです (書かなければ保存しません)。間違って削除したメールもここから開けます\n"
    "keep_copies = \"kept\"\n"
    "# 保存したメールをこの日数が過ぎたら消します\n"
    "# keep_days = 30\n"
    "# PIPELINING のあるサーバーには、TOP と DELE を返事を待たずに送ります\n"
    "# pipelining = false\n"
    "# 読んだヘッダーを覚えておき、次からは新しいメールのヘッダーだけを読みます\n"
    "# header_cache = false\n"
    "# TLS を使わないアカウントにはログインしません\n"
    "# require_tls = false\n"
    "\n"
    "[lists]\n"
    "# リストファイルの文字コードです (\"auto\" は UTF-8 と Shift_JIS を行ごとに見分けます)\n"
    "encoding = \"auto\"\n"
    "\n"
    "[rules]\n"
    "# 規則のオンとオフです: sarakiyo --check はこれに従い、ウインドウのチェックボックスもこれで始まります\n"
    "# 件名のないメールを削除します\n"
    "# no_subject = true\n"
    "# 件名が英文のメールを削除します\n"
    "# english = false\n"
    "# 英文のメールは、差出人に .jp を含まないときだけ削除します (english が true のとき)\n"
    "# english_outside_jp = true\n"
    "# 英文のメールは、添付ファイル付 (multipart) のときだけ削除します (english が true のとき)\n"
    "# english_multipart = true\n"
    "# 添付ファイル付とみなす形です: \"mixed\" は multipart/mixed だけ、\"multipart\" は HTML メールなども含むすべての multipart です\n"
    "english_attachment = \"mixed\"\n"
    "\n"
    "[window]\n"
    "# ウインドウを開いたらすぐにチェックを始めます (「チェック開始」を押したのと同じです)\n"
    "# start_checking = false\n"
    "# チェック間隔 (分) の最初の値です: 1 から 10、15、30、60、120、180 のどれかです\n"
    "# interval_minutes = 10\n"
    "# 通知領域 (トレイ) にアイコンを置き、ウインドウを閉じてもチェックを続けます\n"
    "# tray = false\n"
    "# 削除したとき、チェックできなかったメールボックスがあったときにデスクトップに通知します\n"
    "# notify = false\n"
    "\n"
    "# サーバーごとの TLS とパスワードの設定の例です (使うときは行頭の \"#\" を外します)\n"
    "# [[server]]\n"
    "# host = \"pop.example.jp\"     # アカウントのホスト名\n"
    "# port = 110                  # 書いたときは、ポートが同じアカウントだけに使います\n"
    "# tls = \"starttls\"            # \"off\"、\"pop3s\"、\"starttls\" のどれかです\n"
    "# ca_file = \"my-ca.pem\"       # 信頼する CA またはサーバーの証明書 (PEM) です\n"
    "# fingerprint = \"sha256:3F:A9:...\"   # この SHA-256 の証明書だけを受け入れます\n"
    "# password_command = \"pass show mail/isp\"   # 出力の 1 行目がパスワード (キーリングからは password = \"keyring\")\n"
    "# authserv_id = \"mx.example.jp\"   # このサーバーの Authentication-Results の名前 (ブランドの規則が信じる結果)\n";

namespace {

// Writes text as a new file at path, readable by the user alone. False with
// errno set when it cannot; nothing is left of a file cut short.
bool WriteNewFile(const std::string& path, std::string_view text)
{
    // O_EXCL also refuses a link in the way, whatever it points at.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The error is held in a variable because close and unlink may overwrite errno before the
    // caller reads it.
    if (const int error = WriteAllBytes(fd, text)) {
        close(fd);
        unlink(path.c_str());  // a cut-off file would stop every check
        errno = error;
        return false;
    }
    // Some file systems report a failed write only at close, so the file is given up here as well.
    if (close(fd) != 0) {
        const int error = errno;
        unlink(path.c_str());
        errno = error;
        return false;
    }
    return true;
}

}  // namespace

bool WriteStarterSettings(const std::string& folder)
{
    return WriteNewFile(folder + "/" + kSettingsFile, kStarterSettings);
}

std::vector<std::pair<std::string, int>> WriteStarterLists(const std::string& folder)
{
    std::vector<std::pair<std::string, int>> failed;
    // A failure does not end the loop, so the second file still gets its try. A file already there
    // is left alone and listed with EEXIST.
    for (const char* name : {"subject_list.txt", "from_list.txt"}) {
        if (!WriteNewFile(folder + "/" + name, ""))
            failed.emplace_back(name, errno);
    }
    return failed;
}

std::string StarterListErrorText(const std::string& folder, const std::string& file, int error, bool japanese)
{
    const std::string path = folder + "/" + file;
    const std::string reason = std::strerror(error);
    if (japanese)
        return "sarakiyo: リストファイル '" + path + "' を作れません: " + reason + " (なしで続けます)\n";
    return "sarakiyo: cannot create the list file '" + path + "': " + reason + " (going on without it)\n";
}

std::string StarterSettingsErrorText(const std::string& folder, int error, bool japanese)
{
    const std::string path = folder + "/" + kSettingsFile;
    const std::string reason = std::strerror(error);
    if (japanese)
        return "sarakiyo: 設定ファイル '" + path + "' を作れません: " + reason + " (なしで続けます)\n";
    return "sarakiyo: cannot write the settings file '" + path + "': " + reason + " (going on without it)\n";
}

std::string UserFolderAccessText(const std::string& path, const UserFolderAccess& access, bool japanese)
{
    char mode[8];
    // MakeUserFolder masks the mode to 07777, so four octal digits and the final null fit the
    // buffer; 0755 prints as "0755".
    std::snprintf(mode, sizeof mode, "%04o", access.mode);
    switch (access.state) {
    case UserFolderAccess::State::Private:
        return "";
    case UserFolderAccess::State::Tightened:
        if (japanese)
            return "sarakiyo: フォルダ '" + path + "' はほかのユーザーも読める " + mode +
                   " だったので、本人だけが読める 0700 にしました\n";
        return "sarakiyo: the folder '" + path + "' was open to others (" + mode +
               "); it is now 0700, for you alone\n";
    case UserFolderAccess::State::OpenToOthers:
        break;
    }
    // A nonzero error is chmod's reason on the user's own folder; 0 means chmod was not tried, as
    // the folder has another owner.
    const std::string why = access.error ? std::strerror(access.error)
                                         : (japanese ? "あなたのフォルダではありません" : "it is not yours");
    if (japanese)
        return "sarakiyo: フォルダ '" + path + "' はほかのユーザーも読める " + mode + " のままです (" + why +
               ")。アカウントリストのパスワードも読まれます\n";
    return "sarakiyo: the folder '" + path + "' stays open to others (" + mode + "; " + why +
           "): they can read the passwords in its account list\n";
}

std::string UserFolderLine(const std::string& path, const UserFolderAccess& access)
{
    // The path is converted because the constants around it are Shift_JIS already, and one line
    // must not mix encodings.
    const std::string line = kUserFolderLine + LocaleToSjis(path);
    switch (access.state) {
    case UserFolderAccess::State::Private:
        break;
    case UserFolderAccess::State::Tightened:
        return line + kTightenedNote;
    case UserFolderAccess::State::OpenToOthers:
        return line + kOpenNote;
    }
    return line;
}

std::string FolderErrorText(const std::string& folder, int error, bool japanese)
{
    const std::string reason = std::strerror(error);
    if (japanese)
        return "sarakiyo: フォルダ '" + folder + "' を開けません: " + reason + "\n";
    return "sarakiyo: cannot open the folder '" + folder + "': " + reason + "\n";
}


ChosenFolder FolderOf(const CommandLine& command, bool japanese)
{
    // The given folder is passed on unchecked; a wrong one shows up when EnterWorkingFolder
    // changes to it.
    if (!command.userFolder)
        return {command.folder, ""};
    const std::string path = UserFolderPath(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    // No system call failed here, so ENOENT serves as the reason, and the variable is named where
    // a path would stand.
    if (path.empty())
        return {"", FolderErrorText("$XDG_DATA_HOME/sarakiyo", ENOENT, japanese)};
    return {path, ""};
}

WorkingFolder EnterWorkingFolder(const CommandLine& command, bool japanese)
{
    WorkingFolder entered;
    const ChosenFolder chosen = FolderOf(command, japanese);
    entered.error = chosen.error;
    if (!entered.error.empty())
        return entered;
    const std::string& folder = chosen.path;
    if (command.userFolder) {
        UserFolderAccess access;
        if (!MakeUserFolder(folder, &access)) {
            entered.error = FolderErrorText(folder, errno, japanese);
            return entered;
        }
        std::fputs(UserFolderAccessText(folder, access, japanese).c_str(), stderr);
        if (access.starterError)
            std::fputs(StarterSettingsErrorText(folder, access.starterError, japanese).c_str(), stderr);
        for (const auto& [file, error] : access.listErrors)
            std::fputs(StarterListErrorText(folder, file, error, japanese).c_str(), stderr);
        entered.firstLine = UserFolderLine(folder, access);
    }
    // An empty folder means staying where we are. This has to come before realpath and the lock
    // below, as both work from the current directory.
    if (!folder.empty() && chdir(folder.c_str()) != 0) {
        entered.error = FolderErrorText(folder, errno, japanese);
        return entered;
    }
    // A command a run suggests names this folder, so that it works pasted anywhere.
    if (command.userFolder) {
        SetFolderArgument("--user-folder");
    } else if (char* here = realpath(".", nullptr)) {
        // Resolved after the chdir, so even a relative argument becomes an absolute path. realpath
        // allocates the result, hence the free; if it fails, no folder argument is set here.
        SetFolderArgument(LocaleToSjis(ShellQuoted(here)));
        std::free(here);
    }
    entered.shown = folder.empty() ? "." : folder;
    // The lock file is opened by its bare name, so it belongs to the folder just entered.
    entered.lock = FolderLock::Take(kFolderLockFile);
    // Only Failed becomes an error here; the caller has to look at entered.lock for other results.
    if (entered.lock.Result() == FolderLock::State::Failed)
        entered.error = FolderLockErrorText(entered.shown, entered.lock.Error(), japanese);
    return entered;
}
