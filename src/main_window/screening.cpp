/*
 * Tests a message in a fixed order, by subject patterns or a missing subject, then sender
 * patterns, then the English rule, and builds the report line of the first that applies.
 * PatternSet keeps a pointer to the caller's slots, which must outlive it and whose later changes
 * it sees.
 */
#include "main_window/screening.h"

#include <cstdio>
#include <cstring>

#include "platform/sjis.h"

bool ContainsText(std::string_view text, std::string_view pattern)
{
    // find reports an empty pattern at position 0, so without this test an empty slot would match
    // every text.
    if (text.empty() || pattern.empty())
        return false;
    return text.find(pattern) != std::string_view::npos;
}

void PatternSet::Assign(const char (*slots)[kPatternSlot], int count)
{
    slots_ = slots;
    count_ = count;
}

int PatternSet::FirstMatch(std::string_view text) const
{
    for (int i = 0; i < count_; ++i) {
        if (ContainsText(text, slots_[i]))
            return i;
    }
    return -1;
}

std::string MessageNumberText(int n)
{
    char buf[24];
    // 7 becomes "No.  7", while 1234 keeps all its digits as "No.1234".
    std::snprintf(buf, sizeof buf, "No.%3d", n);
    return buf;
}

namespace {

const std::string kSubjectMatch = Sjis(" Subjectがマッチしました ");
const std::string kNoSubject = Sjis(" 無題のSubjectです ");
const std::string kFromMatch = Sjis(" Fromがマッチしました ");
const std::string kEnglishMatch = Sjis(" がマッチしました ");
const std::string kOpen = Sjis(" Subject:【");
const std::string kClose = Sjis("】");
const std::string kEnglishTag = Sjis("  [英文Subject]");

std::string_view Working(std::string_view text)
{
    return text.substr(0, kWorkingCopy);
}

std::string Cut(std::string line)
{
    // The cut counts bytes, so it can split a double-byte character.
    if (line.size() > kLineLimit)
        line.resize(kLineLimit);
    return line;
}

// "No.%3d<what>%s from:%s Subject:【%s】"
std::string Head(int n, const std::string& what, std::string_view server, std::string_view sender,
                 std::string_view subject)
{
    std::string line = MessageNumberText(n);
    line += what;
    line += server;
    line += " from:";
    line += sender;
    line += kOpen;
    line += subject;
    line += kClose;
    return line;
}

bool IsEnglish(const MessageTexts& m)
{
    std::string_view w = Working(m.subject);
    // A subject counts as English when decoding left its bytes unchanged: the raw value must begin
    // with the decoded working copy, and may be longer.
    return !m.subject.empty() && m.rawSubject.size() >= w.size() && m.rawSubject.substr(0, w.size()) == w;
}

bool EnglishChosen(const MessageTexts& m, int flags)
{
    if (!(flags & kEnglishDelete) || !IsEnglish(m))
        return false;
    // With this option an empty sender spares the message, as does ".jp" anywhere in the tested
    // part of the sender.
    if ((flags & kEnglishOutsideJp) && (m.sender.empty() || ContainsText(Working(m.sender), ".jp")))
        return false;
    if ((flags & kEnglishMultipart) && !ContainsText(Working(m.contentType), "multipart"))
        return false;
    return true;
}

}  // namespace

std::optional<std::string> ScreenRules(const MessageTexts& m, const ScreenSettings& s)
{
    // A subject that matches no pattern, or a missing one that is not to be deleted, goes on to
    // the sender rule.
    if (!m.subject.empty()) {
        std::string_view w = Working(m.subject);
        int i = s.subjects ? s.subjects->FirstMatch(w) : -1;
        // The matched pattern is added before the cut, so a very long line can lose it.
        if (i >= 0)
            return Cut(Head(m.number, kSubjectMatch, s.serverText, m.sender, w) + "[match string='" +
                       s.subjects->Pattern(i) + "']");
    } else if (s.deleteWithoutSubject) {
        return Cut(Head(m.number, kNoSubject, s.serverText, m.sender, ""));
    }
    if (s.senders && s.senders->Count() > 0) {
        std::string_view w = Working(m.sender);
        int i = s.senders->FirstMatch(w);
        if (i >= 0)
            return Cut(Head(m.number, kFromMatch, s.serverText, w, m.subject) + "  [match string='" +
                       s.senders->Pattern(i) + "']");
    }
    if (EnglishChosen(m, s.englishRuleFlags))
        return Cut(Head(m.number, kEnglishMatch, s.serverText, m.sender, m.subject) + kEnglishTag);
    return std::nullopt;
}
