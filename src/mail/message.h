#pragma once
// The message header record: raw header lines and the fields filled from them.
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "mail/address.h"
#include "mail/antifreeze.h"
#include "platform/work_turns.h"

// Raw header lines, one entry per received line (a folded header takes
// several entries). A field name ends at the first colon; names compare
// without regard to case; values are unfolded when read.
class TIdHeaderList {
public:
    int Count() const { return static_cast<int>(Lines.size()); }
    const std::string& operator[](int i) const { return Lines.at(static_cast<std::size_t>(i)); }
    void Add(std::string line) { Lines.push_back(std::move(line)); }
    void Clear() { Lines.clear(); }

    // Line i up to its first colon, ASCII letters upper-cased, nothing trimmed;
    // empty for an index out of range.
    std::string HeaderName(int i) const;
    // Text after the colon of line i with its continuation lines joined by LF,
    // each piece trimmed; empty for an index out of range.
    // The lookups below give turns (when passed) for the lines they go through.
    std::string HeaderValueAt(int i, WorkTurns* turns = nullptr) const;
    // First line whose name equals name without regard to case, or -1.
    int IndexOfHeader(const std::string& name, WorkTurns* turns = nullptr) const;
    // Value of the first occurrence; empty when absent.
    std::string HeaderValue(const std::string& name, WorkTurns* turns = nullptr) const;
    // Appends the value of every occurrence, in order; never empties list.
    // A null list does nothing.
    void ExtractValues(const std::string& name, std::vector<std::string>* list, WorkTurns* turns = nullptr) const;
    void ExtractValues(const std::string& name, std::vector<std::string>& list, WorkTurns* turns = nullptr) const
    {
        ExtractValues(name, &list, turns);
    }

    std::vector<std::string> Lines;

private:
    bool NameIs(int i, std::string_view name, WorkTurns* turns) const;
};

enum TIdMessagePriority { mpHighest, mpHigh, mpNormal, mpLow, mpLowest };

// Why a header block that was read to its end could not be taken as it came.
// The session is still in step: only this message is affected.
enum class THeaderFault {
    None,
    LineTooLong,   // a line past the reader's limit was dropped (rest of the block kept)
    Undecodable,   // ApplyHeaders raised (bad Q pair, address parse error, ...)
};
enum TIdMessageEncoding { meMIME, meUU };

class TIdMessage {
public:
    // Settings; nothing on the header path depends on them.
    std::string AttachmentEncoding = "MIME";
    TIdMessageEncoding Encoding = meMIME;
    bool NoEncode = false;
    bool NoDecode = false;
    // False: To, Cc and Reply-To are read for their failures alone and the
    // three lists stay empty, for a reader that never looks at them (a long
    // list would otherwise cost far more than its header lines).
    bool KeepAddressLists = true;
    // From's display name is kept up to this many bytes, for a reader that
    // looks no further (a huge name would otherwise be held once more).
    std::size_t SenderNameLimit = std::string::npos;
    // False: Subject is read for its failure alone (a bad Q pair raises as
    // it would) and stays empty, for a reader that decodes the raw value in
    // its own way and would throw the decoded one away.
    bool KeepSubject = true;

    TIdHeaderList Headers;
    TIdHeaderList ExtraHeaders;
    std::string ContentType;              // raw value
    std::string CharSet;                  // upper case, from ContentType
    std::string ContentTransferEncoding;  // raw value
    std::string ContentDisposition;       // raw value
    std::string Subject;                  // encoded words decoded
    TIdEMailAddressItem From;             // encoded words decoded
    std::string MsgId;                    // raw "Message-Id"
    std::vector<std::string> NewsGroups;
    TIdEMailAddressList Recipients;       // "To", decoded
    TIdEMailAddressList CCList;           // "Cc", decoded
    TIdEMailAddressList BccList;
    std::string Organization;
    TIdEMailAddressItem ReceiptRecipient;
    std::string References;
    TIdEMailAddressList ReplyTo;
    // Local date-time as days since 1899-12-30 (fraction = time of day).
    double Date = 0;
    TIdEMailAddressItem Sender;
    TIdMessagePriority Priority = mpNormal;
    std::vector<std::string> MIMEBoundary;  // boundary stack, top at back()
    std::vector<std::string> Body;
    // Set by the header reader (FetchHeader) when the block was read to its
    // dot line but not taken as it came: LineTooLong when a line was dropped
    // (it wins over Undecodable), else Undecodable when ApplyHeaders raised.
    // HeaderFailure holds what ApplyHeaders raised, with either fault; the
    // fields of its later steps stay cleared. ClearMessage resets both.
    THeaderFault HeaderFault = THeaderFault::None;
    std::exception_ptr HeaderFailure;
    // Where ApplyHeaders gives turns through a large header: the owner's
    // (a run passes its own), else the anti-freeze hook's on this thread, as
    // the connection's waits give theirs. Null: none. ClearMessage keeps it.
    WorkTurns* Turns = &TIdAntiFreeze::ThreadTurns();

    // Empties every header field, the lists, Headers and the body.
    void ClearMessage();
    // Fills the fields from Headers. May raise EConvertError (bad Q-encoding)
    // or EIdEmailParseError; fields of later steps then stay cleared. Called
    // by the header reader, which keeps such a failure in HeaderFailure.
    void ApplyHeaders();
    // ApplyHeaders for a header reader: a failure concerns this message only,
    // so it is noted (HeaderFault, HeaderFailure) instead of raised. A close
    // request is no std::exception and still passes.
    void ApplyHeadersNoting();
};

// header_text::DecodeEncodedWords (header_text/encoded_words.h), giving
// turns (when passed) through a long value.
std::string DecodeHeaderWords(std::string value, WorkTurns* turns = nullptr);
// header_text::CheckEncodedWords: raises what DecodeHeaderWords would.
void CheckHeaderWords(const std::string& value, WorkTurns* turns = nullptr);

// An RFC 822 date (weekday optional, day and month in either order, blanks or
// hyphens between, zone optional) converted to local time, as days since
// 1899-12-30. An unreadable date counts as day 0 before the conversion.
double ReadRfc822Date(const std::string& value);
