// IMAP responses whose bytes are the input. Mode byte even: the responses
// are read twice, once whole and once cut into reads of the sizes the input
// picks, under small limits it also picks; both readings must agree, and
// nothing kept may pass its limit. Odd: a client session (greeting, login,
// folders, SELECT, UID listing, headers, a move, LOGOUT) against the input
// as server; only failures of the mail family may come out. With mode bit
// 4 the headers are sent ahead (one or two UIDs a command, two in flight)
// and asked for in turn: each one delivered is the one asked for, the
// window is never passed, and the move after them finds the stream in step.
#include <algorithm>
#include <vector>

#include "cut_bytes.h"
#include "fuzz_support.h"
#include "mail/exceptions.h"
#include "mail/imap.h"
#include "mail/imap_reader.h"

namespace {

using fuzzsupport::CutBytes;

// Checks the limits on v and renders it; kept counts what strings keep.
std::string Checked(const imap::Value& v, const imap::Limits& limits, std::size_t depth, std::size_t& kept)
{
    FUZZ_CHECK(depth <= limits.depth);
    switch (v.kind) {
    case imap::Value::Atom:
        FUZZ_CHECK(!v.text.empty() && v.text.size() <= limits.word);
        kept += v.text.size();
        return "a" + v.text;
    case imap::Value::Nil: return "N";
    case imap::Value::String:
        FUZZ_CHECK(!v.cut || v.text.empty());
        FUZZ_CHECK(v.text.size() <= std::max(limits.literal, limits.word));
        kept += v.text.size();
        return (v.cut ? "c" : "s") + std::to_string(v.text.size()) + ":" + v.text;
    case imap::Value::List: {
        std::string out = "(";
        for (const imap::Value& item : v.list)
            out += Checked(item, limits, depth + 1, kept) + " ";
        return out + ")";
    }
    }
    std::abort();
}

std::string Checked(const imap::Response& r, const imap::Limits& limits)
{
    FUZZ_CHECK(r.text.size() <= limits.text && r.code.size() <= limits.word);
    FUZZ_CHECK(r.kind == imap::ResponseKind::Tagged ? !r.tag.empty() : r.tag.empty());
    std::size_t kept = r.code.size();
    std::string out = std::to_string(static_cast<int>(r.kind)) + r.tag + "|" + r.status + "|" + r.code + "|" + r.text +
                      "|" + (r.number ? std::to_string(*r.number) : "") + "|" + r.name;
    FUZZ_CHECK(r.data.size() <= limits.items);
    for (const imap::Value& v : r.data)
        out += Checked(v, limits, 0, kept);
    FUZZ_CHECK(kept <= limits.kept);
    return out;
}

// What the responses of wire read as, one line each, and how the reading
// ended: "" when the bytes ran out between responses.
std::string Readings(const std::string& wire, std::vector<std::size_t> pieces, const imap::Limits& limits)
{
    CutBytes source(wire, std::move(pieces));
    imap::ResponseReader reader(source, limits);
    std::string out;
    for (;;) {
        std::size_t before = source.Read();
        try {
            out += Checked(reader.Read(), limits) + "\n";
            FUZZ_CHECK(source.Read() > before);
        } catch (const EIdConnClosedGracefully&) {
            return out + "closed@" + std::to_string(before);
        } catch (const EIdReplyTooLarge&) {
            return out + "large@" + std::to_string(before);
        } catch (const EImapError& e) {
            FUZZ_CHECK(e.Failure == EImapError::Malformed);
            return out + "malformed@" + std::to_string(before);
        }
    }
}

void Session(const std::string& wire, std::uint8_t flags)
{
    TImapClient client;
    client.ReadTimeout = 5000;
    client.AvoidMove = flags & 2;
    client.Batch = 2;
    int peer = -1;
    client.AttachSocket(fuzzsupport::SocketFed(wire, &peer));
    // OpenMailbox would connect: its steps are played by hand.
    try {
        client.Command("CAPABILITY");
        client.Command("LOGIN alice secret");
        const std::vector<TImapFolder> folders = client.ListFolders();
        FUZZ_CHECK(folders.size() <= TImapClient::kMaxFolders);
        client.SelectFolder("INBOX");
        const std::vector<TImapMessageId> ids = client.ListMessages();
        std::vector<std::uint32_t> uids;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            FUZZ_CHECK(i == 0 || ids[i].Number > ids[i - 1].Number);
            uids.push_back(ids[i].Uid);
        }
        TIdMessage message;
        std::size_t delivered = 0;
        if (flags & 4) {
            client.StreamUids = flags & 8 ? 2 : 1;
            client.StreamCommands = 2;
            client.StreamKeptBytes = 64;
            client.StartHeaderStream(uids);
            for (const std::uint32_t uid : uids) {
                if (!client.StreamHas(uid))
                    break;  // a UID listed twice is asked for once
                TImapHeader h;
                if (client.StreamHeader(uid, message, h)) {
                    FUZZ_CHECK(h.Uid == uid);
                    FUZZ_CHECK(!h.Cut || message.Headers.Count() == 0);
                    ++delivered;
                }
                FUZZ_CHECK(client.StreamInFlight() <= 2);
            }
        } else {
            client.FetchHeaders(uids, message, [&](const TImapHeader& h, TIdMessage& m) {
                FUZZ_CHECK(std::find(uids.begin(), uids.end(), h.Uid) != uids.end());
                FUZZ_CHECK(!h.Cut || m.Headers.Count() == 0);
                ++delivered;
            });
        }
        FUZZ_CHECK(delivered <= uids.size());
        client.MoveMessages(uids, "Trash");
        client.Logout();
    } catch (const EIdException&) {
    }
    try {
        client.CloseMailbox();
    } catch (const EIdException&) {
    }
    ::close(peer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::Input in(data, size);
    const std::uint8_t mode = in.Byte();
    if (mode & 1) {
        Session(in.Rest(), mode);
        return 0;
    }
    imap::Limits limits;
    if (mode & 2) {  // small limits, so that every one of them is reached
        limits.literal = in.Byte() % 64;
        limits.kept = in.Byte() % 128 + 1;
        limits.word = in.Byte() % 32 + 1;
        limits.text = in.Byte() % 16;
        limits.items = in.Byte() % 16 + 1;
        limits.depth = in.Byte() % 4 + 1;
        limits.lineBytes = in.Byte() % 256 + 1;
    }
    std::vector<std::size_t> pieces;
    for (int n = in.Byte() % 4 + 1; n > 0; --n)
        pieces.push_back(in.Byte() % 16 + 1);
    const std::string wire = in.Rest();
    FUZZ_CHECK(Readings(wire, {wire.size() + 1}, limits) == Readings(wire, pieces, limits));
    return 0;
}
