// Server replies read one after another from a connection whose peer is the
// input, each classified as POP3 success or failure; after a success the
// rest may be read as a RETR body; or read as CAPA and UIDL listings, which
// must keep only what their shape allows; or a RETR body alone, cut into
// reads of the sizes the input picks, which must give what the rules of
// whole lines give.
#include <vector>

#include "cut_bytes.h"
#include "fuzz_support.h"
#include "mail/exceptions.h"
#include "mail/pop3.h"

namespace {

using fuzzsupport::CutBytes;

constexpr int kListingBound = 40;

// The body as whole lines make it: lines end at LF, one CR before it left
// out of the comparison; "." alone ends, a leading "." of any other line
// goes. Answers the bytes read through the dot line, or npos without one.
std::size_t LineWiseBody(const std::string& in, std::string& body)
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = in.find('\n', start);
        if (lf == std::string::npos)
            return std::string::npos;
        std::string_view line(in.data() + start, lf + 1 - start);
        if (line == ".\n" || line == ".\r\n")
            return lf + 1;
        if (line.front() == '.')
            line.remove_prefix(1);
        body.append(line);
        start = lf + 1;
    }
}

void SplitBody(fuzzsupport::Input& in)
{
    std::vector<std::size_t> pieces;
    for (int n = in.Byte() % 8 + 1; n > 0; --n)
        pieces.push_back(in.Byte() % 16 + 1);
    const std::string wire = in.Rest();
    std::string expected;
    const std::size_t end = LineWiseBody(wire, expected);
    CutBytes source(wire, pieces);
    std::string body;
    try {
        mail_reply::ReadDotBody(source, [&](std::string_view chunk) {
            FUZZ_CHECK(!chunk.empty());
            body.append(chunk);
        });
    } catch (const EIdConnClosedGracefully&) {
        FUZZ_CHECK(end == std::string::npos);
        return;
    }
    FUZZ_CHECK(end == source.Read());
    FUZZ_CHECK(body == expected);
}

}  // namespace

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
    if ((mode & 0xF0) == 0xE0) {
        SplitBody(in);
        return 0;
    }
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
                if (auto ids = client.ReadUniqueIdListing(kListingBound)) {
                    FUZZ_CHECK(ids->size() <= kListingBound);
                    for (const auto& [number, id] : *ids) {
                        FUZZ_CHECK(number >= 1 && number <= kListingBound && !id.empty() && id.size() <= 70);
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
                // What comes out is never more than came in.
                std::size_t out = 0;
                try {
                    client.ReadMessageBody([&](std::string_view chunk) {
                        FUZZ_CHECK(!chunk.empty());
                        out += chunk.size();
                    });
                } catch (const EIdException&) {
                    break;
                }
                FUZZ_CHECK(out <= in.Rest().size());
            }
        } catch (const EIdProtocolReplyError&) {
            FUZZ_CHECK(client.LastReply.NumericCode() != expected);
        } catch (const EIdException&) {
        }
    }
    return 0;
}
