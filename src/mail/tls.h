#pragma once
// TLS over a connected non-blocking socket with OpenSSL: TLS 1.2 at least,
// the system CA store plus an optional extra PEM, SNI and host-name checks,
// or a pinned SHA-256 fingerprint that alone decides. Never waits: every
// call returns what it needs next and the connection does the waiting.
#include <memory>
#include <string>

struct TIdTlsOptions;

// Empty when path is a regular file of at most 8 MiB holding PEM
// certificates OpenSSL can trust, else the reason. Never waits on a FIFO.
std::string TlsCaFileProblem(const std::string& path);

class TlsChannel {
public:
    enum class Want { Nothing, Read, Write };

    // Raises EIdTlsError(Setup) when the extra CA file cannot be loaded.
    TlsChannel(int fd, const std::string& host, const TIdTlsOptions& options);
    ~TlsChannel();  // frees everything; sends nothing
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // One step of the client handshake; Want::Nothing when it is complete.
    // Raises EIdTlsError on failure.
    Want Handshake();
    // Bytes read (> 0), 0 when the peer closed, -1 with want set, or -2 with
    // sysError set (errno of a failed socket call). Raises EIdTlsError on a
    // protocol error.
    long Read(char* buf, std::size_t size, Want& want, int& sysError);
    // Bytes written (> 0), or -1 / -2 as for Read.
    long Write(const char* buf, std::size_t size, Want& want, int& sysError);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
