#include "platform/textfile.h"

#include <sys/stat.h>

TextFileReader::~TextFileReader()
{
    if (file_)
        std::fclose(file_);
}

bool TextFileReader::Open(const std::string& name)
{
    if (file_)
        std::fclose(file_);
    ended_ = false;
    file_ = std::fopen(name.c_str(), "rb");
    if (!file_)
        return false;
    // A directory opens on Linux but is no file to read.
    struct stat st;
    if (fstat(fileno(file_), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fclose(file_);
        file_ = nullptr;
        return false;
    }
    return true;
}

int TextFileReader::Get()
{
    if (ended_ || !file_)
        return EOF;
    int c;
    do
        c = std::getc(file_);
    while (c == '\r');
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
    while (line.size() < bufferSize - 1) {
        int c = Get();
        if (c == EOF)
            break;
        line.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    return !line.empty();
}

bool AppendTextFile(const std::string& name, std::string_view data)
{
    std::FILE* f = std::fopen(name.c_str(), "ab");
    if (!f)
        return false;
    std::string out;
    out.reserve(data.size() + data.size() / 16);
    for (char c : data) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
    return true;
}
