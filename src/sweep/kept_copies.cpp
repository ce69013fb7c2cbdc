/*
 * Stores a message as a dated .eml file that appears under its final name only when complete, and
 * removes such files once they are old. A writer goes through Begin, any number of Write calls and
 * Finish: bytes pass through a buffer into a temporary file in the same folder, which is then
 * synced and renamed. The first error is kept in problem_ and makes later writes do nothing and
 * Finish return false. Whatever temporary file is left then goes with the writer's destructor.
 */
#include "sweep/kept_copies.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/locale_text.h"
#include "platform/sjis.h"
#include "platform/text.h"

namespace {

constexpr std::size_t kWriteChunk = 1 << 16;
// Counted in Shift_JIS bytes, before the conversion: 64 half-width katakana become 192 bytes of
// UTF-8, which with stamp, number and suffix still fit the usual 255-byte limit for a file name.
constexpr std::size_t kLongestWho = 64;
constexpr int kMaxSuffix = 1000;
// RemoveOldCopies knows leftovers by this prefix, and its leading dot keeps them from matching
// IsKeptCopyName.
constexpr const char kTempPrefix[] = ".sarakiyo-keep-";
// A young temporary file may belong to a writer still at work, so only those older than a day are
// removed.
constexpr std::time_t kTempGrace = 24 * 60 * 60;

bool Digits(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool SafeByte(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '@' ||
           c == '_' || c == '-';
}

// The label as UTF-8 for a file name: ASCII outside [A-Za-z0-9.@_-] (the
// slash and control bytes among them) and bytes that are no character become
// '_'; Japanese text stays readable.
std::string SafeWho(std::string_view who)
{
    const std::string utf8 = SjisToUtf8(who.substr(0, WholeCharacters(who, kLongestWho)));
    std::string safe;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            safe += SafeByte(utf8[i]) ? utf8[i] : '_';
            ++i;
            continue;
        }
        // The converter writes well-formed UTF-8 of at most three bytes.
        const std::size_t size = lead >= 0xE0 ? 3 : 2;
        const std::string_view ch(utf8.data() + i, std::min(size, utf8.size() - i));
        // C2 80 to C2 9F are the control characters U+0080 to U+009F; EF BF BD below is U+FFFD,
        // the replacement character.
        const bool c1Control = size == 2 && lead == 0xC2 && static_cast<unsigned char>(ch[1]) < 0xA0;
        safe += (c1Control || ch == "\xEF\xBF\xBD") ? std::string(1, '_') : std::string(ch);
        i += size;
    }
    return safe;
}

// A new name only: renameat2 refuses an existing target; where the file
// system lacks it, link does the same.
int RenameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // These two mean that the flag or the call isn't supported. Any other error, EEXIST among
    // them, goes back to Finish, which then tries the next name.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

// For the label "a/b" and message 12 the name ends in "_a_b_12.eml". The stamp is local time to
// the second, so names can repeat; Finish settles that with a suffix. IsKeptCopyName must accept
// whatever is built here, or old copies would stay for good.
std::string KeptCopyName(std::time_t when, const std::string& who, int number)
{
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string safe = SafeWho(who);
    if (safe.empty())
        safe = "account";
    return std::string(stamp) + "_" + safe + "_" + std::to_string(number) + ".eml";
}

// Decides what RemoveOldCopies may delete, so it checks the whole pattern and leaves other files
// in the folder alone.
bool IsKeptCopyName(std::string_view name)
{
    // 8 digits, '-', 6 digits, '_', who, '_', number, optional "-k", ".eml"
    if (name.size() < 16 + 1 + 1 + 1 + 4 || name.substr(name.size() - 4) != ".eml")
        return false;
    if (!Digits(name.substr(0, 8)) || name[8] != '-' || !Digits(name.substr(9, 6)) || name[15] != '_')
        return false;
    std::string_view rest = name.substr(16, name.size() - 20);
    // The last underscore is taken because the label may hold some: "a_b_12-2" splits into "a_b"
    // and "12-2", whose two numbers are then checked apart.
    const std::size_t underscore = rest.rfind('_');
    if (underscore == std::string_view::npos || underscore == 0)
        return false;
    std::string_view tail = rest.substr(underscore + 1);
    if (const std::size_t dash = tail.find('-'); dash != std::string_view::npos) {
        if (!Digits(tail.substr(dash + 1)))
            return false;
        tail = tail.substr(0, dash);
    }
    return Digits(tail);
}

std::string PrepareKeptCopyFolder(const std::string& folder)
{
    // Makes only the last level of the path, open to the owner alone. EEXIST may also mean a plain
    // file of that name, hence the check with stat.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return SystemErrorText(errno);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return SystemErrorText(errno);
    if (!S_ISDIR(st.st_mode))
        return SystemErrorText(ENOTDIR);
    return {};
}

int RemoveOldCopies(const std::string& folder, int keepDays, std::time_t now)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    // Widened before multiplying, so a large keepDays doesn't overflow int; 30 days are 2592000
    // seconds.
    const std::time_t copyLimit = now - static_cast<std::time_t>(keepDays) * 24 * 60 * 60;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        const bool copy = IsKeptCopyName(name);
        const bool temp = name.rfind(kTempPrefix, 0) == 0;
        if (!copy && !temp)
            continue;
        struct stat st {};
        // Symbolic links aren't followed and, like directories, are left in place.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Age goes by the file's modification time, not by the stamp in its name; one exactly at
        // the limit stays.
        if (st.st_mtime >= (copy ? copyLimit : now - kTempGrace))
            continue;
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

KeptCopyWriter::~KeptCopyWriter()
{
    if (fd_ >= 0)
        ::close(fd_);
    // temp_ is empty after a successful Finish, so only an unfinished file is removed.
    if (!temp_.empty())
        ::unlink(temp_.c_str());
}

void KeptCopyWriter::Fail(int error)
{
    // The first error is the cause; later ones would only hide it.
    if (problem_.empty())
        problem_ = SystemErrorText(error);
}

bool KeptCopyWriter::Begin()
{
    std::string path = folder_ + "/" + kTempPrefix + "XXXXXX";
    // mkostemp writes the chosen name over the X's, so temp_ takes the path only afterwards; on
    // failure it stays empty and the destructor has nothing to remove.
    fd_ = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd_ < 0) {
        Fail(errno);
        return false;
    }
    temp_ = path;
    buffer_.reserve(kWriteChunk);
    return true;
}

bool KeptCopyWriter::Flush()
{
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write may take only part of the buffer, and the loop goes on from there. A result of 0
        // counts as an I/O error, or the loop might never end.
        if (n <= 0) {
            Fail(n < 0 ? errno : EIO);
            buffer_.clear();
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
    return true;
}

void KeptCopyWriter::Write(std::string_view data)
{
    // Counts bytes even after a failure, so size_ is the length offered, not the length on disk.
    size_ += data.size();
    if (fd_ < 0 || !problem_.empty())
        return;
    buffer_.append(data);
    if (buffer_.size() >= kWriteChunk)
        Flush();
}

bool KeptCopyWriter::Finish(const std::string& name)
{
    if (fd_ < 0 || !problem_.empty())
        return false;
    if (!Flush())
        return false;
    // Synced before the rename, so that a crash can't leave the final name on a file whose bytes
    // never reached the disk.
    if (::fsync(fd_) != 0) {
        Fail(errno);
        return false;
    }
    const int closed = ::close(fd_);
    // Forgotten even if close failed: Linux has released the descriptor by then, and closing it
    // again could hit another file's.
    fd_ = -1;
    if (closed != 0) {
        Fail(errno);
        return false;
    }
    // name must end in ".eml", as KeptCopyName builds it.
    const std::string stem = name.substr(0, name.size() - 4);  // without ".eml"
    for (int k = 1; k <= kMaxSuffix; ++k) {
        // Tries "x.eml", then "x-2.eml" and so on up to "x-1000.eml".
        const std::string target = folder_ + "/" + (k == 1 ? name : stem + "-" + std::to_string(k) + ".eml");
        const int error = RenameNoReplace(temp_, target);
        if (error == EEXIST)
            continue;
        if (error != 0) {
            Fail(error);
            return false;
        }
        // From here on the destructor must not unlink anything: the file now bears its final name.
        temp_.clear();
        final_ = target;
        // The new name itself must survive a crash, not only the bytes.
        if (const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return true;
    }
    Fail(EEXIST);
    return false;
}
