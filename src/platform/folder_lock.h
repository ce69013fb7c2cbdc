#pragma once
// One run per working folder: an advisory flock(2) on a lock file in the
// folder, held by the window for the life of the process and by --check for
// the check. The file stays behind and holds nothing; only the lock counts.
#include <string>

// The lock file's name inside the working folder.
extern const char kFolderLockFile[];

class FolderLock {
public:
    enum class State { Taken, Busy, Failed };

    FolderLock() = default;
    ~FolderLock();
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the lock on path (created 0600 when missing) without waiting.
    // Busy: another open file description holds it, in this process or
    // another. Failed: the file cannot be opened or locked; Error() says why.
    static FolderLock Take(const std::string& path);

    State Result() const { return state_; }
    bool Held() const { return state_ == State::Taken; }
    int Error() const { return error_; }

private:
    int fd_ = -1;
    State state_ = State::Failed;
    int error_ = 0;
};
