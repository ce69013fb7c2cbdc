#pragma once
// What reply reading needs from a connection: one received line at a time.
#include <string>

class TIdLineSource {
public:
    // The next line without its LF and a CR right before the LF. Raises what
    // the source raises (closed, timeout, line too long).
    virtual std::string ReadLn() = 0;

protected:
    ~TIdLineSource() = default;
};
