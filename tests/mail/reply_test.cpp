// Reply framing on a source of lines, without a socket: where a reply and
// each kind of dot-ended block ends, what dot-unstuffing each one does, the
// exact line limits, and the message body taken as bytes however they are
// split into reads.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "mail/exceptions.h"
#include "mail/reply.h"

namespace {

using V = std::vector<std::string>;

// Lines as a connection would deliver them; past the last one the peer is gone.
class Lines : public TIdLineSource {
public:
    explicit Lines(V lines) : lines_(std::move(lines)) {}
    std::string ReadLn() override
    {
        if (next_ == lines_.size())
            throw EIdConnClosedGracefully();
        return lines_[next_++];
    }
    std::string_view PeekBytes() override { throw std::logic_error("line readers take no bytes"); }
    void SkipBytes(std::size_t) override { throw std::logic_error("line readers take no bytes"); }
    std::size_t Left() const { return lines_.size() - next_; }

private:
    V lines_;
    std::size_t next_ = 0;
};

V Repeated(std::size_t n, const std::string& line, V tail = {})
{
    V out(n, line);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

TEST(Reply, Framing)
{
    struct Case {
        const char* what;
        V lines;
        std::string code;  // empty: EIdReplyTooLarge
        V text;
        std::size_t left = 0;  // lines after the reply stay unread
    };
    const std::vector<Case> cases = {
        {"one line", {"+OK 2 320", "next"}, "+OK", {"2 320"}, 1},
        {"the space after the token stays", {"-ERR no such message"}, "-ERR", {" no such message"}},
        {"blanks before it skipped, the line trimmed", {"", " \t", "\t+ok hi \r"}, "+ok", {"hi"}},
        {"a bare token", {"+OK"}, "+OK", {""}},
        {"multi-line up to its code and a space, any case",
         {"+OK-first", "", "  second  ", "+ok last", "next"}, "+OK", {"first", "nd", "last"}, 1},
        {"multi-line up to a short line", {"+OK-more", "abc", "next"}, "+OK", {"more", ""}, 1},
        {"99999 blank lines before it", Repeated(99999, " ", {"+OK"}), "+OK", {""}},
        {"100000 blank lines before it", Repeated(100000, "", {"+OK"}), "", {}},
        {"a multi-line reply of 100001 lines", Repeated(1, "+OK-", Repeated(100000, "more")), "", {}},
        {"a multi-line reply past 16 MiB", Repeated(1, "+OK-", Repeated(1025, std::string(16384, 'x'))), "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lines source(c.lines);
        TIdRFCReply reply;
        reply.Text = {"stale"};
        if (c.code.empty()) {
            EXPECT_THROW(mail_reply::ReadReply(source, reply), EIdReplyTooLarge);
            continue;
        }
        mail_reply::ReadReply(source, reply);
        EXPECT_EQ(reply.TextCode(), c.code);
        EXPECT_EQ(reply.Text, c.text);
        EXPECT_EQ(source.Left(), c.left);
    }
}

TEST(Reply, Pop3Status)
{
    TIdRFCReply reply;
    Lines ok({"+ok fine"});
    mail_reply::ReadReply(ok, reply);
    EXPECT_EQ(mail_reply::ClassifyPop3(reply, 1), 1);
    EXPECT_EQ(reply.TextCode(), "1");

    Lines err({"-err busy"});
    mail_reply::ReadReply(err, reply);
    try {
        mail_reply::ClassifyPop3(reply, 1);
        ADD_FAILURE() << "no exception";
    } catch (const EIdProtocolReplyError& e) {
        EXPECT_EQ(e.Message, " busy\r\n");
        EXPECT_EQ(e.ReplyErrorCode, 2);
    }

    Lines other({"+OKAY"});
    mail_reply::ReadReply(other, reply);
    try {
        mail_reply::ClassifyPop3(reply, 1);
        ADD_FAILURE() << "no exception";
    } catch (const EIdProtocolReplyError&) {
        ADD_FAILURE() << "taken for -ERR";
    } catch (const EIdException& e) {
        EXPECT_EQ(e.Message, "Unrecognized POP3 Response Header:\n\"Y\r\n\"");
    }
}

// The same lines through the line readers: a listing unstuffs and keeps
// empty lines, a header block does neither.
TEST(Reply, DotEndedBlocks)
{
    const V lines = {"..", "..x", ".y", "", "a", ".", "next"};

    Lines listing(lines);
    EXPECT_EQ(mail_reply::ReadDotBlock(listing), (V{".", ".x", "y", "", "a"}));
    EXPECT_EQ(listing.Left(), 1u);

    Lines header(lines);
    V headerLines;
    mail_reply::ReadHeaderBlock(header, [&](std::string&& line) { headerLines.push_back(std::move(line)); });
    EXPECT_EQ(headerLines, (V{"..", "..x", ".y", "a"}));
    EXPECT_EQ(header.Left(), 1u);

    Lines cut({"a", "b"});
    EXPECT_THROW(mail_reply::ReadDotBlock(cut), EIdConnClosedGracefully);
}

TEST(Reply, DotEndedBlockLimits)
{
    const auto header = [](V lines) {
        Lines source(std::move(lines));
        std::size_t n = 0;
        mail_reply::ReadHeaderBlock(source, [&](std::string&&) { ++n; });
        return n;
    };
    const auto listing = [](V lines) {
        Lines source(std::move(lines));
        return mail_reply::ReadDotBlock(source).size();
    };
    EXPECT_EQ(listing(Repeated(100000, "1 a", {"."})), 100000u);
    EXPECT_THROW(listing(Repeated(100001, "1 a", {"."})), EIdReplyTooLarge);
    EXPECT_THROW(listing(Repeated(1025, std::string(16384, 'x'), {"."})), EIdReplyTooLarge);
    // Empty header lines are dropped but still count.
    EXPECT_EQ(header(Repeated(100000, "", {"."})), 0u);
    EXPECT_THROW(header(Repeated(100001, "", {"."})), EIdReplyTooLarge);
    EXPECT_THROW(header(Repeated(1025, "X: " + std::string(16381, 'x'), {"."})), EIdReplyTooLarge);
}

// Bytes as a connection receives them: a read gives what is unread up to
// the next cut (the end when no cut is left); past the end the peer is gone.
class Wire : public TIdLineSource {
public:
    Wire(std::string bytes, std::vector<std::size_t> cuts) : bytes_(std::move(bytes)), cuts_(std::move(cuts)) {}
    std::string ReadLn() override { throw std::logic_error("the body reader takes no lines"); }
    std::string_view PeekBytes() override
    {
        if (pos_ == bytes_.size())
            throw EIdConnClosedGracefully();
        std::size_t end = bytes_.size();
        for (std::size_t cut : cuts_)
            if (cut > pos_) {
                end = cut;
                break;
            }
        peeked_ = end - pos_;
        return std::string_view(bytes_).substr(pos_, peeked_);
    }
    void SkipBytes(std::size_t count) override
    {
        if (count > peeked_)
            throw std::logic_error("skipped more than was read");
        pos_ += count;
        peeked_ = 0;
    }
    std::string Rest() const { return bytes_.substr(pos_); }

private:
    std::string bytes_;
    std::vector<std::size_t> cuts_;  // ascending
    std::size_t pos_ = 0, peeked_ = 0;
};

std::vector<std::size_t> EveryByte(std::size_t n)
{
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < n; ++i)
        cuts.push_back(i);
    return cuts;
}

// Each body as it follows "+OK", split into reads at every point, and byte by
// byte: the same bytes come out and the next reply stays unread.
TEST(Reply, MessageBodyAtEverySplit)
{
    struct Case {
        const char* what;
        std::string wire;  // up to and including the dot line
        std::string body;
    };
    const std::vector<Case> cases = {
        {"empty message", ".\r\n", ""},
        {"lines as they came", "a\r\nb\r\n\r\n.\r\n", "a\r\nb\r\n\r\n"},
        {"stuffed dots", "..\r\n..x\r\n.y\r\n. \r\n.\r\n", ".\r\n.x\r\ny\r\n \r\n"},
        {"bare LF kept, and it ends a dot line as ReadLn does", "a\nb\n.\n", "a\nb\n"},
        {"a dot line of CR CR LF is no end", ".\r\r\n.\r\n", "\r\r\n"},
        {"a CR after a stuffed dot stays", ".\rx\r\n.\r\n", "\rx\r\n"},
        {"a lone CR does not end a line", "a\r.\r\nb.\r\n.\r\n", "a\r.\r\nb.\r\n"},
        {"dots inside lines stay", "a.\r\n x.\r\n.\r\n", "a.\r\n x.\r\n"},
    };
    const std::string next = "+OK next\r\n";
    for (const Case& c : cases) {
        const std::string wire = c.wire + next;
        std::vector<std::vector<std::size_t>> splits{{}, EveryByte(wire.size())};
        for (std::size_t k = 1; k < wire.size(); ++k)
            splits.push_back({k});
        for (const auto& cuts : splits) {
            SCOPED_TRACE(std::string(c.what) + ", cuts " + ::testing::PrintToString(cuts));
            Wire source(wire, cuts);
            std::string body;
            mail_reply::ReadDotBody(source, [&](std::string_view chunk) {
                EXPECT_FALSE(chunk.empty());
                body.append(chunk);
            });
            EXPECT_EQ(body, c.body);
            EXPECT_EQ(source.Rest(), next);
        }
    }
}

// A body cut off anywhere before the end of its dot line never ends by
// itself: the close reaches the caller.
TEST(Reply, MessageBodyCutOffAnywhere)
{
    const std::string wire = "a\r\n..b\r\n.\r\n";
    for (std::size_t size = 0; size < wire.size(); ++size) {
        SCOPED_TRACE(size);
        Wire source(wire.substr(0, size), EveryByte(size));
        EXPECT_THROW(mail_reply::ReadDotBody(source, [](std::string_view) {}), EIdConnClosedGracefully);
    }
}

}  // namespace
