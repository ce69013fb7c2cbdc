// One message as the sweep handles it: the first Subject value decoded and
// repaired, then judged by the screening rules against a small pattern table.
// Input: a flags byte, then subject, sender, content type and patterns
// (one per line) separated by zero bytes.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "sweep/screening.h"
#include "header_text/subject_decoding.h"
#include "platform/ascii.h"
#include "platform/text.h"

namespace {

std::vector<std::string> Split(const std::string& s, char sep)
{
    std::vector<std::string> out(1);
    for (char c : s) {
        if (c == sep)
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// Loaded the way the list reader fills its slots: at most 250 bytes each.
void Fill(char (*slots)[kPatternSlot], const std::string& lines, int& count)
{
    count = 0;
    for (const std::string& line : Split(lines, '\n')) {
        if (line.empty() || count == 8)
            continue;
        const std::size_t n = std::min(line.size(), kPatternLongest);
        std::memcpy(slots[count], line.data(), n);
        slots[count][n] = '\0';
        ++count;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::Input in(data, size);
    const std::uint8_t flags = in.Byte();
    std::vector<std::string> parts = Split(in.Rest(), '\0');
    parts.resize(5);
    const std::string& raw = parts[0];
    const std::string& sender = parts[1];
    const std::string& contentType = parts[2];

    std::string subject, rawCopy;
    if (!(flags & 0x80)) {  // a Subject line is present
        rawCopy = raw.substr(0, kWorkingCopy);
        std::string decoded;
        const bool ok = DecodeSubjectText(raw, decoded);
        FUZZ_CHECK(ok == !raw.empty());
        FUZZ_CHECK(decoded.size() <= kDecodeBufferSize - 1);
        subject = ok ? decoded.substr(0, decoded.find('\0')) : std::string(1, ' ');
        std::string repaired = "untouched";
        if (ContainsText(subject, "$B")) {
            if (RepairJisText(subject, repaired, kDecodeBufferSize)) {
                FUZZ_CHECK(repaired.size() <= kDecodeBufferSize - 1);
                subject = repaired.substr(0, repaired.find('\0'));
            } else {
                FUZZ_CHECK(repaired == "untouched");
            }
        }
        // The sweep's one call gives what the steps above give.
        FUZZ_CHECK(header_text::SubjectForScreening(raw, false) == subject);
        FUZZ_CHECK(header_text::SubjectForScreening(raw, true).size() <= kDecodeBufferSize - 1);
    }

    static char subjectSlots[8][kPatternSlot], senderSlots[8][kPatternSlot];
    int subjectCount = 0, senderCount = 0;
    Fill(subjectSlots, parts[3], subjectCount);
    Fill(senderSlots, parts[4], senderCount);
    PatternSet subjects, senders;
    subjects.Assign(subjectSlots, subjectCount);
    senders.Assign(senderSlots, senderCount);

    ScreenSettings settings;
    settings.subjects = &subjects;
    settings.senders = &senders;
    settings.englishRuleFlags = flags & 7;
    settings.deleteWithoutSubject = flags & 8;
    settings.serverText = "Server:fuzz";
    MessageTexts m;
    m.number = 1 + (flags >> 4);
    m.subject = subject;
    m.rawSubject = rawCopy;
    m.sender = sender;
    m.contentType = contentType;
    const auto line = ScreenRules(m, settings);
    if (line)
        FUZZ_CHECK(line->size() <= kLineLimit);
    // A subject pattern found by the byte-wise test always chooses the message.
    if (!subject.empty() && subject != " " && subjects.FirstMatch(subject.substr(0, kWorkingCopy)) >= 0)
        FUZZ_CHECK(line.has_value());
    // English only where it can be told: raw 7-bit text. With "mixed" the
    // multipart condition needs a multipart/mixed type.
    for (const bool mixed : {false, true}) {
        settings.attachmentMeansMixed = mixed;
        const auto choice = ScreenChoice(m, settings);
        if (choice && choice->rule == ScreenRule::English) {
            FUZZ_CHECK(IsAscii(rawCopy));
            if (mixed && (flags & kEnglishMultipart))
                FUZZ_CHECK(ascii::LowerCase(contentType.substr(0, kWorkingCopy)).find("multipart/mixed") !=
                           std::string::npos);
        }
    }
    return 0;
}
