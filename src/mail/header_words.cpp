// The header record's encoded words: decoded in src/header_text, with the
// window kept answering through a long value.
#include "header_text/encoded_words.h"
#include "mail/antifreeze.h"
#include "mail/message.h"

std::string DecodeHeaderWords(const std::string& value)
{
    return header_text::DecodeEncodedWords(value, &TIdAntiFreeze::Breathe);
}
