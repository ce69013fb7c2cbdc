/*
 * Finds the allow-list string that spares a sender and words the line reporting it.
 */
#include "main_window/allow_list.h"

#include "platform/sjis.h"

const char kAllowListFile[] = "allow_list.txt";

int AllowListMatch(const PatternSet& allow, std::string_view sender)
{
    if (allow.Count() == 0)
        return -1;
    // substr clamps the length, so a shorter or empty sender is passed whole.
    return allow.FirstMatch(sender.substr(0, kWorkingCopy));
}

std::string AllowKeptLine(int n, const std::string& pattern)
{
    static const std::string kKept = Sjis(" 許可リストにより残します [allow string='");
    return MessageNumberText(n) + kKept + pattern + "']";
}
