#pragma once
// What reply reading needs from a connection: one received line at a time,
// or the received bytes themselves where lines must not be held whole (a
// message body, a header line past the limit).
#include <cstddef>
#include <string>
#include <string_view>

class TIdLineSource {
public:
    // The next line without its LF and a CR right before the LF. Raises what
    // the source raises (closed, timeout, line too long). A line too long is
    // left unread.
    virtual std::string ReadLn() = 0;
    // The received bytes not read yet, at least one: waits for them and
    // raises as ReadLn does when none come. Valid until the next call.
    virtual std::string_view PeekBytes() = 0;
    // The first count bytes of the last PeekBytes are read.
    virtual void SkipBytes(std::size_t count) = 0;

protected:
    ~TIdLineSource() = default;
};
