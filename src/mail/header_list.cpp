#include "platform/ascii.h"
#include "mail/message.h"
#include "platform/text.h"

namespace {

bool IsBlankOrTab(char c)
{
    return c == ' ' || c == '\t';
}

void TrimRightInPlace(std::string& s)
{
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20)
        s.pop_back();
}

}  // namespace

std::string TIdHeaderList::HeaderName(int i) const
{
    if (i < 0 || i >= Count())
        return {};
    const std::string& line = (*this)[i];
    const int colon = FindSubstring(":", line);
    if (colon == 0)
        return {};
    return ascii::UpperCase(std::string_view(line).substr(0, static_cast<std::size_t>(colon - 1)));
}

std::string TIdHeaderList::HeaderValueAt(int i, WorkTurns* turns) const
{
    if (i < 0 || i >= Count())
        return {};
    const std::string& line = (*this)[i];
    const std::size_t start = HeaderName(i).size() + 1;  // just after the colon
    std::string value = Trim(start < line.size() ? std::string_view(line).substr(start) : std::string_view());
    auto isContinuation = [this](int next) {
        return next < Count() && !Lines[static_cast<std::size_t>(next)].empty() &&
               IsBlankOrTab(Lines[static_cast<std::size_t>(next)].front());
    };
    std::size_t total = value.size();
    for (int next = i + 1; isContinuation(next); ++next)
        total += Lines[static_cast<std::size_t>(next)].size() + 1;
    value.reserve(total);
    // Unfold: each piece trimmed, joined by one LF. Only the right end of the
    // value can need trimming again, so this stays linear in the value's size.
    for (int next = i + 1; isContinuation(next); ++next) {
        const std::string& piece = Lines[static_cast<std::size_t>(next)];
        Breathe(turns, piece.size() + 2);
        TrimRightInPlace(value);
        value += '\n';
        value += TrimmedView(piece);
    }
    // As Trim(value), without a copy: the left end holds blanks only when
    // the first piece was empty.
    TrimRightInPlace(value);
    std::size_t b = 0;
    while (b < value.size() && static_cast<unsigned char>(value[b]) <= 0x20)
        ++b;
    value.erase(0, b);
    return value;
}

// Whether line i's name equals name without regard to case, reading no more
// of the line than name's length and its colon: a colon is never a trail
// byte, so the name ends at the first colon the lead-byte walk meets.
bool TIdHeaderList::NameIs(int i, std::string_view name, WorkTurns* turns) const
{
    const std::string& line = Lines[static_cast<std::size_t>(i)];
    Breathe(turns, name.size() + 16);
    if (name.empty())
        return HeaderName(i).empty();
    if (line.size() <= name.size() || line[name.size()] != ':')
        return false;  // the name would end elsewhere, or the line has none
    const std::string_view head = std::string_view(line).substr(0, name.size() + 1);
    return ascii::EqualsNoCase(head.substr(0, name.size()), name) &&
           FindSubstring(":", head) == static_cast<int>(name.size()) + 1;
}

int TIdHeaderList::IndexOfHeader(const std::string& name, WorkTurns* turns) const
{
    for (int i = 0; i < Count(); ++i)
        if (NameIs(i, name, turns))
            return i;
    return -1;
}

std::string TIdHeaderList::HeaderValue(const std::string& name, WorkTurns* turns) const
{
    return HeaderValueAt(IndexOfHeader(name, turns), turns);
}

void TIdHeaderList::ExtractValues(const std::string& name, std::vector<std::string>* list, WorkTurns* turns) const
{
    if (list == nullptr)
        return;
    for (int i = 0; i < Count(); ++i)
        if (NameIs(i, name, turns))
            list->push_back(HeaderValueAt(i, turns));
}
