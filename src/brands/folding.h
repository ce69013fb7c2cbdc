#pragma once
// Folding of a text for finding brand names in it: NFKC with case folding
// (which also drops Default_Ignorable code points: soft hyphen, zero-width
// space and joiner, variation selectors), blanks, punctuation and 〓 removed,
// then every character replaced by its UTS #39 skeleton, so that Аpple
// (Cyrillic А), Amαzon, rnercari and 三井住友力一ド meet their brands.
// Internal to the brands module.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brands {

// Only this much of an outside text is folded.
constexpr std::size_t kFoldInputLimit = 2048;

struct FoldedText {
    std::string text;
    // One flag per byte of text: a blank or punctuation stood before it.
    std::vector<std::uint8_t> breakBefore;
};

// UTF-8 in (ill-formed bytes count as breaks); bounded by kFoldInputLimit.
FoldedText FoldForBrands(std::string_view utf8);
// The same, without the skeleton step: what a name reads as once folded.
std::string FoldPlain(std::string_view utf8);

// True when [begin, end) of t stands as a word of its own: no ASCII letter
// or digit joins it on either side.
bool WholeWord(const FoldedText& t, std::size_t begin, std::size_t end);

// NFKC without case folding, invisible characters (Default_Ignorable code
// points) dropped, each character by its skeleton (Cyrillic А as A): what a
// short Latin name is held against as written. Bounded by kFoldInputLimit.
std::string SkeletonKeepingCase(std::string_view utf8);
// True when word (ASCII letters and digits) stands in text with that very
// case, or all in capitals, and no ASCII letter or digit joins it.
bool HasCasedWord(std::string_view text, std::string_view word);

}  // namespace brands
