#include "mail/reply.h"

#include <charconv>

#include "mail/ascii.h"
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
            const bool last = line.size() < 4 || mail_ascii::EqualsNoCase(std::string_view(line).substr(0, 4), endTag);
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
    if (mail_ascii::EqualsNoCase(code, "+OK"))
        reply.SetNumericCode(1);
    else if (mail_ascii::EqualsNoCase(code, "-ERR"))
        reply.SetNumericCode(2);
    else
        throw EIdException("Unrecognized POP3 Response Header:\n\"" + ReplyText(reply) + "\"");
    if (reply.NumericCode() != expected)
        throw EIdProtocolReplyError(reply.NumericCode(), ReplyText(reply));
    return reply.NumericCode();
}

std::vector<std::string> ReadDotBlock(TIdLineSource& source)
{
    std::vector<std::string> lines;
    std::size_t bytes = 0;
    for (;;) {
        std::string line = source.ReadLn();
        if (line == ".")
            return lines;
        bytes += line.size();
        if (lines.size() >= kMaxReplyLines || bytes > kMaxReplyBytes)
            throw EIdReplyTooLarge(kReplyTooLarge);
        if (line.size() > 1 && line[0] == '.')
            line.erase(0, 1);  // dot-stuffed
        lines.push_back(std::move(line));
    }
}

void ReadHeaderBlock(TIdLineSource& source, const std::function<void(std::string&&)>& sink)
{
    std::size_t lines = 0, bytes = 0;
    for (;;) {
        std::string line = source.ReadLn();
        if (line == ".")
            return;
        bytes += line.size();
        // Every line counts, empty ones too, so a block without its dot line ends.
        if (++lines > kMaxReplyLines || bytes > kMaxReplyBytes)
            throw EIdReplyTooLarge(kHeaderBlockTooLarge);
        if (!line.empty())
            sink(std::move(line));
    }
}

void ReadDotBody(TIdLineSource& source, const std::function<void(std::string_view)>& sink)
{
    for (;;) {
        std::string line = source.ReadLn();
        if (line == ".")
            return;
        line += "\r\n";
        const std::string_view text = line[0] == '.' ? std::string_view(line).substr(1) : std::string_view(line);
        sink(text);
    }
}

}  // namespace mail_reply
