/*
 * Creates or vets a per-user directory. The mkdir attempt comes first and the checks then run on
 * whatever holds the name, so a folder just made and one that already existed pass the same tests.
 */
#include "platform/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

PrivateFolder MakePrivateFolder(const std::string& path)
{
    PrivateFolder folder;
    folder.path = path;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        folder.error = errno;
        return folder;
    }
    // lstat: a link there, even to a folder of ours, is someone else's doing.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        folder.error = errno;
        return folder;
    }
    // The first failing test names the state, so a link gives NotAFolder whoever owns it.
    if (!S_ISDIR(st.st_mode))
        folder.state = PrivateFolder::State::NotAFolder;
    else if (st.st_uid != ::geteuid())
        folder.state = PrivateFolder::State::OwnedByOther;
    else if ((st.st_mode & 077) != 0)
        folder.state = PrivateFolder::State::OpenToOthers;
    else
        folder.state = PrivateFolder::State::Ready;
    return folder;
}

std::string TemporaryFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp && tmp[0] == '/' ? std::string(tmp) : std::string("/tmp");
}
