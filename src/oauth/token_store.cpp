/*
 * Keeps refresh tokens in a text file with one line per key. Find and Store both load the whole
 * file through ReadLines and match lines by the key's text from KeyText. Store then builds the
 * complete new content and hands it to WriteAtomically, which replaces the file by a rename. Each
 * line is the key text, a blank and the percent-encoded secret, so blanks and line ends inside a
 * value cannot break the format.
 */
#include "oauth/token_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "oauth/oauth.h"
#include "platform/ascii.h"

namespace oauth {

namespace {

constexpr std::size_t kMaxFile = 1 << 20;
const char kFileName[] = "oauth2_tokens";
// The leading '#' makes ReadLines skip it. No key can start that way, since a '#' in a host is
// written as %23.
const char kFirstLine[] = "# sarakiyo: OAuth2 refresh tokens, one per line: host port user token (percent-encoded)";

std::string Reason(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

// The file's lines; false with detail when it exists but cannot be used.
bool ReadLines(const std::string& path, std::vector<std::string>& lines, std::string* detail)
{
    // O_NOFOLLOW fails the open if the last part of the path is a symbolic link. O_NONBLOCK keeps
    // it from hanging on a named pipe, which the check for a regular file then refuses.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // No file yet is no error: Find reports Missing, and the first Store starts from an empty
        // list.
        if (errno == ENOENT)
            return true;
        *detail = Reason("cannot open the token file", errno);
        return false;
    }
    struct stat st {};
    std::string text;
    // Asked of the open descriptor, not the path, so the answers concern the very file being read.
    // The mode test after it refuses any right for group or others: 0640 & 077 is 040, 0600 & 077
    // is 0.
    bool good = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kMaxFile;
    if (!good)
        *detail = "the token file is not a regular file of at most 1 MiB";
    else if (st.st_mode & 077) {
        good = false;
        *detail = "others may read the token file (chmod 600 it)";
    }
    char buffer[65536];
    while (good) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            good = false;
            *detail = Reason("cannot read the token file", errno);
        }
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Checked again because the file may have grown since fstat.
        if (text.size() > kMaxFile) {
            good = false;
            *detail = "the token file is larger than 1 MiB";
        }
    }
    ::close(fd);
    std::istringstream in(text);
    for (std::string line; good && std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return good;
}

// Folders up to path's, made for the user alone where missing.
bool MakeParents(const std::string& path, std::string* detail)
{
    // Starts at 1 to pass over the root's slash. "/home/ann/x/f" tries "/home", "/home/ann" and
    // "/home/ann/x"; the last part is the file and is not made.
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string folder = path.substr(0, at);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            *detail = Reason("cannot make the folder for the token file", errno);
            return false;
        }
    }
    return true;
}

// Writes the text to a new file and renames it over path, so a reader finds the old content or the
// new, never a half. On failure the old file stays and the temporary one is removed.
bool WriteAtomically(const std::string& path, const std::string& text, std::string* detail)
{
    if (!MakeParents(path, detail))
        return false;
    // Without a slash, rfind gives npos and npos + 1 is 0, so the temporary file goes into the
    // current folder. It has to share the target's folder because rename does not work across file
    // systems.
    const std::size_t slash = path.rfind('/');
    std::string temporary = path.substr(0, slash + 1) + "." + kFileName + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        *detail = Reason("cannot write the token file", errno);
        return false;
    }
    bool good = ::fchmod(fd, 0600) == 0;
    // write may take only part of the text; done marks where the next round goes on.
    for (std::size_t done = 0; good && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        good = n > 0;
        if (good)
            done += static_cast<std::size_t>(n);
    }
    // On disk before the rename, or a crash could leave the new name on a file without its
    // content.
    good = good && ::fsync(fd) == 0;
    // Kept because close may change errno.
    const int error = errno;
    // close stands on the left so that it runs even after a failure.
    good = ::close(fd) == 0 && good;
    if (good && ::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    *detail = Reason("cannot write the token file", good ? errno : error);
    ::unlink(temporary.c_str());
    return false;
}

}  // namespace

SecretLookup FileSecretStore::Find(const SecretKey& key)
{
    SecretLookup found;
    std::vector<std::string> lines;
    if (!ReadLines(path_, lines, &found.detail)) {
        found.state = SecretLookup::State::Failed;
        return found;
    }
    // The closing blank ends the user's part, so "ann" does not match the line of "anna".
    const std::string prefix = KeyText(key) + " ";
    for (const std::string& line : lines) {
        if (line.compare(0, prefix.size(), prefix) != 0)
            continue;
        found.state = SecretLookup::State::Found;
        // PercentDecode reads '+' as a blank, but PercentEncode writes a '+' as %2B, so the secret
        // comes back unchanged.
        found.secret = PercentDecode(std::string_view(line).substr(prefix.size()));
        return found;
    }
    return found;
}

bool FileSecretStore::Store(const SecretKey& key, const std::string&, const std::string& secret, std::string* detail)
{
    std::string why;
    std::vector<std::string> lines;
    // If the file cannot be read, nothing is written; going on would replace it and lose the other
    // keys' tokens.
    if (!ReadLines(path_, lines, &why)) {
        if (detail)
            *detail = why;
        return false;
    }
    const std::string prefix = KeyText(key) + " ";
    std::string text = std::string(kFirstLine) + "\n";
    // Lines of other keys are copied as they stand, and those of this key are dropped, duplicates
    // included, before the new one goes to the end.
    for (const std::string& line : lines)
        if (line.compare(0, prefix.size(), prefix) != 0)
            text += line + "\n";
    text += prefix + PercentEncode(secret) + "\n";
    if (WriteAtomically(path_, text, &why))
        return true;
    if (detail)
        *detail = why;
    return false;
}

std::string KeyText(const SecretKey& key)
{
    return PercentEncode(ascii::LowerCase(key.host)) + " " + std::to_string(key.port) + " " + PercentEncode(key.user);
}

std::string TokenFilePath(const char* xdgDataHome, const char* home)
{
    if (xdgDataHome && xdgDataHome[0] == '/')
        return std::string(xdgDataHome) + "/sarakiyo/" + kFileName;
    if (home && home[0] == '/')
        return std::string(home) + "/.local/share/sarakiyo/" + kFileName;
    return {};
}

}  // namespace oauth
