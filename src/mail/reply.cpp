#include "mail/reply.h"

#include <charconv>

#include "platform/ascii.h"
#include "mail/exceptions.h"
#include "platform/text.h"

void TIdRFCReply::SetNumericCode(int code)
{
    numericCode_ = code;
    if (code > 0)
        textCode_ = std::to_string(code);
}

void TIdRFCReply::SetTextCode(const std::string& code)
{
    textCode_ = code;
    if (code.empty())
        return;
    int value = 0;
    const char* first = code.data();
    const char* last = code.data() + code.size();
    if (*first == '+' && code.size() > 1 && first[1] != '-')
        ++first;  // a leading plus sign is part of a decimal number
    auto [end, ec] = std::from_chars(first, last, value);
    numericCode_ = (ec == std::errc() && end == last) ? value : 0;
}

void TIdRFCReply::Clear()
{
    numericCode_ = 0;
    textCode_.clear();
    Text.clear();
}

namespace mail_reply {

namespace {

const char kReplyTooLarge[] = "Reply exceeds 100000 lines or 16 MiB; reading stopped.";
const char kHeaderBlockTooLarge[] = "Header block exceeds 100000 lines or 16 MiB; reading stopped.";

// Next line of one reply: trimmed, empty ones skipped. Skipped lines count
// towards the reply's line limit too, so an endless stream of blanks ends.
class ReplyLines {
public:
    explicit ReplyLines(TIdLineSource& source) : source_(source) {}
    std::string Next()
    {
        for (;;) {
            std::string line = Trim(source_.ReadLn());
            bytes_ += line.size();
            if (++lines_ > kMaxReplyLines || bytes_ > kMaxReplyBytes)
                throw EIdReplyTooLarge(kReplyTooLarge);
            if (!line.empty())
                return line;
        }
    }

private:
    TIdLineSource& source_;
    std::size_t lines_ = 0;
    std::size_t bytes_ = 0;
};

}  // namespace

void ReadReply(TIdLineSource& source, TIdRFCReply& reply)
{
    ReplyLines reader(source);
    std::vector<std::string> lines{reader.Next()};
    const std::string first = lines.front();  // a copy: the vector grows below
    if (first.size() > 3 && first[3] == '-') {
        const std::string endTag = first.substr(0, 3) + " ";
        for (;;) {
            std::string line = reader.Next();
            const bool last = line.size() < 4 || ascii::EqualsNoCase(std::string_view(line).substr(0, 4), endTag);
            lines.push_back(std::move(line));
            if (last)
                break;
        }
    }
    reply.Clear();
    std::string code = Trim(std::string_view(lines.front()).substr(0, 4));
    if (code.size() == 4 && code[3] == '-')
        code.resize(3);
    reply.SetTextCode(code);
    for (const std::string& line : lines)
        reply.Text.push_back(line.size() > 4 ? line.substr(4) : std::string());
}

std::string ReplyText(const TIdRFCReply& reply)
{
    std::string text;
    for (const std::string& line : reply.Text)
        text += line + "\r\n";
    return text;
}

int ClassifyPop3(TIdRFCReply& reply, int expected)
{
    const std::string& code = reply.TextCode();
    if (ascii::EqualsNoCase(code, "+OK"))
        reply.SetNumericCode(1);
    else if (ascii::EqualsNoCase(code, "-ERR"))
        reply.SetNumericCode(2);
    else
        throw EIdException("Unrecognized POP3 Response Header:\n\"" + ReplyText(reply) + "\"",
                           FailureReason::NotPop3Reply);
    if (reply.NumericCode() != expected)
        throw EIdProtocolReplyError(reply.NumericCode(), ReplyText(reply));
    return reply.NumericCode();
}

void ReadDotLines(TIdLineSource& source, const std::function<void(std::string&&)>& sink)
{
    for (;;) {
        std::string line = source.ReadLn();
        if (line == ".")
            return;
        if (line.size() > 1 && line[0] == '.')
            line.erase(0, 1);  // dot-stuffed
        sink(std::move(line));
    }
}

std::vector<std::string> ReadDotBlock(TIdLineSource& source)
{
    std::vector<std::string> lines;
    std::size_t bytes = 0;
    ReadDotLines(source, [&](std::string&& line) {
        bytes += line.size();
        if (lines.size() >= kMaxReplyLines || bytes > kMaxReplyBytes)
            throw EIdReplyTooLarge(kReplyTooLarge);
        lines.push_back(std::move(line));
    });
    return lines;
}

namespace {

// The rest of a line that ReadLn found too long, up to and including its LF;
// held no more than a receive buffer at a time.
void DropLine(TIdLineSource& source, std::size_t& bytes)
{
    for (;;) {
        const std::string_view some = source.PeekBytes();
        const std::size_t lf = some.find('\n');
        const std::size_t taken = lf == std::string_view::npos ? some.size() : lf + 1;
        source.SkipBytes(taken);
        bytes += taken;
        if (bytes > kMaxReplyBytes)
            throw EIdReplyTooLarge(kHeaderBlockTooLarge);
        if (lf != std::string_view::npos)
            return;
    }
}

}  // namespace

bool ReadHeaderBlock(TIdLineSource& source, const std::function<void(std::string&&)>& sink)
{
    std::size_t lines = 0, bytes = 0;
    bool dropped = false;
    for (;;) {
        std::string line;
        try {
            line = source.ReadLn();
        } catch (const EIdReadLnMaxLineLengthExceeded&) {
            // One bad header line costs that line, not the session.
            DropLine(source, bytes);
            dropped = true;
        }
        if (line == ".")
            return dropped;
        bytes += line.size();
        // Every line counts, empty and dropped ones too, so a block without its dot line ends.
        if (++lines > kMaxReplyLines || bytes > kMaxReplyBytes)
            throw EIdReplyTooLarge(kHeaderBlockTooLarge);
        if (!line.empty())
            sink(std::move(line));
    }
}

namespace {

// Where the body reader stands: at the start of a line, after a dot that
// starts one, after that dot and a CR, or inside a line.
enum class BodyAt { LineStart, Dot, DotCr, Inside };

}  // namespace

// One pass over each chunk, so the time is linear and the memory one chunk
// whatever the message; the state carries a marker split between chunks.
void ReadDotBody(TIdLineSource& source, const std::function<void(std::string_view)>& sink)
{
    BodyAt at = BodyAt::LineStart;
    std::string out;
    for (;;) {
        const std::string_view in = source.PeekBytes();
        out.clear();
        std::size_t i = 0;
        while (i < in.size()) {
            switch (at) {
            case BodyAt::LineStart:
                if (in[i] == '.') {
                    ++i;  // held back: the end marker or dot-stuffing
                    at = BodyAt::Dot;
                } else {
                    at = BodyAt::Inside;
                }
                break;
            case BodyAt::Dot:
            case BodyAt::DotCr:
                if (in[i] == '\n') {
                    source.SkipBytes(i + 1);
                    if (!out.empty())
                        sink(out);
                    return;
                }
                if (at == BodyAt::Dot && in[i] == '\r') {
                    ++i;  // held back until the next byte tells
                    at = BodyAt::DotCr;
                    break;
                }
                if (at == BodyAt::DotCr)
                    out += '\r';
                at = BodyAt::Inside;  // the stuffed dot stays out
                break;
            case BodyAt::Inside: {
                const std::size_t lf = in.find('\n', i);
                const std::size_t end = lf == std::string_view::npos ? in.size() : lf + 1;
                out.append(in.substr(i, end - i));
                i = end;
                if (lf != std::string_view::npos)
                    at = BodyAt::LineStart;
                break;
            }
            }
        }
        source.SkipBytes(in.size());
        if (!out.empty())
            sink(out);
    }
}

}  // namespace mail_reply
