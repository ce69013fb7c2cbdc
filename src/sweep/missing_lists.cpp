/*
 * Builds the Shift_JIS lines that tell the user about list files that are missing, blank,
 * unopenable or open to other users. Each public function looks at the files again when called, so
 * its answer can differ from what an earlier load met. A probe opens a file by its bare name in
 * the working folder, and the errno it returns picks the wording; the text then shows the full
 * path. StoppedRunLines and AccountListLines both word their files through ListFileLine, while
 * StartGuidanceLines writes its own shorter lines. AccountListAccessLine also reads the loaded
 * account table, so it belongs after the account load.
 */
#include "sweep/missing_lists.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "sweep/list_files.h"
#include "platform/locale_text.h"
#include "platform/regular_file.h"
#include "platform/sjis.h"
#include "platform/text.h"

namespace {

// These pieces are joined straight onto a file name or path, hence the leading spaces.
const std::string kNotOpened = Sjis(" を開けないため、チェックしませんでした");
const std::string kAnd = Sjis(" と ");
const std::string kMissing = Sjis(" がありません: ");
const std::string kCannotOpen = Sjis(" を開けません: ");
const std::string kSubjectsHold =
    Sjis("削除するメールの件名の文字列を 1 行に 1 つ書いてください (空のファイルでもかまいません)");
const std::string kSendersHold =
    Sjis("削除するメールの差出人の文字列を 1 行に 1 つ書いてください (空のファイルでもかまいません)");
const std::string kAccountsHold = Sjis(
    "チェックするアカウントごとに 5 行 (表示名、POP3 サーバー、ポート番号、ユーザー ID、パスワード) を"
    "書いてください。書き方は ");
const std::string kReadmeSection = Sjis(" の「リストファイル」にあります");

// 0 when name opens as a regular file, else why not. Never waits on a FIFO.
int OpenError(const char* name)
{
    int error = 0;
    if (std::FILE* f = OpenRegularFile(name, error))
        std::fclose(f);
    return error;
}

// The working folder as Shift_JIS; empty when it cannot be told.
std::string WorkingFolder()
{
    // With a null buffer getcwd allocates the result itself, so free must release it. It returns
    // null on failure, for instance when the folder has been removed.
    const std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
    return cwd ? LocaleToSjis(cwd.get()) : std::string();
}

bool RegularFile(const std::string& path)
{
    // stat follows symbolic links, so a link to a regular file counts as one.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Where the list files are explained: the installed README, else its name.
std::string Readme()
{
    char exe[4096];
    // readlink writes no terminating NUL, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string readme = n > 0 ? InstalledReadme(std::string(exe, static_cast<std::size_t>(n))) : std::string();
    if (readme.empty() && RegularFile(SARAKIYO_FULL_DOCDIR "/README.md"))
        readme = SARAKIYO_FULL_DOCDIR "/README.md";
    // Converted only at the end: the file checks above need the path in the file system's own
    // bytes.
    return readme.empty() ? readme : LocaleToSjis(readme);
}

}  // namespace

// Only ENOENT earns the explanation of what to write in the file. Any other error, such as EACCES,
// means that something is there, so the line gives the reason instead.
std::string ListFileLine(const std::string& folder, const char* name, int error, const std::string& readme)
{
    const std::string path = PathInFolder(folder, name);
    if (error != ENOENT)
        return path + kCannotOpen + RegularFileProblem(error);
    const std::string file = name;
    if (file == kSubjectListFile)
        return path + kMissing + kSubjectsHold;
    if (file == kFromListFile)
        return path + kMissing + kSendersHold;
    // Any name but the two pattern lists gets the account list's text.
    return path + kMissing + kAccountsHold + (readme.empty() ? std::string("README") : readme) + kReadmeSection;
}

// Loaded accounts settle the matter without a look at the file. A file that opens but gave no
// account also yields no line. The README is searched for only on ENOENT, the one case whose text
// names it.
std::vector<std::string> AccountListLines(bool accountsLoaded)
{
    if (accountsLoaded)
        return {};
    const int error = OpenError(kAccountListFile);
    if (error == 0)
        return {};
    return {ListFileLine(WorkingFolder(), kAccountListFile, error, error == ENOENT ? Readme() : std::string())};
}

namespace {

// True when the file holds nothing but blanks and line ends (in its first
// 64 KiB: an account list is far shorter).
bool BlankFile(const char* name)
{
    // An empty file is blank, as the loop then finds nothing to object to. One that cannot be
    // opened is not, so that a permission problem is not taken for a missing account.
    int error = 0;
    std::FILE* f = OpenRegularFile(name, error);
    if (!f)
        return false;
    char buf[65536];
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    for (std::size_t i = 0; i < n; ++i) {
        if (buf[i] != ' ' && buf[i] != '\t' && buf[i] != '\r' && buf[i] != '\n')
            return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> StartGuidanceLines()
{
    const int accountsError = OpenError(kAccountListFile);
    // An account file that exists but fails to open, say with EACCES, leaves noAccounts false:
    // this guidance covers only absent or blank files.
    const bool noAccounts = accountsError == ENOENT || (accountsError == 0 && BlankFile(kAccountListFile));
    std::vector<std::string> missingPatterns;
    for (const char* name : {kSubjectListFile, kFromListFile}) {
        // Blank pattern files are valid, so only their absence counts here.
        if (OpenError(name) == ENOENT)
            missingPatterns.push_back(name);
    }
    if (!noAccounts && missingPatterns.empty())
        return {};
    std::vector<std::string> lines;
    // accountsError is either ENOENT or 0 at this point, which is why two wordings are enough.
    if (noAccounts)
        lines.push_back(std::string(kAccountListFile) +
                        Sjis(accountsError == ENOENT ? " がありません。" : " にアカウントがありません。"));
    for (const std::string& name : missingPatterns)
        lines.push_back(name + Sjis(" がありません (空でかまいません)。"));
    lines.push_back(Sjis("作業フォルダ (ここに置きます):"));
    lines.push_back(WorkingFolder());
    if (noAccounts) {
        lines.push_back(Sjis("pop3_list.txt には 1 アカウントを"));
        lines.push_back(Sjis("5 行で書きます:"));
        for (const char* field : {"  1 行目: 表示名", "  2 行目: POP3 サーバー", "  3 行目: ポート番号 (110 など)",
                                  "  4 行目: ユーザー ID", "  5 行目: パスワード"})
            lines.push_back(Sjis(field));
        const std::string readme = Readme();
        lines.push_back(Sjis("書き方は README の「リストファイル」:"));
        lines.push_back(readme.empty() ? std::string("README.md") : readme);
    }
    lines.push_back(Sjis("書いたら「チェック開始」を押します。"));
    return lines;
}

std::vector<std::string> StoppedRunLines(const char* failed, bool accountsLoaded)
{
    std::string lead;
    std::vector<std::string> details;
    const std::string folder = WorkingFolder();
    for (const char* name : {kSubjectListFile, kFromListFile}) {
        int error = OpenError(name);
        // Without this, a list that opens again by now would be left out, and the lead-in could
        // name no file at all.
        if (error == 0 && std::strcmp(name, failed) == 0)
            error = ENOENT;  // back since the load failed a moment ago; it still stopped this run
        if (error == 0)
            continue;
        // With both lists unopenable the names are joined by kAnd; with one, the name stands
        // alone.
        lead += (lead.empty() ? "" : kAnd) + name;
        details.push_back(ListFileLine(folder, name, error, ""));
    }
    std::vector<std::string> lines{lead + kNotOpened};
    lines.insert(lines.end(), details.begin(), details.end());
    for (std::string& line : AccountListLines(accountsLoaded))
        lines.push_back(std::move(line));
    return lines;
}

// Drops the last two path components. For "/usr/local/bin/x" bin is 14 and prefix is 10, so the
// search starts from "/usr/local". For "/bin/x" the prefix is empty and the path starts at the
// root.
std::string InstalledReadme(const std::string& executable)
{
    const std::size_t bin = executable.rfind('/');
    // A slash at 0 has no folder name before it, and bin - 1 would wrap round to npos.
    if (bin == std::string::npos || bin == 0)
        return "";
    const std::size_t prefix = executable.rfind('/', bin - 1);
    if (prefix == std::string::npos)
        return "";
    const std::string readme = executable.substr(0, prefix) + "/" SARAKIYO_DOCDIR "/README.md";
    return RegularFile(readme) ? readme : std::string();
}

std::string AccountListAccessLine()
{
    static const std::string kOpen = Sjis(" はほかのユーザーも読めます (パスワードが書いてあります)。本人だけが読めるようにするには: chmod 600 ");
    struct stat st;
    // The mask 077 covers all group and other bits: mode 0644 leaves 044 and goes on, 0600 leaves
    // 0 and ends here.
    if (stat(kAccountListFile, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0)
        return {};
    // Accounts whose fields are all "-" or nothing keep their passwords
    // elsewhere (a command, the keyring, OAuth2): then there is nothing to
    // hide. With no account loaded the file may still hold skipped ones.
    bool holdsPassword = AccountCount == 0;
    for (int i = 0; i < AccountCount && !holdsPassword; ++i) {
        // strnlen stops at the field's size, so a password that fills the field without a NUL is
        // not read past its end.
        const std::string_view field(AccountTable[i].Passwd, strnlen(AccountTable[i].Passwd, sizeof AccountTable[i].Passwd));
        holdsPassword = !field.empty() && field != "-";
    }
    if (!holdsPassword)
        return {};
    const std::string path = PathInFolder(WorkingFolder(), kAccountListFile);
    // The path is quoted for the shell so that the command can be pasted even when a folder name
    // holds spaces.
    return path + kOpen + ShellQuoted(path);
}
