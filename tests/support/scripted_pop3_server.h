#pragma once
// A POP3 server on 127.0.0.1 that plays a script: it answers from the script
// and checks every command the client sends against it, in a background
// thread on an ephemeral port. Everything the client sends is recorded, per
// connection, so tests can assert the exact transcript.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_certificate.h"

struct ssl_st;
struct ssl_ctx_st;

namespace testsupport {

class ScriptedPop3Server {
public:
    ScriptedPop3Server();   // listens at once; the script runs from Start()
    ~ScriptedPop3Server();  // stops the thread and closes every socket
    ScriptedPop3Server(const ScriptedPop3Server&) = delete;
    ScriptedPop3Server& operator=(const ScriptedPop3Server&) = delete;

    int Port() const { return port_; }

    // Script steps, played in order on the current connection. The first
    // connection is accepted before the first step.
    ScriptedPop3Server& Send(const std::string& line);            // line + CR LF
    ScriptedPop3Server& SendRaw(const std::string& bytes);        // bytes as they are
    ScriptedPop3Server& SendByteByByte(const std::string& bytes); // one send per byte
    // count copies of line + CR LF, streamed in large chunks: a flood that
    // only the client ends. It stops quietly when the client closes the
    // connection and fails when the client stays but stops reading.
    ScriptedPop3Server& SendRepeated(const std::string& line, int count);
    ScriptedPop3Server& Expect(const std::string& command);       // exactly command + CR LF
    ScriptedPop3Server& Pause(int milliseconds);                  // stay silent for a while
    // Stay silent (still recording) until ready() holds; ready is polled from
    // the server's thread, so it must be thread-safe.
    ScriptedPop3Server& Await(std::function<bool()> ready);
    // Stay silent and read nothing until ready() holds: what the client
    // writes meanwhile backs up until its writes block.
    ScriptedPop3Server& Hold(std::function<bool()> ready);
    ScriptedPop3Server& Close();   // orderly close (FIN) of the current connection
    ScriptedPop3Server& Reset();   // abortive close (RST, SO_LINGER 0)
    ScriptedPop3Server& Accept();  // wait until the client closes, then take the next connection
    // TLS handshake as the server with cert; later steps go through TLS.
    // With expectFailure the client is meant to refuse: the connection is
    // closed and only Accept may follow. The unexpected outcome either way
    // is a script failure.
    ScriptedPop3Server& TlsAccept(const TestCertificate& cert, bool expectFailure = false);
    // Greeting "+OK ready" and an accepted USER/PASS login.
    ScriptedPop3Server& Login(const std::string& user, const std::string& password);

    // Runs the script. After its last step the server stays silent and keeps
    // recording until the client closes the connection.
    void Start();
    // Waits until the script has ended and the client has closed; stops the
    // server when that takes longer than timeoutMs. True when every step held.
    bool Finish(int timeoutMs = 5000);

    // Bytes the client sent on connection i (0 = the first), decrypted
    // where TLS was on.
    std::string Transcript(int connection = 0) const;
    // Only what the client sent in the clear on connection i.
    std::string ClearTranscript(int connection = 0) const;
    int Connections() const;
    // Mismatches and other script failures, in order.
    std::vector<std::string> Failures() const;

private:
    struct Step {
        enum Kind { Send, SendByteByByte, SendRepeated, Expect, Pause, Await, Hold, Close, Reset, Accept, TlsAccept } kind;
        std::string text;
        int ms = 0;
        std::function<bool()> ready = nullptr;
        std::string key = {};
    };
    bool Handshake(const Step& step);
    long SendSome(const char* data, std::size_t size);
    void Run();
    bool RunStep(const Step& step);
    bool AcceptConnection();
    bool ReadLine(std::string& line);
    bool ReceiveSome(int sliceMs);
    enum class SendResult { Sent, PeerGone, Stopped };
    SendResult SendAll(const std::string& bytes);
    void DrainUntilClosed();
    void CloseConnection(bool abortive);
    void Fail(const std::string& what);

    std::vector<Step> script_;
    int listenFd_ = -1;
    int port_ = 0;
    int conn_ = -1;
    std::string pending_;  // received, not yet consumed by Expect
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> transcripts_;
    std::vector<std::string> clearTranscripts_;
    ssl_ctx_st* tlsCtx_ = nullptr;
    ssl_st* ssl_ = nullptr;
    std::vector<std::string> failures_;
};

}  // namespace testsupport
