// Address text: parse, format, and parse the formatted text again, for one
// item and for a list. Only the parse error may come out.
#include "fuzz_support.h"
#include "mail/address.h"
#include "mail/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string s(reinterpret_cast<const char*>(data), size);
    try {
        TIdEMailAddressItem item(s);
        const std::string text = item.Text();
        item.FormatAddress();
        TIdEMailAddressItem again(text);
        again.Text();
    } catch (const EIdEmailParseError&) {
    }
    TIdEMailAddressList list;
    try {
        AssignAddressList(list, s);
    } catch (const EIdEmailParseError&) {
    }
    std::string joined;
    for (const auto& item : list.Items)
        joined += (joined.empty() ? "" : ", ") + item.Text();
    try {
        TIdEMailAddressList again;
        AssignAddressList(again, joined);
    } catch (const EIdEmailParseError&) {
    }
    return 0;
}
