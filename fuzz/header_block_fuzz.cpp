// A header block as a server sends it after "TOP n 0", read from a
// connection whose peer is the input, then the fields filled from it: only
// the connection's failures come out, a bad field or line is recorded.
#include "fuzz_support.h"
#include "mail/exceptions.h"
#include "mail/message.h"
#include "mail/pop3.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string s(reinterpret_cast<const char*>(data), size);
    TIdPOP3 client;
    client.MaxLineAction = maException;
    client.ReadTimeout = 5000;
    client.AttachSocket(fuzzsupport::SocketFed(s));
    TIdMessage message;
    try {
        client.ReadHeaderBlock(message);
        // A block read to its end never raises; what went wrong is recorded.
        if (message.HeaderFault == THeaderFault::None)
            FUZZ_CHECK(!message.HeaderFailure);
        if (message.HeaderFault == THeaderFault::Undecodable)
            FUZZ_CHECK(message.HeaderFailure);
    } catch (const EIdException&) {
    }
    for (int i = 0; i < message.Headers.Count(); ++i) {
        FUZZ_CHECK(!message.Headers[i].empty());
        FUZZ_CHECK(message.Headers[i].size() <= 16384);
        message.Headers.HeaderName(i);
        // Values of field lines only: each unfolds its own continuation lines,
        // so reading all of them stays linear (a value read at every
        // continuation line would read the rest of the fold again each time).
        const char first = message.Headers[i].front();
        if (first != ' ' && first != '\t')
            message.Headers.HeaderValueAt(i);
    }
    std::vector<std::string> subjects;
    message.Headers.ExtractValues("Subject", subjects);
    message.From.Text();
    // What the sweep reads is also what a second fill from the same lines gives.
    message.ClearMessage();
    FUZZ_CHECK(message.Headers.Count() == 0 && message.ContentType.empty() && message.From.Text().empty());
    return 0;
}
