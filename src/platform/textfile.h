#pragma once
// Text-mode files as the list files and the deletion log expect them:
// reading drops every CR and stops at a SUB byte (0x1A); appending writes
// every LF as CR LF.
#include <cstdio>
#include <string>
#include <string_view>

// A list file is read no further than this: far more than its entries can
// use, and a bound on the time a huge file can hold the window.
constexpr std::size_t kMaxTextFileBytes = std::size_t{16} << 20;

class TextFileReader {
public:
    explicit TextFileReader(std::size_t maxBytes = kMaxTextFileBytes) : maxBytes_(maxBytes) {}
    ~TextFileReader();
    TextFileReader(const TextFileReader&) = delete;
    TextFileReader& operator=(const TextFileReader&) = delete;

    // Opens a regular file for reading, never waiting on a FIFO; false when
    // it cannot be opened or is no regular file (Error() tells why).
    bool Open(const std::string& name);

    // Reads the next line as a fixed buffer of bufferSize bytes holds it: the
    // bytes up to and including the next LF, cut to bufferSize - 1 bytes; the
    // rest of a longer line, its LF included, is read and dropped.
    // False at the end of the file (nothing read).
    bool ReadLine(std::string& line, std::size_t bufferSize);

    // errno of a failed Open (EISDIR for a folder, EINVAL for a FIFO or a
    // device, see OpenRegularFile) or of a failed read; 0 otherwise.
    int Error() const { return error_; }
    // True when reading stopped at maxBytes with more of the file left.
    bool Capped() const { return capped_; }

private:
    int Get();  // next byte after CR removal, or EOF
    std::FILE* file_ = nullptr;
    std::size_t maxBytes_;
    std::size_t read_ = 0;
    int error_ = 0;
    bool ended_ = false;
    bool capped_ = false;
};

// The outcome of AppendTextFile: errno of the open, a write or the close
// that failed, 0 when every byte was handed to the file.
struct AppendResult {
    int error = 0;
    explicit operator bool() const { return error == 0; }
};

// Appends data to the file in text mode; a file it creates gets createMode
// (less the umask), an existing one keeps its mode. Never waits for a
// FIFO's reader.
// Writes all of data to fd, going on after a signal and a short write: 0, or
// the errno of the write that failed (EIO for one that wrote nothing).
int WriteAllBytes(int fd, std::string_view data);

AppendResult AppendTextFile(const std::string& name, std::string_view data, unsigned createMode = 0666);
