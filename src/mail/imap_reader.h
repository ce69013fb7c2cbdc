#pragma once
// IMAP responses (RFC 3501 section 7 and 9), read from a connection's bytes
// in one pass: untagged ("* ..."), continuation ("+ ...") and tagged
// responses; atoms, quoted strings, literals ({n} and {n+}), NIL and nested
// lists. What one response may keep is bounded: a literal past the limit is
// read to its end and dropped (its value says it was cut), and a response
// past the other limits raises EIdReplyTooLarge. Every byte is looked at
// once, so the time is linear in what the server sent; every wait is the
// connection's, with its timeout and the anti-freeze hook.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/exceptions.h"
#include "mail/line_source.h"

// A failure of the IMAP conversation itself; Failure tells which, and the
// Reason follows from it.
class EImapError : public EIdException {
public:
    enum Kind {
        Malformed,     // bytes that are no IMAP response
        OutOfOrder,    // a tagged reply to a command other than the one awaited
        Unexpected,    // a continuation, or a BYE, where the command wants neither
        NotOffered,    // the server lacks what the command needs (UIDPLUS, a mechanism)
        TooMany,       // more untagged responses to one command than it may take
    };
    EImapError(Kind kind, std::string message) : EIdException(std::move(message), ReasonOf(kind)), Failure(kind) {}
    static FailureReason ReasonOf(Kind kind)
    {
        switch (kind) {
        case Malformed: return FailureReason::ImapMalformed;
        case OutOfOrder: return FailureReason::ImapOutOfOrder;
        case Unexpected: return FailureReason::ImapUnexpected;
        case NotOffered: return FailureReason::ImapNotOffered;
        case TooMany: return FailureReason::ImapTooMany;
        }
        return FailureReason::Unclassified;
    }
    Kind Failure;
};

namespace imap {

// One item of a response's data.
struct Value {
    enum Kind { Atom, String, Nil, List };
    Value() = default;
    explicit Value(Kind k, std::string t = {}) : kind(k), text(std::move(t)) {}
    Kind kind = Atom;
    std::string text;         // Atom and String
    std::vector<Value> list;  // List
    bool cut = false;         // a String past its limit: read, not kept (text empty)

    bool IsAtom(std::string_view name) const;  // an atom equal to name without regard to case
    // An atom of 1 to 10 digits whose value fits in 32 bits.
    std::optional<std::uint32_t> Number() const;
};

enum class ResponseKind { Untagged, Continuation, Tagged };

struct Response {
    ResponseKind kind = ResponseKind::Untagged;
    std::string tag;     // Tagged
    // "OK", "NO", "BAD", "BYE" or "PREAUTH" (upper-cased) for a status
    // response, empty for data.
    std::string status;
    std::string code;    // inside the [ ] after a status, brackets left out
    std::string text;    // after status and code, or after "+ "; at most Limits::text bytes
    // Data: "* 3 EXISTS" gives number 3 and name "EXISTS"; "* CAPABILITY a b"
    // gives name "CAPABILITY" and data {a, b}. Names are upper-cased.
    std::optional<std::uint32_t> number;
    std::string name;
    std::vector<Value> data;

    // The words of code split at blanks, parentheses left out:
    // "PERMANENTFLAGS (\Seen \*)" gives {"PERMANENTFLAGS", "\Seen", "\*"}.
    std::vector<std::string> CodeWords() const;
};

struct Limits {
    std::size_t literal = 16u << 20;           // bytes of one kept literal (the header limit)
    std::size_t kept = (16u << 20) + (1u << 20);  // bytes kept in one response, all strings together
    std::size_t word = 64u << 10;              // bytes of one atom, quoted string or code
    std::size_t text = 4096;                   // bytes of status text kept; the rest is read and dropped
    std::size_t items = 100000;                // values in one response
    std::size_t depth = 32;                    // lists inside lists
    std::size_t lineBytes = 16u << 20;         // bytes of one response outside its literals
};

class ResponseReader {
public:
    explicit ResponseReader(TIdLineSource& source, Limits limits = {}) : source_(source), limits_(limits) {}

    // The next response, read through its line end; bytes after it stay
    // unread. A response that breaks the grammar raises EIdException
    // (NotImapReply); the session is then out of step.
    Response Read();

private:
    char Peek();
    char Take();
    void Expect(char c);
    void Release();
    [[noreturn]] void Malformed(const char* what);
    void LineEnd();
    std::string Word();  // an atom: tag, status, name
    bool AtLineEnd();
    void ReadText(std::string& text);
    void ReadStatus(Response& response);
    void ReadData(std::vector<Value>& out, char close, std::size_t depth);
    Value ReadValue(std::size_t depth);
    Value ReadQuoted();
    Value ReadLiteral();
    std::string ReadAtom();
    void Keep(std::size_t bytes);

    TIdLineSource& source_;
    Limits limits_;
    std::string_view view_;   // bytes of the last PeekBytes
    std::size_t used_ = 0;    // of them, read
    std::size_t lineBytes_ = 0;
    std::size_t kept_ = 0;
    std::size_t items_ = 0;
};

// Quoted string or literal as a command argument: a quoted string when every
// byte is 7-bit and no CR, LF or NUL, else nullopt (the caller sends a literal).
std::optional<std::string> Quoted(std::string_view text);

// A set of UIDs as IMAP writes it: ascending, runs joined ("1:3,7,9:10").
std::string UidSet(std::vector<std::uint32_t> uids);

}  // namespace imap
