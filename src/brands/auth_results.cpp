/*
 * Turns Authentication-Results text into lower-cased records, then boils a run of such headers
 * down to one DMARC verdict. A tokenizer holds a view of the text and a read position; the parser
 * pulls one token at a time and keeps the latest in t, which decides whether its loops go on. The
 * verdict parses header by header and stops at the first change of authserv-id. Malformed input
 * raises no error: it yields fewer results or an empty id.
 */
#include "brands/auth_results.h"

#include <algorithm>

namespace brands {
namespace {

constexpr int kCommentDepthLimit = 64;

// Changes ASCII letters only, whatever the locale; other bytes pass through as they are.
std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// End is also the default of a fresh Token, so one returned unfilled means the text is used up.
enum class Kind { Word, Semicolon, Equals, End };

struct Token {
    Kind kind = Kind::End;
    std::string text;
};

// Splits the value into words, ';' and '='; comments and blanks separate
// words and vanish; a quoted string is one word.
class Tokens {
public:
    explicit Tokens(std::string_view v) : v_(v.substr(0, kAuthValueLimit)) {}

    // Each call before the end consumes at least one byte, and at the end it returns End however
    // often it is called. The parser's loops rely on both to finish.
    Token Next()
    {
        SkipCfws();
        Token t;
        if (i_ >= v_.size())
            return t;
        const char c = v_[i_];
        if (c == ';' || c == '=') {
            ++i_;
            t.kind = c == ';' ? Kind::Semicolon : Kind::Equals;
            return t;
        }
        t.kind = Kind::Word;
        // A ';' or '=' inside quotes does not split. The backslash of a pair is dropped and the
        // next byte kept, so "a\"b" reads as a"b. An empty pair of quotes is still a Word, with
        // empty text.
        if (c == '"') {
            ++i_;
            while (i_ < v_.size() && v_[i_] != '"') {
                if (v_[i_] == '\\' && i_ + 1 < v_.size())
                    ++i_;
                t.text += v_[i_++];
            }
            // Steps over the closing quote; an unclosed string has already reached the end.
            if (i_ < v_.size())
                ++i_;
            return t;
        }
        while (i_ < v_.size() && !Special(v_[i_]))
            t.text += v_[i_++];
        return t;
    }

private:
    static bool Special(char c)
    {
        return c == ';' || c == '=' || c == '(' || c == '"' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
    }

    void SkipCfws()
    {
        while (i_ < v_.size()) {
            const char c = v_[i_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++i_;
            } else if (c == '(') {
                SkipComment();
            } else {
                return;
            }
        }
    }

    // Nested comments with quoted pairs; an unclosed one runs to the end.
    void SkipComment()
    {
        // The first byte read is the '(' that SkipCfws saw, so depth becomes 1 before any ')' can
        // lower it.
        int depth = 0;
        while (i_ < v_.size()) {
            const char c = v_[i_++];
            if (c == '\\') {
                if (i_ < v_.size())
                    ++i_;
            } else if (c == '(') {
                // Deeper than any real header: the rest is one comment.
                if (++depth > kCommentDepthLimit) {
                    i_ = v_.size();
                    return;
                }
            } else if (c == ')') {
                if (--depth == 0)
                    return;
            }
        }
    }

    std::string_view v_;
    std::size_t i_ = 0;
};

// Ignores case and trailing dots: "Example.com." equals "example.com". A subdomain is a different
// domain here.
bool SameDomain(std::string_view a, std::string_view b)
{
    while (!a.empty() && a.back() == '.')
        a.remove_suffix(1);
    while (!b.empty() && b.back() == '.')
        b.remove_suffix(1);
    return Lower(a) == Lower(b);
}

}  // namespace

AuthResults ParseAuthenticationResults(std::string_view value)
{
    AuthResults out;
    Tokens tokens(value);
    Token t = tokens.Next();
    if (t.kind != Kind::Word)
        return out;
    out.authservId = Lower(t.text);
    // Skip the optional version and anything else up to the first ';'.
    while (t.kind != Kind::End && t.kind != Kind::Semicolon)
        t = tokens.Next();
    // Leaves t on the ';' or End that the outer loop tests, and does not move when t is already
    // there.
    const auto skipToSemicolon = [&] {
        while (t.kind != Kind::End && t.kind != Kind::Semicolon)
            t = tokens.Next();
    };
    while (t.kind == Kind::Semicolon) {
        // methodspec: method "=" result, then reason and properties.
        const Token method = tokens.Next();
        // t must follow the token just read: in "; ;" the second ';' then starts the next entry
        // instead of being skipped.
        t = method;
        if (method.kind != Kind::Word) {
            skipToSemicolon();
            continue;
        }
        t = tokens.Next();
        if (t.kind != Kind::Equals) {  // "none": no result
            skipToSemicolon();
            continue;
        }
        const Token result = tokens.Next();
        t = result;
        if (result.kind != Kind::Word) {
            skipToSemicolon();
            continue;
        }
        AuthResult r;
        // "dkim/1" becomes "dkim"; without a slash, find gives npos and substr keeps the whole
        // word.
        r.method = Lower(method.text.substr(0, method.text.find('/')));
        r.result = Lower(result.text);
        // key = value pairs up to the next ';'.
        t = tokens.Next();
        // A word without '=' is dropped and the token after it is tried as the next key, so in "a
        // b=c" b is the key. Any other stray token ends the loop.
        while (t.kind == Kind::Word) {
            const std::string key = Lower(t.text);
            t = tokens.Next();
            if (t.kind != Kind::Equals)
                continue;
            t = tokens.Next();
            if (t.kind != Kind::Word)
                continue;
            if (key == "header.from") {
                std::string v = Lower(t.text);
                if (const std::size_t at = v.rfind('@'); at != std::string::npos)
                    v.erase(0, at + 1);
                r.headerFrom = std::move(v);
            }
            t = tokens.Next();
        }
        // Entries past the limit are still parsed, then dropped.
        if (out.results.size() < kAuthResultLimit)
            out.results.push_back(std::move(r));
        skipToSemicolon();
    }
    return out;
}

std::string TopAuthservId(const std::vector<std::string>& values)
{
    return values.empty() ? std::string() : ParseAuthenticationResults(values.front()).authservId;
}

DmarcVerdict TrustedDmarc(const std::vector<std::string>& values, const std::vector<std::string>& trustedIds,
                          std::string_view domain)
{
    if (values.empty())
        return DmarcVerdict::NoEvidence;
    // Empty only until the first value is read, since an empty id returns at once; afterwards it
    // names the run.
    std::string runId;
    bool pass = false, fail = false;
    for (const std::string& value : values) {
        const AuthResults parsed = ParseAuthenticationResults(value);
        if (runId.empty()) {
            runId = parsed.authservId;
            // The comparison is exact and the parsed id is lower case, so trustedIds must be lower
            // case too.
            if (runId.empty() || std::find(trustedIds.begin(), trustedIds.end(), runId) == trustedIds.end())
                return DmarcVerdict::NoEvidence;
        } else if (parsed.authservId != runId) {
            break;  // the run ends: what lies below may come from anyone
        }
        for (const AuthResult& r : parsed.results) {
            // A result without header.from counts for the domain asked about.
            if (r.method != "dmarc" || (!r.headerFrom.empty() && !SameDomain(r.headerFrom, domain)))
                continue;
            if (r.result == "pass")
                pass = true;
            else if (r.result == "fail" || r.result == "hardfail")
                fail = true;
        }
    }
    // Checked first, so one pass outweighs any fail in the run.
    if (pass)
        return DmarcVerdict::Pass;
    return fail ? DmarcVerdict::Fail : DmarcVerdict::NoEvidence;
}

}  // namespace brands
