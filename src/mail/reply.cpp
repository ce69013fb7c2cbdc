#include "mail/reply.h"

#include <charconv>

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
