// A whole header block as the sweep handles it, without the connection: the
// lines filled in as received, ApplyHeaders, the subject and sender texts as
// the sweep screens them ([screening] all_charsets by flag 0x10), and the
// screening rules. Input: a flags byte, then the block (lines end at LF; a CR
// before it is dropped).
#include "fuzz_support.h"
#include "mail/exceptions.h"
#include "mail/message.h"
#include "sweep/screening.h"
#include "header_text/subject_decoding.h"
#include "platform/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::Input in(data, size);
    const std::uint8_t flags = in.Byte();
    const std::string block = in.Rest();
    TIdMessage m;
    for (std::size_t p = 0; p < block.size();) {
        std::size_t e = block.find('\n', p);
        if (e == std::string::npos)
            e = block.size();
        std::string line = block.substr(p, e - p);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            m.Headers.Add(std::move(line));
        p = e + 1;
    }
    try {
        m.ApplyHeaders();
    } catch (const EIdEmailParseError&) {
    } catch (const EConvertError&) {
    }
    std::vector<std::string> values;
    m.Headers.ExtractValues("Subject", values);
    FUZZ_CHECK(values.empty() == (m.Headers.IndexOfHeader("Subject") < 0));
    std::string subject, rawCopy;
    if (!values.empty()) {
        rawCopy = values.front().substr(0, values.front().find('\0')).substr(0, kWorkingCopy);
        subject = header_text::SubjectForScreening(values.front(), flags & 0x10);
    }
    const std::string sender = header_text::SenderForScreening(m.From.Text(), flags & 0x10);
    static char slots[2][kPatternSlot] = {"virus", "\x96\xA2\x8F\xB3"};
    PatternSet patterns;
    patterns.Assign(slots, 2);
    ScreenSettings settings;
    settings.subjects = &patterns;
    settings.senders = &patterns;
    settings.englishRuleFlags = flags & 7;
    settings.deleteWithoutSubject = flags & 8;
    MessageTexts texts;
    texts.number = 1;
    texts.subject = subject;
    texts.rawSubject = rawCopy;
    texts.sender = std::string_view(sender).substr(0, sender.find('\0'));
    texts.contentType = std::string_view(m.ContentType).substr(0, m.ContentType.find('\0'));
    const auto line = ScreenRules(texts, settings);
    if (line)
        FUZZ_CHECK(line->size() <= kLineLimit);
    if (values.empty() && settings.deleteWithoutSubject)
        FUZZ_CHECK(line.has_value());
    return 0;
}
