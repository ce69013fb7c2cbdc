// Server replies read one after another from a connection whose peer is the
// input, each classified as POP3 success or failure; after a success the
// rest may be read as a RETR body; or read as CAPA and UIDL listings, which
// must keep only what their shape allows.
#include "fuzz_support.h"
#include "mail/exceptions.h"
#include "mail/pop3.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::Input in(data, size);
    const std::uint8_t mode = in.Byte();
    const int expected = mode % 2 + 1;
    const bool body = (mode & 2) != 0;
    TIdPOP3 client;
    client.MaxLineAction = maException;
    client.ReadTimeout = 5000;
    client.AttachSocket(fuzzsupport::SocketFed(in.Rest()));
    if ((mode & 0xF0) == 0xF0) {  // rarely, so the older seeds keep their meaning
        for (int replies = 0; replies < 16; ++replies) {
            try {
                if (mode & 4) {
                    client.ReadCapabilityReply();
                    for (const std::string& line : client.Capabilities)
                        FUZZ_CHECK(line.size() <= 16384);  // ".." unstuffed is a "." line
                    FUZZ_CHECK(client.Capabilities.size() <= mail_reply::kMaxReplyLines);
                    client.HasCapability("PIPELINING");
                    continue;
                }
                client.ReadReply();
                client.ClassifyReply(1);
                if (auto ids = client.ReadUniqueIdListing()) {
                    for (const auto& [number, id] : *ids) {
                        FUZZ_CHECK(number >= 0 && !id.empty() && id.size() <= 70);
                        for (char c : id)
                            FUZZ_CHECK(c > 0x20 && c < 0x7F);
                    }
                }
            } catch (const EIdException&) {
                break;
            }
        }
        return 0;
    }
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
            if (body && code == 1) {
                // What comes out is never more than came in, and every line ends in CR LF.
                std::size_t out = 0;
                try {
                    client.ReadMessageBody([&](std::string_view line) {
                        FUZZ_CHECK(line.size() >= 2 && line.substr(line.size() - 2) == "\r\n");
                        FUZZ_CHECK(line.find('\n') == line.size() - 1);
                        out += line.size();
                    });
                } catch (const EIdException&) {
                    break;
                }
                FUZZ_CHECK(out <= 2 * in.Rest().size() + 2);
            }
        } catch (const EIdProtocolReplyError&) {
            FUZZ_CHECK(client.LastReply.NumericCode() != expected);
        } catch (const EIdException&) {
        }
    }
    return 0;
}
