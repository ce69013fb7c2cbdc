// IMAP responses read from bytes without a socket: each case is read again
// with the bytes cut into reads of every size from 1 to 7 and whole, so a
// token split between two reads is covered everywhere; then the limits,
// and what a connection that ends inside a response raises.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mail/exceptions.h"
#include "mail/imap_reader.h"

namespace {

// The server's bytes, handed out at most piece bytes per read; a run of one
// repeated byte is made only as it is read, so a huge literal costs no
// memory here. Past the end the peer is gone.
class Wire : public TIdLineSource {
public:
    struct Run {
        std::string text;
        std::size_t repeat = 1;  // text is one byte repeated this often, when > 1
    };
    Wire(std::vector<Run> runs, std::size_t piece) : runs_(std::move(runs)), piece_(piece) {}
    std::string ReadLn() override { throw std::logic_error("the IMAP reader takes bytes"); }
    std::string_view PeekBytes() override
    {
        if (held_.empty()) {
            while (run_ < runs_.size() && offset_ == Size(runs_[run_])) {
                ++run_;
                offset_ = 0;
            }
            if (run_ == runs_.size())
                throw EIdConnClosedGracefully();
            const Run& r = runs_[run_];
            const std::size_t n = std::min(piece_, Size(r) - offset_);
            held_ = r.repeat > 1 ? std::string(n, r.text[0]) : r.text.substr(offset_, n);
            offset_ += n;
        }
        return held_;
    }
    void SkipBytes(std::size_t count) override
    {
        if (count > held_.size())
            throw std::logic_error("skipped more than was peeked");
        held_.erase(0, count);
        read_ += count;
    }
    std::size_t Read() const { return read_; }

private:
    static std::size_t Size(const Run& r) { return r.repeat > 1 ? r.repeat : r.text.size(); }
    std::vector<Run> runs_;
    std::size_t piece_;
    std::size_t run_ = 0, offset_ = 0, read_ = 0;
    std::string held_;
};

std::string Render(const imap::Value& v)
{
    switch (v.kind) {
    case imap::Value::Atom: return v.text;
    case imap::Value::Nil: return "NIL";
    case imap::Value::String: return v.cut ? "<cut>" : "\"" + v.text + "\"";
    case imap::Value::List: {
        std::string out = "(";
        for (const imap::Value& item : v.list)
            out += (out.size() > 1 ? " " : "") + Render(item);
        return out + ")";
    }
    }
    return "?";
}

// One line per response: kind, tag or number, name or status, [code], text
// after "|", data values.
std::string Render(const imap::Response& r)
{
    std::string out = r.kind == imap::ResponseKind::Continuation ? "+" : r.kind == imap::ResponseKind::Tagged ? r.tag : "*";
    if (r.number)
        out += " " + std::to_string(*r.number);
    if (!r.status.empty())
        out += " " + r.status + (r.code.empty() ? "" : " [" + r.code + "]");
    if (!r.name.empty())
        out += " " + r.name;
    for (const imap::Value& v : r.data)
        out += " " + Render(v);
    if (!r.status.empty() || r.kind == imap::ResponseKind::Continuation)
        out += "|" + r.text;
    return out;
}

const std::vector<std::size_t> kPieces = {1, 2, 3, 4, 5, 7, 1 << 20};

TEST(ImapReader, Grammar)
{
    struct Case {
        std::string wire;
        std::string read;
    };
    const std::vector<Case> cases = {
        {"* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] Dovecot ready.\r\n",
         "* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN]|Dovecot ready."},
        {"a17 ok [READ-WRITE] Select completed\r\n", "a17 OK [READ-WRITE]|Select completed"},
        {"A2 NO\r\n", "A2 NO|"},
        {"* BYE\n", "* BYE|"},
        {"+ dGVzdA==\r\n", "+|dGVzdA=="},
        {"+\r\n", "+|"},
        {"* 3 EXISTS\r\n", "* 3 EXISTS"},
        {"* capability IMAP4rev1 MOVE\r\n", "* CAPABILITY IMAP4rev1 MOVE"},
        {"* LIST (\\HasNoChildren \\Trash) \"/\" Trash\r\n", "* LIST (\\HasNoChildren \\Trash) \"/\" Trash"},
        {"* LIST () \".\" {5}\r\nJunk!\r\n", "* LIST () \".\" \"Junk!\""},
        {"* LIST (\\Noselect) nil \"\"\r\n", "* LIST (\\Noselect) NIL \"\""},
        {"* LIST () \"/\" \"a\\\"b\\\\c\"\r\n", "* LIST () \"/\" \"a\"b\\c\""},
        {"* 12 FETCH (UID 34 BODY[HEADER] {14}\r\nSubject: x\r\n\r\n)\r\n",
         "* 12 FETCH (UID 34 BODY[HEADER] \"Subject: x\r\n\r\n\")"},
        {"* 1 FETCH (BODY[HEADER.FIELDS (FROM)] {0+}\r\n UID 9)\r\n", "* 1 FETCH (BODY[HEADER.FIELDS (FROM)] \"\" UID 9)"},
        {"* 1 FETCH (X ((a) (b (c))) \"\"NIL)\r\n", "* 1 FETCH (X ((a) (b (c))) \"\" NIL)"},
        {"* OK [PERMANENTFLAGS (\\Deleted \\*)] Flags\n", "* OK [PERMANENTFLAGS (\\Deleted \\*)]|Flags"},
        {"* SEARCH\r\n", "* SEARCH"},
        {"* 1 FETCH (UID 4294967295)\r\n", "* 1 FETCH (UID 4294967295)"},
    };
    for (const Case& c : cases) {
        for (std::size_t piece : kPieces) {
            SCOPED_TRACE(c.wire + " in reads of " + std::to_string(piece));
            // The next response stays unread.
            Wire wire({{c.wire}, {"* 1 EXISTS\r\n"}}, piece);
            imap::ResponseReader reader(wire);
            EXPECT_EQ(Render(reader.Read()), c.read);
            EXPECT_EQ(wire.Read(), c.wire.size());
            EXPECT_EQ(Render(reader.Read()), "* 1 EXISTS");
        }
    }
}

TEST(ImapReader, MalformedResponsesRaise)
{
    const std::vector<std::string> cases = {
        "A1 MAYBE fine\r\n",              // a tagged reply that is no status
        "* LIST () \"/\" \"open\r\n",     // the line ends in a quoted string
        "* 1 FETCH (UID 1\r\n",           // ... or in a list
        "* 1 FETCH (UID 1))\r\n",         // a list closed twice
        "* LIST () \"/\" {x}\r\n",        // a literal without its size
        "* LIST () \"/\" {1234567890123}\r\n",
        "* 1 FETCH (BODY[HEADER {3}\r\n",  // a section without its "]"
        "* OK [ALERT\r\n",                // a code without its "]"
        "* 4294967296 EXISTS\r\n",        // a number past 32 bits
        " A1 OK\r\n",
        "*\r\n",
    };
    for (const std::string& c : cases) {
        SCOPED_TRACE(c);
        Wire wire({{c}, {"A9 OK\r\n"}}, 3);
        imap::ResponseReader reader(wire);
        try {
            reader.Read();
            ADD_FAILURE() << "no exception";
        } catch (const EImapError& e) {
            EXPECT_EQ(e.Failure, EImapError::Malformed);
        }
    }
}

// A literal past what may be kept is read to its end and dropped, and the
// response and the next one read as usual; 64 MiB pass through in reads of
// 64 KiB without being held.
TEST(ImapReader, LiteralPastTheLimitIsDrained)
{
    const std::size_t huge = 64u << 20;
    Wire wire({{"* 1 FETCH (UID 7 BODY[HEADER] {" + std::to_string(huge) + "}\r\n"}, {"x", huge},
               {" FLAGS ())\r\nA1 OK done\r\n"}},
              64 << 10);
    imap::ResponseReader reader(wire);
    EXPECT_EQ(Render(reader.Read()), "* 1 FETCH (UID 7 BODY[HEADER] <cut> FLAGS ())");
    EXPECT_EQ(Render(reader.Read()), "A1 OK|done");
}

TEST(ImapReader, Limits)
{
    struct Case {
        const char* what;
        imap::Limits limits;
        std::string wire;
        std::string read;  // empty: EIdReplyTooLarge
    };
    auto with = [](auto set) {
        imap::Limits l;
        set(l);
        return l;
    };
    const std::vector<Case> cases = {
        {"literal at its limit kept", with([](auto& l) { l.literal = 3; }), "* 1 FETCH (A {3}\r\nabc)\r\n",
         "* 1 FETCH (A \"abc\")"},
        {"literal past it cut", with([](auto& l) { l.literal = 3; }), "* 1 FETCH (A {4}\r\nabcd B)\r\n",
         "* 1 FETCH (A <cut> B)"},
        {"the second literal past what the response may keep",
         with([](auto& l) { l.kept = 10; }), "* 1 FETCH ({4}\r\nabcd {4}\r\nefgh {4}\r\nijkl)\r\n",
         "* 1 FETCH (\"abcd\" \"efgh\" <cut>)"},
        {"quoted string past the word limit cut", with([](auto& l) { l.word = 4; }), "* 1 X \"abcd\" \"abcde\" a\r\n",
         "* 1 X \"abcd\" <cut> a"},
        {"status text kept up to its limit", with([](auto& l) { l.text = 5; }), "A1 OK [X] 0123456789\r\n",
         "A1 OK [X]|01234"},
        {"atom past the word limit", with([](auto& l) { l.word = 4; }), "* 1 X abcde\r\n", ""},
        {"lists nested too deep", with([](auto& l) { l.depth = 3; }), "* 1 X ((()))\r\n* 1 X (((())))\r\n", ""},
        {"too many values", with([](auto& l) { l.items = 4; }), "* 1 X a b (c)\r\n* 1 X a b c d e\r\n", ""},
        {"a line that does not end", with([](auto& l) { l.lineBytes = 100; }),
         "* OK " + std::string(200, 'a') + "\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Wire wire({{c.wire}}, 2);
        imap::ResponseReader reader(wire, c.limits);
        if (c.read.empty()) {
            // The first response of a pair fits; the second does not.
            if (c.wire.find("\n* ") != std::string::npos) {
                EXPECT_NO_THROW(reader.Read());
            }
            EXPECT_THROW(reader.Read(), EIdReplyTooLarge);
        } else {
            EXPECT_EQ(Render(reader.Read()), c.read);
        }
    }
}

// A connection that ends inside a response raises the connection's close,
// wherever the response stood.
TEST(ImapReader, ClosedInsideAResponse)
{
    const std::string full = "* 12 FETCH (UID 34 BODY[HEADER] {14}\r\nSubject: x\r\n\r\n \"q\")\r\n";
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        Wire wire({{full.substr(0, cut)}}, 5);
        imap::ResponseReader reader(wire);
        EXPECT_THROW(reader.Read(), EIdConnClosedGracefully);
    }
}

TEST(ImapReader, CommandArguments)
{
    EXPECT_EQ(imap::Quoted("alice"), "\"alice\"");
    EXPECT_EQ(imap::Quoted("a\"b\\c d"), "\"a\\\"b\\\\c d\"");
    EXPECT_EQ(imap::Quoted(""), "\"\"");
    for (const std::string& odd : std::vector<std::string>{"a\rb", "a\nb", std::string("a\0b", 3), std::string("\xE3\x81\x82")})
        EXPECT_EQ(imap::Quoted(odd), std::nullopt) << odd;

    EXPECT_EQ(imap::UidSet({9, 1, 2, 3, 7, 3, 10}), "1:3,7,9:10");
    EXPECT_EQ(imap::UidSet({5}), "5");
    EXPECT_EQ(imap::UidSet({}), "");
}

}  // namespace
