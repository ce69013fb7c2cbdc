#pragma once
// Where a message claims a brand: its display name, the bracketed prefix of
// its subject, its address. Internal to the brands module.
#include <string>
#include <string_view>
#include <vector>

namespace brands {

// True for a subject a person wrote in answer: Re:, Fw:, Fwd:, 転送:, 返信: (and RE[2]: ...).
bool IsReplySubject(std::string_view utf8);

// The texts inside the brackets the subject starts with ("[spam] 【重要】x" ->
// "spam", "重要"); empty for a reply. Bounded: at most 8 groups, 256 bytes each.
std::vector<std::string_view> BracketPrefix(std::string_view utf8);
// What follows those brackets ("【重要】メルカリ事務局から" -> "メルカリ事務局から");
// empty when the subject starts with none, or is a reply.
std::string_view AfterBracketPrefix(std::string_view utf8);

}  // namespace brands
