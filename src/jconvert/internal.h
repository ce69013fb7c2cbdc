#pragma once
// Shared pieces of the Jconvert sources; not part of the public interface.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace Jconvert {

using u8 = unsigned char;

constexpr u8 kEsc = 0x1B;
constexpr u8 kCr = 0x0D;
constexpr u8 kLf = 0x0A;

// 〓 (geta mark), written for a character that has no form in the target code.
constexpr u8 kGetaJis1 = 0x22, kGetaJis2 = 0x2E;

inline const u8* Bytes(std::string_view s) { return reinterpret_cast<const u8*>(s.data()); }

// Writers through raw pointers size their buffers from a bound derived next
// to them. Debug and sanitizer builds (the ASan suite, the fuzzers) stop at
// once when a write reaches past that bound; the release program does not
// pay for the check.
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
#define JCONVERT_CHECK_ROOM 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define JCONVERT_CHECK_ROOM 1
#endif
#endif
#ifndef JCONVERT_CHECK_ROOM
#define JCONVERT_CHECK_ROOM 0
#endif

// written: one past the last byte written; room: one past the bound.
template <class Byte>
void CheckRoom([[maybe_unused]] const Byte* written, [[maybe_unused]] const Byte* room) {
#if JCONVERT_CHECK_ROOM
    if (written > room) {
        std::fputs("jconvert: a write passed the room derived for it\n", stderr);
        std::abort();
    }
#endif
}

// ---- JIS <-> Shift_JIS arithmetic (derivation in converters.cpp) ------------

struct Pair {
    u8 b1, b2;
};

constexpr Pair JisToSjis(u8 c1, u8 c2) {
    const u8 rowOffset = c1 < 0x5F ? 0x70 : 0xB0;
    const u8 cellOffset = (c1 & 1) ? (c2 <= 0x5F ? 0x1F : 0x20) : 0x7E;
    return {static_cast<u8>(((c1 + 1) >> 1) + rowOffset), static_cast<u8>(c2 + cellOffset)};
}

constexpr Pair SjisToJis(u8 s1, u8 s2) {
    const u8 rowOffset = s1 < 0xA0 ? 0x70 : 0xB0;
    u8 j1 = static_cast<u8>((s1 - rowOffset) << 1);
    u8 j2;
    if (s2 < 0x9F) {
        j1 = static_cast<u8>(j1 - 1);
        j2 = static_cast<u8>(s2 <= 0x7F ? s2 - 0x1F : s2 - 0x20);
    } else {
        j2 = static_cast<u8>(s2 - 0x7E);
    }
    return {j1, j2};
}

// Half-width katakana at position (Shift_JIS byte 0xA1-0xDF; for EUC-JP the
// 0x8E before it) -> full-width JIS code in out; position moves past what was
// consumed, a voiced or semi-voiced mark that merges included.
void sjiskana2jis83(std::string_view text, std::size_t& position, u8 (&out)[2]) noexcept;
void euckana2jis83(std::string_view text, std::size_t& position, u8 (&out)[2]) noexcept;

// ---- Converters with the walk chosen ------------------------------------------
// Walk::Wide takes the 16-byte steps of simd.h wherever a stretch of text
// allows, as the functions of jconvert.h do; Walk::Bytewise never does. Both
// give the same bytes: tests hold each against the other.

enum class Walk { Wide, Bytewise };

template <Walk W> std::string Jis2Sjis(std::string_view text);
template <Walk W> std::string Jis2Euc(std::string_view text);
template <Walk W> std::string Sjis2Jis83(std::string_view text);
template <Walk W> std::string Euc2Jis83(std::string_view text);
template <Walk W> std::string Euc2Sjis(std::string_view text);
template <Walk W> std::string Sjis2Euc(std::string_view text);

// ---- Base64 -----------------------------------------------------------------

// Writes the four characters of each of groups full 3-byte groups; returns the
// end of what was written.
char* EncodeBase64Groups(const u8* in, std::size_t groups, char* o) noexcept;
// Writes the padded last group for rest = 1 or 2 bytes (nothing for 0).
char* EncodeBase64Tail(const u8* in, std::size_t rest, char* o) noexcept;
// Appends the decoded bytes of text.
void AppendDecodedBase64(std::string_view text, std::string& out);

}  // namespace Jconvert
