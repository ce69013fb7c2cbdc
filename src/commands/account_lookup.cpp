/*
 * Finds an account in a folder's list file and words the outcome for the terminal. LookForAccount
 * leaves the loaded list in the global AccountTable, where a caller can go on reading it, until
 * the next load. Folders are compared and shown by real path.
 */
#include "commands/account_lookup.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "commands/user_folder.h"
#include "platform/regular_file.h"
#include "platform/text.h"
#include "settings/settings.h"

namespace {

std::string RealPath(const std::string& folder)
{
    // With a null buffer realpath allocates the result, hence the free below. It fails for a
    // folder that does not exist, and OtherUserFolder uses the empty result as its test for that.
    char* real = realpath(folder.empty() ? "." : folder.c_str(), nullptr);
    if (!real)
        return "";
    std::string path = real;
    std::free(real);
    return path;
}

}  // namespace

std::string ShownFolder(const std::string& folder)
{
    const std::string real = RealPath(folder);
    return !real.empty() ? real : folder.empty() ? "." : folder;
}

ListEncodingChoice FolderListEncoding(const std::string& folder)
{
    const SettingsResult settings = ReadSettingsFile(PathInFolder(folder, kSettingsFile));
    return settings.settings ? settings.settings->lists.encoding : std::nullopt;
}

ListLookup LookForAccount(const std::string& folder, ListEncodingChoice encoding, const AccountMatch& matches)
{
    ListLookup look;
    look.path = PathInFolder(ShownFolder(folder), kAccountListFile);
    const std::string list = PathInFolder(folder, kAccountListFile);
    if (!LoadAccountList(list.c_str(), encoding).opened) {
        if (std::FILE* f = OpenRegularFile(list, look.error))
            std::fclose(f);  // there after all: read between the two looks
        // The error must not stay 0 here, since 0 tells the caller that the list was read.
        if (look.error == 0)
            look.error = ENOENT;
        return look;
    }
    for (int k = 0; k < AccountCount && !look.found; ++k)
        look.found = matches(AccountTable[k]);
    return look;
}

std::string OtherUserFolder(const std::string& folder)
{
    const std::string user = RealPath(UserFolderPath(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")));
    // Comparing real paths makes a symbolic link to the same folder count as the same.
    return !user.empty() && user != RealPath(folder) ? user : "";
}

std::string OpenProblem(int error, bool japanese)
{
    if (error == EINVAL || error == EISDIR)
        return japanese ? "通常のファイルではありません" : "not a regular file";
    return std::strerror(error);
}

std::string ShellWord(const std::string& s)
{
    for (const char c : s) {
        // strchr also finds the terminating NUL of its string, so a '\0' in s passes as plain and
        // needs its own test below.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::strchr("@%+-./:=_", c);
        if (!plain || c == '\0')
            return ShellQuoted(s);
    }
    return s;
}
