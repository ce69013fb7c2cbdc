/*
 * Reads text files line by line through a byte filter, and appends text with LF widened to CR LF.
 * ReadLine pulls its bytes from Get, which drops CR, enforces the cap and remembers the end, so
 * once ended_ is set nothing more is read until Open resets it. AppendTextFile converts the whole
 * text in memory before WriteAllBytes sends it.
 */
#include "platform/textfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/regular_file.h"

TextFileReader::~TextFileReader()
{
    if (file_)
        std::fclose(file_);
}

bool TextFileReader::Open(const std::string& name)
{
    if (file_)
        std::fclose(file_);
    ended_ = capped_ = false;
    read_ = 0;
    file_ = OpenRegularFile(name, error_);
    return file_ != nullptr;
}

int TextFileReader::Get()
{
    if (ended_ || !file_)
        return EOF;
    int c;
    do {
        // Dropped CRs count towards the cap too. One byte more is read here only to tell a file of
        // exactly maxBytes_ from a longer one.
        if (read_ == maxBytes_) {
            capped_ = std::getc(file_) != EOF;
            c = EOF;
            break;
        }
        c = std::getc(file_);
        if (c != EOF)
            ++read_;
    } while (c == '\r');
    if (c == EOF && std::ferror(file_))
        error_ = errno ? errno : EIO;
    if (c == EOF || c == 0x1A) {
        ended_ = true;
        return EOF;
    }
    return c;
}

bool TextFileReader::ReadLine(std::string& line, std::size_t bufferSize)
{
    line.clear();
    if (bufferSize < 2)
        return false;
    const std::size_t keep = bufferSize - 1;
    for (int c = Get(); c != EOF; c = Get()) {
        // With a bufferSize of 4, "abcdef" and its LF give "abc"; the loop still runs to the LF,
        // so the next call starts on a new line.
        if (line.size() < keep)
            line.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    return !line.empty();
}

AppendResult AppendTextFile(const std::string& name, std::string_view data, unsigned createMode)
{
    // O_NONBLOCK: a FIFO without a reader fails at once instead of waiting.
    const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                          static_cast<mode_t>(createMode));
    if (fd < 0)
        return {errno};
    std::string out;
    out.reserve(data.size() + data.size() / 16);
    for (char c : data) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    int error = WriteAllBytes(fd, out);
    // A file system may report a lost write only at the close.
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    return {error};
}

int WriteAllBytes(int fd, std::string_view data)
{
    for (std::size_t done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes ends as EIO, since retrying it could loop forever.
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}
