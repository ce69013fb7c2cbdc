/*
 * Builds the messages, in Japanese or English, for a start that finds its folder in use, cannot
 * lock it, or cannot have a window brought to the front. The functions only put together a string
 * ending in a newline and print nothing, so stream and exit status are the caller's choice. Where
 * the cause is an errno value, strerror supplies the words.
 */
#include "commands/one_run_texts.h"

#include <cstring>

#include "platform/folder_lock.h"
#include "platform/regular_file.h"

std::string FolderInUseText(const std::string& folder, FolderInUse why, bool japanese)
{
    switch (why) {
    case FolderInUse::Check:
        if (japanese)
            return "sarakiyo: フォルダ '" + folder +
                   "' はほかの sarakiyo (ウインドウかチェック) が使っています。何もせずに終わります\n";
        return "sarakiyo: the folder '" + folder + "' is in use by another sarakiyo (a window or a check); nothing done\n";
    case FolderInUse::ByCheck:
        if (japanese)
            return "sarakiyo: フォルダ '" + folder +
                   "' は sarakiyo --check がチェックに使っています。終わってからもう一度起動してください\n";
        return "sarakiyo: the folder '" + folder +
               "' is in use by a check (sarakiyo --check); start again when it has ended\n";
    // Leaves the switch for the text below, so the function returns a string on every path. A
    // value added to FolderInUse without a case would get this text too.
    case FolderInUse::SilentWindow:
        break;
    }
    if (japanese)
        return "sarakiyo: フォルダ '" + folder + "' を使っているウインドウが応答しません\n";
    return "sarakiyo: the window already open on the folder '" + folder + "' does not answer\n";
}

std::string FolderLockErrorText(const std::string& folder, int error, bool japanese)
{
    // Names the lock file itself, not just the folder, since that is the path the error is about.
    const std::string path = PathInFolder(folder, kFolderLockFile);
    const std::string reason = std::strerror(error);
    if (japanese)
        return "sarakiyo: ロックファイル '" + path + "' を使えません: " + reason + "\n";
    return "sarakiyo: cannot lock '" + path + "': " + reason + "\n";
}

std::string RaiseServerErrorText(bool japanese)
{
    if (japanese)
        return "sarakiyo: 2 回目の起動からこのウインドウを前に出せません (ウインドウは開きます)\n";
    return "sarakiyo: a second start cannot bring this window to the front (opening it all the same)\n";
}

// second picks the ending: true says the open window cannot be brought forward, false that this
// window opens anyway but a later start cannot raise it.
std::string RaiseFolderProblemText(const PrivateFolder& folder, bool second, bool japanese)
{
    // Holds only the middle of the sentence. In English it follows "to the front " and so starts
    // with a verb; words for a new state must fit there.
    std::string why;
    switch (folder.state) {
    case PrivateFolder::State::OwnedByOther:
        why = japanese ? "ほかのユーザーのものです" : "belongs to another user";
        break;
    case PrivateFolder::State::OpenToOthers:
        why = japanese ? "ほかのユーザーも使える権限です (0700 にしてください)"
                       : "is open to other users (it must be mode 0700)";
        break;
    case PrivateFolder::State::NotAFolder:
        why = japanese ? "フォルダではありません" : "is not a folder";
        break;
    case PrivateFolder::State::Failed:
    case PrivateFolder::State::Ready:
        // The one branch that reads folder.error. The std::string is needed because two char
        // pointers cannot be added.
        why = (japanese ? "を使えません: " : "cannot be used: ") + std::string(std::strerror(folder.error));
        break;
    }
    if (japanese)
        return "sarakiyo: ウインドウを前に出すためのフォルダ '" + folder.path + "' は" + why +
               (second ? "。使っているウインドウを前に出せません\n" : " (2 回目の起動から前に出せません。ウインドウは開きます)\n");
    return "sarakiyo: the folder '" + folder.path + "' for bringing windows to the front " + why +
           (second ? "; cannot bring the open window to the front\n"
                   : " (a second start cannot bring this window to the front; opening it all the same)\n");
}

// Both paths are quoted, and the two languages name them in opposite order: Japanese the folder
// first, English the socket.
std::string RaiseSocketHeldText(const std::string& socket, const std::string& folder, bool japanese)
{
    if (japanese)
        return "sarakiyo: フォルダ '" + folder + "' のウインドウを前に出すためのソケット '" + socket +
               "' はほかのユーザーのものなので使いません\n";
    return "sarakiyo: the socket '" + socket + "' for bringing the window on the folder '" + folder +
           "' to the front belongs to another user; not used\n";
}

