#pragma once
// Text-mode files as the list files and the deletion log expect them:
// reading drops every CR and stops at a SUB byte (0x1A); appending writes
// every LF as CR LF.
#include <cstdio>
#include <string>
#include <string_view>

class TextFileReader {
public:
    TextFileReader() = default;
    ~TextFileReader();
    TextFileReader(const TextFileReader&) = delete;
    TextFileReader& operator=(const TextFileReader&) = delete;

    // Opens a regular file for reading; false when it cannot be opened.
    bool Open(const std::string& name);

    // Reads the next line as a fixed buffer of bufferSize bytes would take it:
    // the bytes up to and including the next LF, at most bufferSize - 1 of them.
    // False at the end of the file (nothing read).
    bool ReadLine(std::string& line, std::size_t bufferSize);

private:
    int Get();  // next byte after CR removal, or EOF
    std::FILE* file_ = nullptr;
    bool ended_ = false;
};

// Appends data to the file (created when missing) in text mode.
// False when the file cannot be opened; write errors are not reported.
bool AppendTextFile(const std::string& name, std::string_view data);
