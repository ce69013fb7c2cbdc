/*
 * Opens and reads files without blocking on special ones, and builds the messages and paths that
 * go with them. The kind is tested on the open descriptor, so the file checked is the file read.
 * An errno from OpenRegularFile goes to RegularFileProblem, where EINVAL stands for a wrong kind.
 */
#include "platform/regular_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/locale_text.h"
#include "platform/sjis.h"

std::FILE* OpenRegularFile(const std::string& path, int& errnoOut)
{
    // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        errnoOut = errno;
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        errnoOut = errno;
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        errnoOut = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return nullptr;
    }
    // Reads of a regular file never block; clear the flag all the same.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* f = fdopen(fd, "rb");
    if (!f) {
        errnoOut = errno;
        ::close(fd);
        return nullptr;
    }
    errnoOut = 0;
    return f;
}

bool ReadUpToLimit(std::FILE* f, std::size_t limit, std::string& text)
{
    char chunk[65536];
    // What text already holds counts towards limit. The size is tested before each read, so with
    // an empty text and a limit of 100000, two full chunks leave 131072 bytes and end the loop.
    while (text.size() <= limit) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, f);
        text.append(chunk, n);
        if (n < sizeof chunk)
            break;
    }
    return !std::ferror(f);
}

std::string RegularFileProblem(int error)
{
    static const std::string kNotRegular = Sjis("通常のファイルではありません");
    if (error == EINVAL)
        return kNotRegular;
    return SystemErrorText(error);
}

std::string PathInFolder(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    return folder + (folder.back() == '/' ? "" : "/") + name;
}
