#pragma once
// The runtime's exception base: every error the program reports carries a
// message text (Shift_JIS bytes) that the application's exception display shows.
#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Message(std::move(message)) {}
    const char* what() const noexcept override { return Message.c_str(); }
    std::string Message;
};

// Raised by the strict integer conversion: "'%s' は整数ではありません".
class EConvertError : public Exception {
public:
    using Exception::Exception;
};
