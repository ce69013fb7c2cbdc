#pragma once
// 16-byte steps of the converters: eight double-byte characters, or sixteen
// 7-bit bytes, per step. The converters take such a step only where all 16
// bytes qualify and fall back to their byte-wise walk elsewhere; both give the
// same bytes. SSE2 is part of every x86-64; elsewhere there are no wide steps.
#include "jconvert/internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define JCONVERT_WIDE 1
#else
#define JCONVERT_WIDE 0
#endif

namespace Jconvert::Wide {

constexpr std::size_t kWidth = 16;

#if JCONVERT_WIDE

using V = __m128i;

inline V Load(const u8* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(u8* o, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v); }
inline V Bytes(u8 c) { return _mm_set1_epi8(static_cast<char>(c)); }
inline V Words(int w) { return _mm_set1_epi16(static_cast<short>(w)); }

// All 16 bytes below 0x80.
inline bool AllAscii(V v) { return _mm_movemask_epi8(v) == 0; }

inline bool AnyByte(V v, u8 c) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, Bytes(c))) != 0; }

// All 16 bytes in lo..hi (unsigned).
inline bool AllIn(V v, u8 lo, u8 hi) {
    const V t = _mm_sub_epi8(v, Bytes(lo));
    const V limit = Bytes(static_cast<u8>(hi - lo));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(t, limit), limit)) == 0xFFFF;
}

// Each 16-bit lane holds one character, first byte low (little-endian).
inline V First(V v) { return _mm_and_si128(v, Words(0xFF)); }
inline V Second(V v) { return _mm_srli_epi16(v, 8); }
inline V Join(V b1, V b2) { return _mm_or_si128(_mm_and_si128(b1, Words(0xFF)), _mm_slli_epi16(b2, 8)); }
inline V Select(V mask, V yes, V no) { return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no)); }

// Eight JIS characters (row, cell 0x21-0x7E) -> Shift_JIS, by the arithmetic
// of JisToSjis.
inline V JisToSjis8(V v) {
    const V c1 = First(v), c2 = Second(v);
    V s1 = _mm_add_epi16(_mm_srli_epi16(_mm_add_epi16(c1, Words(1)), 1), Words(0x70));
    s1 = _mm_add_epi16(s1, _mm_and_si128(_mm_cmpgt_epi16(c1, Words(0x5E)), Words(0x40)));
    const V odd = _mm_cmpeq_epi16(_mm_and_si128(c1, Words(1)), Words(1));
    const V oddOffset = _mm_sub_epi16(Words(0x1F), _mm_cmpgt_epi16(c2, Words(0x5F)));  // 0x1F or 0x20
    const V s2 = _mm_add_epi16(c2, Select(odd, oddOffset, Words(0x7E)));
    return Join(s1, s2);
}

// Eight Shift_JIS pairs -> JIS, by the arithmetic of SjisToJis (any second
// byte, results modulo 256).
inline V SjisToJis8(V v) {
    const V s1 = First(v), s2 = Second(v);
    const V rowOffset = _mm_add_epi16(Words(0x70), _mm_and_si128(_mm_cmpgt_epi16(s1, Words(0x9F)), Words(0x40)));
    const V low = _mm_cmpgt_epi16(Words(0x9F), s2);  // -1 where s2 < 0x9F
    const V j1 = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(s1, rowOffset), 1), low);
    const V lowCell = _mm_add_epi16(_mm_sub_epi16(s2, Words(0x1F)), _mm_cmpgt_epi16(s2, Words(0x7F)));
    const V j2 = Select(low, lowCell, _mm_sub_epi16(s2, Words(0x7E)));
    return Join(j1, j2);
}

// The first byte of each of the eight lanes leads a Shift_JIS pair: 8-bit and
// not a half-width katakana (0xA1-0xDF).
inline bool EightSjisPairs(V v) {
    const V s1 = First(v);
    const V kana = _mm_and_si128(_mm_cmpgt_epi16(s1, Words(0xA0)), _mm_cmpgt_epi16(Words(0xE0), s1));
    const V lead = _mm_andnot_si128(kana, _mm_cmpgt_epi16(s1, Words(0x7F)));
    return _mm_movemask_epi8(lead) == 0xFFFF;
}

// 0xFF in byte i where bit i of the 16-bit mask m is set.
inline V Expand(unsigned m) {
    const V bits = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    const std::uint64_t spread = 0x0101010101010101ull;
    const V v = _mm_set_epi64x(static_cast<long long>((m >> 8 & 0xFF) * spread), static_cast<long long>((m & 0xFF) * spread));
    return _mm_cmpeq_epi8(_mm_and_si128(v, bits), bits);
}

// Number of leading bytes (0-16) whose bit in mask is clear.
inline unsigned LeadingClear(unsigned mask) { return static_cast<unsigned>(__builtin_ctz(mask | 0x10000u)); }

// Bit i set where byte i is in lo..hi (unsigned).
inline unsigned InMask(V v, u8 lo, u8 hi) {
    const V t = _mm_sub_epi8(v, Bytes(lo));
    const V limit = Bytes(static_cast<u8>(hi - lo));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(t, limit), limit)));
}

// Bit i set where byte i equals c.
inline unsigned EqMask(V v, u8 c) { return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, Bytes(c)))); }

inline V Clear8(V v) { return _mm_and_si128(v, Bytes(0x7F)); }
inline V Set8(V v) { return _mm_or_si128(v, Bytes(0x80)); }

// EUC-JP 7-bit text and double-byte characters at any alignment, 16 bytes
// -> Shift_JIS, same length. carry (in and out) says that the first byte of
// the window is the second byte of a pair begun just before it. Returns false,
// writing nothing, when the window holds anything else (0x8E, 0x8F, bytes
// 0x80-0xA0 or 0xFF, or a lead byte followed by a 7-bit byte).
//
// Which high bytes are second bytes follows from the runs of high bytes:
// within a run they alternate, starting with a first byte. With the carry as
// bit 0 in front, a run started at an even bit has its second bytes at odd
// bits and the other way round. Adding the start bit of each even-started run
// to the mask clears that whole run, which tells the two kinds apart.
inline bool EucToSjis16(const u8* in, std::size_t p, u8* o, unsigned& carry) {
    const V v = Load(in + p);
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
    const unsigned kanji = InMask(v, 0xA1, 0xFE);
    if (high != kanji || (carry && !(kanji & 1))) return false;
    const std::uint32_t h = kanji << 1 | carry;
    const std::uint32_t starts = h & ~(h << 1);
    const std::uint32_t evenRuns = h & ~(h + (starts & 0x55555555u));
    const unsigned second = ((evenRuns & 0xAAAAAAAAu) | (h & ~evenRuns & 0x55555555u)) >> 1;
    const unsigned first = kanji & ~second;
    if ((first << 1 & 0xFFFF) & ~second) return false;
    carry = first >> 15;

    const V prev = p ? Load(in + p - 1) : _mm_slli_si128(v, 1);
    const V c = Clear8(v), pc = Clear8(prev);
    // First bytes by the row formula, second bytes by the cell formula with
    // the parity of the row before them (see JisToSjis).
    V s1 = _mm_add_epi8(_mm_avg_epu8(c, _mm_setzero_si128()), Bytes(0x70));
    s1 = _mm_add_epi8(s1, _mm_and_si128(_mm_cmpgt_epi8(c, Bytes(0x5E)), Bytes(0x40)));
    const V odd = _mm_cmpeq_epi8(_mm_and_si128(pc, Bytes(1)), Bytes(1));
    const V oddOffset = _mm_sub_epi8(Bytes(0x1F), _mm_cmpgt_epi8(c, Bytes(0x5F)));
    const V s2 = _mm_add_epi8(c, Select(odd, oddOffset, Bytes(0x7E)));
    Store(o, Select(Expand(first), s1, Select(Expand(second), s2, v)));
    return true;
}

#endif

}  // namespace Jconvert::Wide
