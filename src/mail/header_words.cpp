// The header record's encoded words: decoded in src/header_text, with the
// owner's turns through a long value.
#include "header_text/encoded_words.h"
#include "mail/message.h"

#include <utility>

std::string DecodeHeaderWords(std::string value, WorkTurns* turns)
{
    return header_text::DecodeEncodedWords(std::move(value), turns);
}

void CheckHeaderWords(const std::string& value, WorkTurns* turns)
{
    header_text::CheckEncodedWords(value, turns);
}
