#pragma once
// Small helpers shared by the fuzz targets.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

namespace fuzzsupport {

// A broken invariant is a finding: report it and abort so libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                             \
    do {                                                                             \
        if (!(cond)) {                                                               \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                            \
        }                                                                            \
    } while (0)

// Printable ASCII and at most limit bytes: what a reader hands on from
// outside text for one line.
inline bool PrintableLine(const std::string& s, std::size_t limit = 200)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return false;
    return s.size() <= limit;
}

// Splits the input into a few control bytes at the front and the text.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t Byte()
    {
        if (size_ == 0)
            return 0;
        --size_;
        return *data_++;
    }
    std::string Rest() const { return std::string(reinterpret_cast<const char*>(data_), size_); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// One end of a socket pair that has already received bytes and then the
// peer's close: a connection whose whole server side is the input. The
// buffer is widened so that writing never blocks for inputs up to max_len.
// With peer given, the peer only stops sending (the caller closes *peer), so
// that the client can still write its commands.
inline int SocketFed(const std::string& bytes, int* peer = nullptr)
{
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        std::abort();
    int size = 4 << 20;
    ::setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(sv[1], bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            std::abort();
        sent += static_cast<std::size_t>(n);
    }
    if (peer) {
        ::shutdown(sv[1], SHUT_WR);
        *peer = sv[1];
    } else {
        ::close(sv[1]);
    }
    return sv[0];
}

}  // namespace fuzzsupport
