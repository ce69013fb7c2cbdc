#pragma once
// Server replies, read from a source of lines: the framing of one reply
// (blank lines skipped, multi-line on a 4th byte "-"), the POP3 status check,
// the dot-ended blocks that follow some replies, and the limits that keep a
// server that never ends one from taking all the memory. The connection under
// it only reads lines and bytes and writes lines.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/line_source.h"

// One server reply: status token, numeric code and the reply lines.
class TIdRFCReply {
public:
    int NumericCode() const { return numericCode_; }
    // A positive code also sets TextCode to its decimal text.
    void SetNumericCode(int code);
    const std::string& TextCode() const { return textCode_; }
    // A non-empty token also sets NumericCode to its decimal value (0 when it is no number).
    void SetTextCode(const std::string& code);
    // The reply lines, each without its first four bytes.
    std::vector<std::string> Text;
    // NumericCode 0, Text and TextCode empty.
    void Clear();

private:
    int numericCode_ = 0;
    std::string textCode_;
};

namespace mail_reply {

// Limits of one reply (blank lines skipped before or inside it included) and
// of one dot-ended block, in lines and in bytes: past either, EIdReplyTooLarge.
inline constexpr std::size_t kMaxReplyLines = 100000;
inline constexpr std::size_t kMaxReplyBytes = 16u << 20;

// Reads one reply into reply. Lines are trimmed and empty ones skipped; a
// first line whose 4th byte is "-" goes on up to a line shorter than 4 bytes
// or one starting with its first three bytes and a space (any case).
void ReadReply(TIdLineSource& source, TIdRFCReply& reply);
// POP3 status: NumericCode 1 for "+OK", 2 for "-ERR" (any case). Raises
// EIdException for any other status and EIdProtocolReplyError for a code
// other than expected; returns the code.
int ClassifyPop3(TIdRFCReply& reply, int expected);
// Every Text line followed by CR LF: the text of the exceptions above.
std::string ReplyText(const TIdRFCReply& reply);

// Lines up to the one holding a single dot, dot-unstuffed (CAPA, UIDL).
std::vector<std::string> ReadDotBlock(TIdLineSource& source);
// The same lines one by one to sink, without the reply limits: for a listing
// whose caller keeps only what it needs.
void ReadDotLines(TIdLineSource& source, const std::function<void(std::string&&)>& sink);
// The header block after TOP: lines up to the one holding a single dot go to
// sink, empty ones skipped and no dot-unstuffing, as the header reader
// expects. A line past the source's line limit is read to its LF and
// dropped, a receive buffer at a time, and the block goes on; its bytes count
// towards the block's limits. Answers whether a line was dropped.
bool ReadHeaderBlock(TIdLineSource& source, const std::function<void(std::string&&)>& sink);
// A message after RETR, taken as bytes with no line limit: everything up to
// the line holding a single dot (ended by CR LF or a bare LF, as ReadLn ends
// lines) goes to sink in chunks, each at most what one PeekBytes gave, with
// line breaks as they came and the first "." of every other line that starts
// with one removed. An empty message gives no chunk. The bytes after the dot
// line stay unread.
void ReadDotBody(TIdLineSource& source, const std::function<void(std::string_view)>& sink);

}  // namespace mail_reply
