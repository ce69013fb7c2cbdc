// Address text: a small scanner for display names, angle brackets, quoted
// text with backslash escapes and comments; and the formatting back.
#include "mail/address.h"

#include <algorithm>
#include <string_view>

#include "mail/exceptions.h"
#include "platform/text.h"

namespace {

bool IsAtomChar(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-/=?_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Remaining text of a value being scanned: a view whose front moves on. The
// delimiter search starts afresh at the front each time, as a search in a
// new string would, and never matches on a Shift_JIS trail byte.
class Rest {
public:
    explicit Rest(std::string_view s) : s_(s) {}
    // 1-based position of the first byte of set, 0 when none.
    std::size_t FirstOf(std::string_view set) const
    {
        for (std::size_t i = 0; i < s_.size(); ++i) {
            if (set.find(s_[i]) != std::string_view::npos)
                return i + 1;
            if (IsDBCSLeadByte(static_cast<unsigned char>(s_[i])))
                ++i;
        }
        return 0;
    }
    std::string_view Before(std::size_t pos) const { return s_.substr(0, pos - 1); }
    char At(std::size_t pos) const { return s_[pos - 1]; }
    // R := R from position pos + 1 on.
    void DropThrough(std::size_t pos) { s_.remove_prefix(std::min(pos, s_.size())); }
    void TrimLeft()
    {
        while (!s_.empty() && static_cast<unsigned char>(s_.front()) <= 0x20)
            s_.remove_prefix(1);
    }
    bool Empty() const { return s_.empty(); }
    std::string_view View() const { return s_; }

private:
    std::string_view s_;
};

constexpr std::string_view kSixDelimiters("(\"< @\t");
constexpr std::size_t kReserveFrom = std::size_t{1} << 16;

// Whether text must be quoted: a byte outside the allowed set occurs. Bytes
// are judged one by one.
bool NeedsQuotes(std::string_view text, bool blankAllowed)
{
    std::size_t i = 0;
    while (i < text.size() && (IsAtomChar(static_cast<unsigned char>(text[i])) || (blankAllowed && text[i] == ' ')))
        ++i;
    return i < text.size();
}

// Trim in place. Text is only ever added at the end of a name, and after a
// trim its first byte is no blank, so repeated trims cost only what was added.
void TrimInPlace(std::string& s)
{
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20)
        s.pop_back();
    std::size_t b = 0;
    while (b < s.size() && static_cast<unsigned char>(s[b]) <= 0x20)
        ++b;
    s.erase(0, b);
}

// Whether a text that only grows at its end (or is emptied) holds a byte
// above 0x20; the blank prefix already seen is not read again.
class GrowingText {
public:
    std::string text;
    bool HasNonBlank()
    {
        for (; blank_ < text.size(); ++blank_)
            if (static_cast<unsigned char>(text[blank_]) > 0x20)
                return true;
        return false;
    }
    void Clear()
    {
        text.clear();
        blank_ = 0;
    }

private:
    std::size_t blank_ = 0;
};

std::string LeftTrimmed(std::string_view s)
{
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20)
        s.remove_prefix(1);
    return std::string(s);
}

}  // namespace

void TIdEMailAddressItem::SetText(const std::string& value, WorkTurns* turns, std::size_t nameLimit)
{
    Address.clear();
    Name.clear();
    const std::string_view trimmed = TrimmedView(value);  // a view: a long value is not copied
    if (trimmed.empty())
        return;
    Rest r(trimmed);
    std::size_t pos = r.FirstOf(kSixDelimiters);
    if (pos == 0) {
        Address = trimmed;
        return;
    }
    // Both only grow, and never past the value: a long value reserves that
    // much at once instead of doubling as it grows (pages not written cost
    // no memory), so a huge name is held once, not copied into twice its size.
    if (trimmed.size() > kReserveFrom) {
        Name.reserve(std::min(trimmed.size(), nameLimit));
        Address.reserve(trimmed.size());
    }
    // Every append goes through here: Name stops growing at its limit.
    const auto add = [&](std::string& target, std::string_view piece) {
        if (&target == &Name && Name.size() + piece.size() > nameLimit)
            piece = piece.substr(0, nameLimit - std::min(nameLimit, Name.size()));
        target += piece;
    };
    bool inQuote = false, inAddress = false, bracketSeen = false, atSeen = false;
    int depth = 0;
    while (pos != 0) {
        Breathe(turns, pos);
        const std::string_view before = r.Before(pos);
        switch (r.At(pos)) {
        case ' ':
        case '\t':
            if (pos == 1) {
                r.DropThrough(1);
                break;
            }
            if (atSeen)
                add(Address, TrimmedView(before));
            else
                add(Name, before), add(Name, r.View().substr(pos - 1, 1));
            r.DropThrough(pos);
            break;
        case '"':
            if (inQuote) {
                add(bracketSeen ? Address : Name, TrimmedView(before));
                inQuote = false;
            } else {
                // A quote after other text: that text goes where other
                // delimiters would put it, and the quote opens quoted text.
                add(inAddress ? Address : Name, before);
                inQuote = true;
            }
            r.DropThrough(pos);
            break;
        case '(':
            ++depth;
            if (pos > 1) {
                if (inAddress)
                    add(Address, TrimmedView(before));
                else if (depth == 1)
                    add(Name, before);
            }
            r.DropThrough(pos);
            break;
        case ')':
            --depth;
            r.DropThrough(pos);
            break;
        case '.':
            if (bracketSeen) {
                Address += Trim(before) + ".";
                r.DropThrough(pos);
                r.TrimLeft();
            } else {
                Address.append(before).push_back('.');
                r.DropThrough(pos);
            }
            break;
        case '<':
            if (pos > 1)
                add(Name, before);
            TrimInPlace(Name);
            bracketSeen = inAddress = true;
            r.DropThrough(pos);
            break;
        case '>':
            inAddress = atSeen = false;
            Address += Trim(before);
            r.DropThrough(pos);
            break;
        case '@':
            atSeen = true;
            if (!inAddress && bracketSeen)
                throw EIdEmailParseError();
            inAddress = true;
            Address.append(before).push_back('@');
            r.DropThrough(pos);
            break;
        case '\\':
            if (inQuote) {
                std::string& target = inAddress ? Address : Name;
                add(target, before);
                if (pos < r.View().size())
                    add(target, r.View().substr(pos, 1));
            }
            r.DropThrough(pos + 1);
            break;
        }
        if (depth > 0)
            pos = r.FirstOf("()\\");
        else if (inQuote)
            pos = r.FirstOf("\"\\");
        else if (atSeen && bracketSeen)
            pos = r.FirstOf(".>(");
        else if (atSeen)
            pos = r.FirstOf(".( ");
        else if (inAddress)
            pos = r.FirstOf("\"(@>");
        else
            pos = r.FirstOf(kSixDelimiters);
    }
    if (inAddress && !bracketSeen)
        Address += Trim(r.View());
}

// Text built up to a limit: what would go past it is dropped unread.
class TIdEMailAddressItem::Capped {
public:
    explicit Capped(std::size_t limit) : limit_(limit) {}
    void Add(std::string_view piece)
    {
        if (text.size() < limit_)
            text.append(piece.substr(0, limit_ - text.size()));
    }
    void Add(char c) { Add(std::string_view(&c, 1)); }
    // text quoted when needed; a backslash before every backslash and quote.
    void AddQuoted(std::string_view piece, bool blankAllowed)
    {
        if (!NeedsQuotes(piece, blankAllowed))
            return Add(piece);
        Add('"');
        for (std::size_t i = 0; i < piece.size() && text.size() < limit_; ++i) {
            if (piece[i] == '\\' || piece[i] == '"')
                Add('\\');
            Add(piece[i]);
        }
        Add('"');
    }
    std::string text;

private:
    std::size_t limit_;
};

void TIdEMailAddressItem::AppendAddress(Capped& out) const
{
    if (Address.empty()) {
        if (!Name.empty())
            out.Add("<>");
        return;
    }
    const std::size_t at = Address.rfind('@');
    const std::string_view local = at == std::string::npos ? std::string_view() : std::string_view(Address).substr(0, at);
    const std::string_view domain = at == std::string::npos ? std::string_view() : std::string_view(Address).substr(at);
    std::size_t j = 0;
    while (j < local.size() && IsAtomChar(static_cast<unsigned char>(local[j])))
        ++j;
    if (j == local.size() || local[j] == '.') {
        if (!Name.empty())
            out.Add('<');
        out.Add(local);
        out.Add(domain);
        if (!Name.empty())
            out.Add('>');
        return;
    }
    out.Add('<');
    out.AddQuoted(local, false);
    out.Add(domain);
    out.Add('>');
}

std::string TIdEMailAddressItem::FormatAddress() const
{
    Capped out(std::string::npos);
    AppendAddress(out);
    return std::move(out.text);
}

std::string TIdEMailAddressItem::Text() const
{
    return Text(std::string::npos);
}

std::string TIdEMailAddressItem::Text(std::size_t limit) const
{
    Capped out(limit);
    // A name that only repeats the address in capitals is not shown.
    const bool nameIsAddress =
        Name.size() == Address.size() && std::equal(Address.begin(), Address.end(), Name.begin(), [](char a, char n) {
            return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 32) : a) == n;
        });
    if (!Name.empty() && !nameIsAddress) {
        out.AddQuoted(Name, true);
        out.Add(' ');
    }
    AppendAddress(out);
    return std::move(out.text);
}

namespace {

// Adds an item for text; drops it again when it reads empty or "<>".
void AddItem(TIdEMailAddressList& list, const std::string& text, WorkTurns* turns)
{
    TIdEMailAddressItem& item = list.Add();
    item.SetText(text, turns);  // on a parse error the item stays in the list
    const std::string shown = Trim(item.Text());
    if (shown.empty() || shown == "<>")
        list.Delete(list.Count() - 1);
}

// The reading of a list: take(text, dropEmpty) for each address found;
// dropEmpty where an address that reads empty or "<>" is no item.
template <typename Take>
void ReadAddressList(const std::string& value, WorkTurns* turns, Take&& take)
{
    if (TrimmedView(value).empty())
        return;
    Rest r(value);
    GrowingText pendingText;
    std::string& pending = pendingText.text;
    bool inQuote = false;
    int depth = 0;
    constexpr std::string_view kSevenDelimiters(":;(\", \t");
    std::size_t pos = r.FirstOf(kSevenDelimiters);
    if (pos == 0) {
        take(LeftTrimmed(value), false);
        return;
    }
    while (pos != 0) {
        Breathe(turns, pos);
        const std::string_view before = r.Before(pos);
        const char c = r.At(pos);
        switch (c) {
        case ' ':
        case '\t':
        case '"':
        case '(':
        case ')':
            pending.append(before).push_back(c);
            r.DropThrough(pos);
            if (c == '"')
                inQuote = !inQuote;
            else if (c == '(')
                ++depth;
            else if (c == ')')
                --depth;
            break;
        case ',':
            pending += before;
            take(pending, true);
            pendingText.Clear();
            r.DropThrough(pos);
            break;
        case ':':
            pendingText.Clear();  // a group name is dropped
            r.DropThrough(pos);
            break;
        case ';':
            pending += before;
            if (pendingText.HasNonBlank()) {
                take(LeftTrimmed(pending), false);
                pendingText.Clear();
            }
            r.DropThrough(pos);
            break;
        case '\\':
            pending.append(before).push_back('\\');
            if (pos < r.View().size())
                pending += r.At(pos + 1);
            r.DropThrough(pos + 1);
            break;
        }
        if (depth > 0)
            pos = r.FirstOf("(\\)");
        else if (inQuote)
            pos = r.FirstOf("\"\\");
        else
            pos = r.FirstOf(kSevenDelimiters);
    }
    if (!pendingText.HasNonBlank() && TrimmedView(r.View()).empty())
        return;
    pending += r.View();
    take(LeftTrimmed(pending), true);
}

}  // namespace

void AssignAddressList(TIdEMailAddressList& list, const std::string& value, WorkTurns* turns)
{
    list.Clear();
    ReadAddressList(value, turns, [&](const std::string& text, bool dropEmpty) {
        if (dropEmpty)
            AddItem(list, text, turns);
        else
            list.Add().SetText(text, turns);
    });
}

void CheckAddressList(const std::string& value, WorkTurns* turns)
{
    TIdEMailAddressItem scratch;
    ReadAddressList(value, turns, [&](const std::string& text, bool) { scratch.SetText(text, turns); });
}
