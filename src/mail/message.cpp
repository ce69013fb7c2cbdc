/*
 * Turns the raw lines in a message's Headers into its fields: each value is looked up by name,
 * decoded or parsed where needed, and stored. A header reader adds the lines and then calls
 * ApplyHeadersNoting, which runs ApplyHeaders and records a failure in the message instead of
 * passing it on. The steps run in a fixed order, so a raise leaves the fields of later steps as
 * they were, which is empty only if ClearMessage ran first.
 */
#include "mail/message.h"

#include <charconv>

#include "platform/ascii.h"
#include "platform/text.h"

namespace {

// Text after the first `key` (e.g. "CHARSET=") of an upper-cased content
// type: up to the next double quote when quoted, else up to `stop` (or all).
std::string ContentTypeParameter(std::string_view upperType, std::string_view key, char stop)
{
    const std::size_t at = upperType.find(key);
    if (at == std::string::npos)
        return {};
    std::string_view rest = upperType.substr(at + key.size());
    if (!rest.empty() && rest.front() == '"') {
        rest.remove_prefix(1);
        // Without a closing quote, find gives npos and the whole rest is taken.
        return std::string(rest.substr(0, rest.find('"')));
    }
    return std::string(stop == '\0' ? rest : rest.substr(0, rest.find(stop)));
}

// Splits at commas, except while exactly one double quote has been seen in
// the current piece; pieces trimmed, empty ones dropped.
std::vector<std::string> SplitNewsGroups(const std::string& value, WorkTurns* turns)
{
    std::vector<std::string> groups;
    std::string piece;
    int quotes = 0;
    auto flush = [&] {
        Breathe(turns, piece.size());
        std::string t = Trim(piece);
        if (!t.empty())
            groups.push_back(std::move(t));
        piece.clear();
        quotes = 0;
    };
    for (char c : value) {
        // A comma splits at zero quotes or from the second on: "a,b",c gives "a,b" with its
        // quotes, then c. An unclosed quote keeps the rest as one piece.
        if (c == ',' && quotes != 1) {
            flush();
            continue;
        }
        if (c == '"')
            ++quotes;
        piece += c;
    }
    // The last piece has no comma after it to flush it.
    flush();
    return groups;
}

// Words are tried before numbers; whatever matches neither, an empty value included, ends as 3,
// which is mpNormal.
TIdMessagePriority ReadPriority(const std::string& value)
{
    const std::string lower = ascii::LowerCase(value);
    // "non-urgent" means low priority; it must not be caught by "urgent".
    if (lower.find("non-urgent") != std::string::npos)
        return mpLow;
    if (lower.find("urgent") != std::string::npos)
        return mpHigh;
    if (lower.find("non-priority") != std::string::npos)
        return mpLow;
    std::string number = Trim(value);
    // Keeps the first word, so "1 (Highest)" is read as 1.
    number = number.substr(0, number.find(' '));
    int n = 3;
    const char* first = number.data();
    const char* last = first + number.size();
    // from_chars takes no leading plus, so it is stepped over; "+-1" keeps its plus and fails to
    // parse.
    if (first != last && *first == '+' && number.size() > 1 && first[1] != '-')
        ++first;
    auto [end, ec] = std::from_chars(first, last, n);
    // Trailing characters or a number too large for int count as unreadable, giving normal rather
    // than the nearest end.
    if (ec != std::errc() || end != last || number.empty())
        n = 3;
    // Numbers outside 1..5 are held as the nearest priority.
    const long long ordinal = static_cast<long long>(n) - 1;
    // The subtraction is done in long long because the smallest int minus 1 would overflow. 0
    // becomes -1 and gives mpHighest; 9 becomes 8 and gives mpLowest.
    if (ordinal < mpHighest)
        return mpHighest;
    if (ordinal > mpLowest)
        return mpLowest;
    return static_cast<TIdMessagePriority>(ordinal);
}

}  // namespace

void TIdMessage::ClearMessage()
{
    BccList.Clear();
    CCList.Clear();
    Recipients.Clear();
    ReplyTo.Clear();
    From.SetText({});
    Sender.SetText({});
    ReceiptRecipient.SetText({});
    Subject.clear();
    HeaderFault = THeaderFault::None;
    HeaderFailure = nullptr;
    MsgId.clear();
    Organization.clear();
    References.clear();
    ContentType.clear();
    CharSet.clear();
    ContentTransferEncoding.clear();
    ContentDisposition.clear();
    Date = 0;
    NewsGroups.clear();
    Headers.Clear();
    ExtraHeaders.Clear();
    // ApplyHeaders only pushes onto this stack, so boundaries of an earlier message would stay
    // without this.
    MIMEBoundary.clear();
    Priority = mpNormal;
    Body.clear();
}

void TIdMessage::ApplyHeaders()
{
    const auto value = [this](const char* name) { return Headers.HeaderValue(name, Turns); };
    ContentType = value("Content-Type");
    const std::string upperType = ascii::UpperCase(ContentType);
    CharSet = ContentTypeParameter(upperType, "CHARSET=", ';');
    ContentTransferEncoding = value("Content-Transfer-Encoding");
    ContentDisposition = value("Content-Disposition");
    if (KeepSubject)
        Subject = DecodeHeaderWords(value("Subject"), Turns);
    else
        CheckHeaderWords(value("Subject"), Turns);
    From.SetText(DecodeHeaderWords(value("From"), Turns), Turns, SenderNameLimit);
    MsgId = value("Message-Id");
    NewsGroups = SplitNewsGroups(value("Newsgroups"), Turns);
    const auto addresses = [this](TIdEMailAddressList& list, const std::string& text) {
        if (KeepAddressLists)
            AssignAddressList(list, text, Turns);
        else
            CheckAddressList(text, Turns);
    };
    addresses(Recipients, DecodeHeaderWords(value("To"), Turns));
    addresses(CCList, DecodeHeaderWords(value("Cc"), Turns));
    Organization = value("Organization");
    ReceiptRecipient.SetText(value("Disposition-Notification-To"), Turns);
    // Return-Receipt-To counts only when the first header leaves no text.
    if (ReceiptRecipient.Text().empty())
        ReceiptRecipient.SetText(value("Return-Receipt-To"), Turns);
    References = value("References");
    addresses(ReplyTo, value("Reply-To"));
    Date = ReadRfc822Date(value("Date"));
    Sender.SetText(value("Sender"), Turns);
    std::string priority = value("Priority");
    if (priority.empty())
        priority = value("X-Priority");
    Priority = ReadPriority(priority);
    const std::string boundary = ContentTypeParameter(upperType, "BOUNDARY=", '\0');
    // Applying the same headers again does not stack the boundary twice. It was cut from the
    // upper-cased type, so it is held in upper case.
    if (!boundary.empty() && (MIMEBoundary.empty() || !ascii::EqualsNoCase(MIMEBoundary.back(), boundary)))
        MIMEBoundary.push_back(boundary);
}

void TIdMessage::ApplyHeadersNoting()
{
    try {
        ApplyHeaders();
    } catch (const std::exception&) {
        // ReadHeaderBlock may have set LineTooLong already, and that fault must stay.
        if (HeaderFault == THeaderFault::None)
            HeaderFault = THeaderFault::Undecodable;
        HeaderFailure = std::current_exception();
    }
}
