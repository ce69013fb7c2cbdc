// A POP3 session whose server side is the input: greeting, USER and PASS,
// STAT, a few TOP and DELE, QUIT; every reply classified on the way. Only
// exceptions of the mail family (or a count that does not convert) come out;
// a header that cannot be applied is recorded on its message instead.
#include "fuzz_support.h"
#include "mail/exceptions.h"
#include "mail/pop3.h"
#include "platform/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string s(reinterpret_cast<const char*>(data), size);
    TIdPOP3 client;
    client.MaxLineAction = maException;
    client.ReadTimeout = 5000;
    int peer = -1;
    client.AttachSocket(fuzzsupport::SocketFed(s, &peer));
    try {
        client.ReadReply();
        client.ClassifyReply(1);
        client.SendCommand("USER u");
        client.SendCommand("PASS p");
        const int count = client.CountMessages();
        FUZZ_CHECK(client.LastReply.NumericCode() == 1);
        for (int n = 1; n <= count && n <= 4; ++n) {
            TIdMessage m;
            client.FetchHeader(n, m);
            if (m.HeaderFault == THeaderFault::None)
                FUZZ_CHECK(!m.HeaderFailure);
        }
        client.DeleteMessage(1);
    } catch (const EIdException&) {
    } catch (const EConvertError&) {
    }
    try {
        client.CloseMailbox();
    } catch (const EIdException&) {
    }
    ::close(peer);
    return 0;
}
