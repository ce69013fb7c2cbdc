#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

const char kFolderLockFile[] = ".sarakiyo.lock";

FolderLock::~FolderLock()
{
    if (fd_ >= 0)
        close(fd_);  // closing the last descriptor lets the lock go
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), state_(other.state_), error_(other.error_)
{
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        state_ = other.state_;
        error_ = other.error_;
    }
    return *this;
}

FolderLock FolderLock::Take(const std::string& path)
{
    FolderLock lock;
    // No O_TRUNC and nothing written: the file is only a handle for flock.
    // O_NOFOLLOW: a link planted under the name is refused, not followed.
    const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        lock.error_ = errno;
        return lock;
    }
    int result;
    do
        result = flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        lock.error_ = errno;
        lock.state_ = errno == EWOULDBLOCK ? State::Busy : State::Failed;
        close(fd);
        return lock;
    }
    lock.fd_ = fd;
    lock.state_ = State::Taken;
    return lock;
}
