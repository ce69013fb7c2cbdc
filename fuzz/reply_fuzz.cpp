// Server replies read one after another from a connection whose peer is the
// input, each classified as POP3 success or failure.
#include "fuzz_support.h"
#include "mail/exceptions.h"
#include "mail/pop3.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::Input in(data, size);
    const int expected = in.Byte() % 2 + 1;
    TIdPOP3 client;
    client.MaxLineAction = maException;
    client.ReadTimeout = 5000;
    client.AttachSocket(fuzzsupport::SocketFed(in.Rest()));
    for (int replies = 0; replies < 64; ++replies) {
        try {
            client.ReadReply();
        } catch (const EIdException&) {
            break;
        }
        FUZZ_CHECK(!client.LastReply.Text.empty());
        try {
            const int code = client.ClassifyReply(expected);
            FUZZ_CHECK(code == expected && client.LastReply.NumericCode() == expected);
        } catch (const EIdProtocolReplyError&) {
            FUZZ_CHECK(client.LastReply.NumericCode() != expected);
        } catch (const EIdException&) {
        }
    }
    return 0;
}
