#pragma once
// POP3 client: one command and one reply at a time; every reply becomes
// success or an exception. It never retries anything by itself.
#include <functional>
#include <string>
#include <string_view>

#include "mail/connection.h"
#include "mail/message.h"

// Reads the header block that follows "TOP n 0" into a message.
class TIdMessageClient : public TIdTCPClient {
public:
    // Lines up to the line holding a single dot are appended to
    // message.Headers (empty lines skipped, no dot-unstuffing), then
    // ApplyHeaders runs. A block past MaxReplyLines/MaxReplyBytes raises
    // EIdReplyTooLarge.
    void ReadHeaderBlock(TIdMessage& message);
    // Lines up to the line holding a single dot go to sink, dot-unstuffed,
    // each with CR LF; one line is held at a time.
    void ReadMessageBody(const std::function<void(std::string_view)>& sink);
};

class TIdPOP3 : public TIdMessageClient {
public:
    TIdPOP3();

    std::string Username;
    std::string Password;  // never logged, never part of a message text
    bool APOP = false;

    // Connects, reads the greeting and logs in (USER/PASS or APOP). Every
    // failure after the connect writes QUIT while the connection is open,
    // closes it and re-raises; a TLS failure closes without a word.
    // timeout: -1 or 0 for the default. With Tls.Mode Implicit the handshake
    // comes before the greeting; with StartTls, STLS follows the greeting and
    // the login waits for the handshake. USER, PASS and APOP are never
    // written unencrypted when Tls.Mode is not Off.
    void OpenMailbox(int timeout = -1);
    // Where the latest OpenMailbox got to (the step that failed, if one did).
    enum class OpenStep { Connect, Tls, Greeting, Login, Done };
    OpenStep LastOpenStep() const { return openStep_; }
    // STAT; the count before the first space of the reply text.
    int CountMessages();
    // TOP number 0, then the header block into message (not emptied first).
    bool FetchHeader(int number, TIdMessage& message);
    // RETR number; the whole message goes to sink line by line, dot-unstuffed,
    // each line with CR LF: memory holds one line whatever the message size.
    // Raises like every read; should sink throw, the rest stays unread and
    // the session is out of step.
    void RetrieveMessage(int number, const std::function<void(std::string_view)>& sink);
    // DELE number; a refusal raises EIdProtocolReplyError.
    bool DeleteMessage(int number);
    // Writes QUIT when open (reply never read), then always closes.
    void CloseMailbox();

    // Writes line, reads the reply and requires "+OK".
    void SendCommand(const std::string& line);
    // Sets NumericCode 1 for "+OK", 2 for "-ERR"; raises EIdException for any
    // other status and EIdProtocolReplyError for a code other than expected.
    int ClassifyReply(int expected = 1);

private:
    OpenStep openStep_ = OpenStep::Done;
};

// MD5 of data as 32 lowercase hexadecimal digits.
std::string Md5Hex(const std::string& data);
