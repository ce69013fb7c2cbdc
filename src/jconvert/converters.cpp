// Conversion between JIS (ISO-2022-JP), Shift_JIS and EUC-JP.
//
// The three codes hold the same JIS X 0208 94 x 94 set:
//   JIS      row byte c1 and cell byte c2, each 0x21-0x7E, after ESC $ B (or ESC $ @).
//   EUC-JP   c1 | 0x80, c2 | 0x80 (0xA1-0xFE each); half-width katakana 0x8E k;
//            JIS X 0212 0x8F b1 b2 (no Shift_JIS or ISO-2022-JP form here).
//   Shift_JIS two rows share one lead byte, leaving out 0xA0-0xDF (half-width
//            katakana) and 0x7F:
//              s1 = (c1 + 1) / 2 + 0x70   rows 0x21-0x5E -> 0x81-0x9F
//              s1 = (c1 + 1) / 2 + 0xB0   rows 0x5F-0x7E -> 0xE0-0xEF
//            odd row  (first of the two): s2 = c2 + 0x1F -> 0x40-0x7E for c2 <= 0x5F,
//                                         s2 = c2 + 0x20 -> 0x80-0x9E above (skips 0x7F)
//            even row (second):           s2 = c2 + 0x7E -> 0x9F-0xFC
//            Back: (s1 - 0x70 or 0xB0) * 2 is the even row; a trail byte below
//            0x9F belongs to the odd row one less, with c2 = s2 - 0x1F (s2 <= 0x7F)
//            or s2 - 0x20; from 0x9F up c2 = s2 - 0x7E.
// All arithmetic is on 8-bit values, so out-of-range input wraps instead of
// failing: bytes that do not fit the source code give meaningless bytes.
//
// A character cut short by the end of the text (a lead byte, an 0x8E or an
// escape sequence as the last bytes) has no conversion and is dropped.
#include <algorithm>

#include "jconvert/internal.h"
#include "jconvert/jconvert.h"
#include "jconvert/simd.h"

namespace Jconvert {

std::string ToSjis(unsigned char c1, unsigned char c2) {
    const Pair s = JisToSjis(c1, c2);
    return {static_cast<char>(s.b1), static_cast<char>(s.b2)};
}

std::string ToJis(unsigned char s1, unsigned char s2) {
    const Pair j = SjisToJis(s1, s2);
    return {static_cast<char>(j.b1), static_cast<char>(j.b2)};
}

namespace {

constexpr bool InRange(u8 c, u8 lo, u8 hi) { return static_cast<u8>(c - lo) <= static_cast<u8>(hi - lo); }
constexpr bool IsJisByte(u8 c) { return InRange(c, 0x21, 0x7E); }
constexpr bool IsSjisKana(u8 c) { return InRange(c, 0xA1, 0xDF); }

// Output of a converter. The converter asks for room for the worst case of the
// next stretch of input, derived next to it, then writes through a raw pointer
// without per-byte checks. The string is grown (and so zero-filled) only by
// whole stretches.
class Output {
public:
    explicit Output(std::size_t initial) { s_.resize(initial); }

    // Room for at least need bytes at the write position.
    u8* Room(std::size_t need) {
        if (s_.size() - used_ < need) s_.resize(std::max(s_.size() + s_.size() / 2, used_ + need));
        room_ = used_ + need;
        return Base() + used_;
    }
    // end is one past the last byte written or stored since Room.
    void Check(const u8* end) { CheckRoom(end, Base() + room_); }
    // o is one past the last byte kept since Room.
    void Commit(const u8* o) {
        Check(o);
        used_ = static_cast<std::size_t>(o - Base());
    }
    std::string Finish() {
        s_.resize(used_);
        return std::move(s_);
    }

private:
    u8* Base() { return reinterpret_cast<u8*>(s_.data()); }

    std::string s_;
    std::size_t used_ = 0;
    std::size_t room_ = 0;
};

// Input stretch per Room request: small enough to stay in cache, large enough
// that the request costs nothing per byte.
constexpr std::size_t kBlock = 16384;
// The first stretch of an input of n bytes: outputs are sized by it, so that
// a short text does not pay for zeroing a whole block.
std::size_t Stretch(std::size_t n) { return std::min(n, kBlock); }

// EUC-JP 0x8F b1 b2 (JIS X 0212) at p, all three bytes present.
bool IsEucSupplementary(const u8* in, std::size_t n, std::size_t p) {
    return in[p] == 0x8F && n - p >= 3 && InRange(in[p + 1], 0xA1, 0xFE) && InRange(in[p + 2], 0xA1, 0xFE);
}

// ---- JIS -> Shift_JIS / EUC-JP ----------------------------------------------
// Modes: ESC $ x designates kanji, ESC ( I half-width katakana, any other
// ESC ( x 7-bit text; other escape sequences are dropped. Every escape
// sequence is recognised, also one that directly follows another. In kanji
// mode only bytes 0x21-0x7E form characters: line breaks and other bytes in a
// run that was never closed are copied as they are.

enum class JisMode { Roman, Kanji, Kana };

// Bytes per window of the wide walk below.
constexpr std::size_t kJisSpan = 64;
// Bytes per step of a run: two 16-byte steps, so that most runs take one.
constexpr std::size_t kJisStep = 2 * Wide::kWidth;
// Bytes read from the window start: up to the end of the last step.
constexpr std::size_t kJisRead = kJisSpan + kJisStep;

struct SjisTarget {
    static constexpr std::size_t kFactor = 1;  // output bytes per input byte, at most
    static constexpr bool kBytewise = false;   // kanji mode reads pairs
    static u8* Kanji(u8* o, u8 c1, u8 c2) {
        const Pair s = JisToSjis(c1, c2);
        o[0] = s.b1;
        o[1] = s.b2;
        return o + 2;
    }
    static u8* Kana(u8* o, u8 k) {
        *o = k | 0x80;
        return o + 1;
    }
#if JCONVERT_WIDE
    static Wide::V Kanji8(Wide::V v) { return Wide::JisToSjis8(v); }
#endif
};

struct EucTarget {
    static constexpr std::size_t kFactor = 2;  // a katakana byte becomes 0x8E k
    // Kanji mode sets the top bit of each byte 0x21-0x7E on its own, so a
    // byte without its partner is kept.
    static constexpr bool kBytewise = true;
    static u8* Kanji(u8* o, u8 c1, u8 c2) {
        o[0] = c1 | 0x80;
        o[1] = c2 | 0x80;
        return o + 2;
    }
    static u8* Kana(u8* o, u8 k) {
        o[0] = 0x8E;
        o[1] = k | 0x80;
        return o + 2;
    }
#if JCONVERT_WIDE
    static Wide::V Kanji8(Wide::V v) { return Wide::Set8(v); }
#endif
};

#if JCONVERT_WIDE
// Runs of a JIS text, a 64-byte window at a time. Masks over the window say
// where the escapes are, what each designates and which bytes cannot be part
// of a kanji pair, so finding the end of the current run and the mode after
// its escape costs a few register operations instead of a load per run. Each
// run is written 16 bytes at a time (whole pairs in kanji mode, anything but
// ESC in 7-bit mode); a store may write past the run, and the next one
// overwrites that. Returns to the byte-wise walk at its cases: katakana mode,
// a byte other than ESC that ends a kanji run, the last bytes of the text.

// Masks over one window of a JIS text; bit i stands for byte i.
struct JisWindow {
    std::uint64_t esc = 0;     // ESC
    std::uint64_t nonJis = 0;  // outside 0x21-0x7E (ESC included): ends a kanji run
    std::uint64_t dollar = 0;  // ESC $ x
    std::uint64_t paren = 0;   // ESC ( x
    std::uint64_t kana = 0;    // ESC ( I

    explicit JisWindow(const u8* w) {
        std::uint64_t d = 0, b = 0, i = 0;
        for (unsigned k = 0; k < kJisSpan; k += Wide::kWidth) {
            const Wide::V v = Wide::Load(w + k);
            esc |= static_cast<std::uint64_t>(Wide::EqMask(v, kEsc)) << k;
            nonJis |= static_cast<std::uint64_t>(Wide::InMask(v, 0x21, 0x7E)) << k;
            d |= static_cast<std::uint64_t>(Wide::EqMask(v, '$')) << k;
            b |= static_cast<std::uint64_t>(Wide::EqMask(v, '(')) << k;
            i |= static_cast<std::uint64_t>(Wide::EqMask(v, 'I')) << k;
        }
        nonJis = ~nonJis;
        // The escape's second and third bytes, moved onto its ESC; the window
        // reads two bytes past its end for the last ones.
        const std::uint64_t next1 = std::uint64_t{1} << 63, next2 = std::uint64_t{1} << 62;
        d = d >> 1 | (w[kJisSpan] == '$' ? next1 : 0);
        b = b >> 1 | (w[kJisSpan] == '(' ? next1 : 0);
        i = i >> 2 | (w[kJisSpan] == 'I' ? next2 : 0) | (w[kJisSpan + 1] == 'I' ? next1 : 0);
        dollar = esc & d;
        paren = esc & b;
        kana = paren & i;
    }
};

template <class Target>
void WideJis(const u8* in, std::size_t n, std::size_t end, std::size_t& p, u8*& o, JisMode& mode, Output& out) {
    while (p < end && n - p >= kJisRead && mode != JisMode::Kana) {
        const u8* w = in + p;
        const JisWindow m(w);
        std::size_t q = 0;  // window offset of the next byte to convert
        for (;;) {
            const bool kanji = mode == JisMode::Kanji;
            const std::uint64_t stops = (kanji ? m.nonJis : m.esc) >> q;
            const std::size_t len = stops ? static_cast<std::size_t>(__builtin_ctzll(stops)) : kJisSpan - q;
            std::size_t whole = len;
            std::size_t k = 0;
            if (kanji) {
                if (!Target::kBytewise) whole &= ~std::size_t{1};
                do {
                    Wide::Store(o + k, Target::Kanji8(Wide::Load(w + q + k)));
                    Wide::Store(o + k + Wide::kWidth, Target::Kanji8(Wide::Load(w + q + k + Wide::kWidth)));
                    k += kJisStep;
                } while (k < whole);
                out.Check(o + k);
            } else {
                do {
                    Wide::Store(o + k, Wide::Load(w + q + k));
                    Wide::Store(o + k + Wide::kWidth, Wide::Load(w + q + k + Wide::kWidth));
                    k += kJisStep;
                } while (k < whole);
                out.Check(o + k);
            }
            o += whole;
            if (!stops) {  // the run goes on in the next window
                q += whole;
                break;
            }
            const std::size_t e = q + len;
            const std::uint64_t bit = std::uint64_t{1} << e;
            // An odd byte before the escape is dropped (pairs), as the byte-wise walk does.
            if (!(m.esc & bit) || (m.kana & bit)) {
                p += q + whole;
                return;
            }
            mode = (m.dollar & bit) ? JisMode::Kanji : (m.paren & bit) ? JisMode::Roman : mode;
            q = e + 3;
            if (q >= kJisSpan) break;
        }
        p += q;
    }
}
#endif

// Room for a stretch of JIS text. A step begun inside the stretch moves on at
// most kJisSpan + 2 bytes (a window and the escape that ends it; a pair or an
// escape moves fewer), so the walk passes at most stretch - 1 + kJisSpan + 2
// bytes. Each gives at most kFactor bytes, and the 16-byte stores of a run
// reach at most kJisStep bytes past what it keeps:
//   room = kFactor * (stretch + kJisSpan + 1) + kJisStep
template <class Target>
constexpr std::size_t FromJisRoom(std::size_t stretch) {
    return Target::kFactor * (stretch + kJisSpan + 1) + kJisStep;
}

template <class Target, Walk W>
std::string FromJis(std::string_view text) {
    const u8* in = Bytes(text);
    const std::size_t n = text.size();
    Output out(n + FromJisRoom<Target>(Stretch(n)));
    JisMode mode = JisMode::Roman;
    std::size_t p = 0;
    while (p < n) {
        const std::size_t end = std::min(n, p + kBlock);
        u8* o = out.Room(FromJisRoom<Target>(end - p));
        while (p < end) {
#if JCONVERT_WIDE
            if constexpr (W == Walk::Wide) {
                WideJis<Target>(in, n, end, p, o, mode, out);
                if (p >= end) break;
            }
#endif
            const u8 c = in[p];
            if (c == kEsc) {
                if (n - p < 3) {  // cut off: nothing more to write
                    p = n;
                    break;
                }
                if (in[p + 1] == '$')
                    mode = JisMode::Kanji;
                else if (in[p + 1] == '(')
                    mode = in[p + 2] == 'I' ? JisMode::Kana : JisMode::Roman;
                p += 3;
            } else if (mode == JisMode::Kanji && IsJisByte(c)) {
                if constexpr (Target::kBytewise) {
                    *o++ = c | 0x80;
                    ++p;
                } else if (p + 1 < n && IsJisByte(in[p + 1])) {
                    o = Target::Kanji(o, c, in[p + 1]);
                    p += 2;
                } else {
                    ++p;  // half a character: dropped
                }
            } else if (mode == JisMode::Kana && InRange(c, 0x21, 0x5F)) {
                o = Target::Kana(o, c);
                ++p;
            } else {
                *o++ = c;
                ++p;
            }
        }
        out.Commit(o);
    }
    return out.Finish();
}

// ---- Shift_JIS / EUC-JP -> JIS ----------------------------------------------
// ESC $ B before the first double-byte character of a run, ESC ( J before the
// 7-bit byte after it (line breaks included, so every line ends in 7-bit
// mode), nothing at the end of the text. Half-width katakana become their
// full-width forms.

struct SjisSource {
    // Reads the character at p into j and moves p past it; false when the
    // text ends inside it.
    static bool Char(std::string_view text, std::size_t& p, u8 (&j)[2]) {
        const u8* in = Bytes(text);
        if (IsSjisKana(in[p])) {
            sjiskana2jis83(text, p, j);
            return true;
        }
        if (p + 1 >= text.size()) return false;
        const Pair r = SjisToJis(in[p], in[p + 1]);
        j[0] = r.b1;
        j[1] = r.b2;
        p += 2;
        return true;
    }
#if JCONVERT_WIDE
    // Eight characters at once into out, when all sixteen bytes are pairs.
    static bool Kanji8(Wide::V v, Wide::V& out) {
        if (!Wide::EightSjisPairs(v)) return false;
        out = Wide::SjisToJis8(v);
        return true;
    }
#endif
};

struct EucSource {
    static bool Char(std::string_view text, std::size_t& p, u8 (&j)[2]) {
        const u8* in = Bytes(text);
        const std::size_t n = text.size();
        if (p + 1 >= n) return false;
        if (in[p] == 0x8E) {
            euckana2jis83(text, p, j);
        } else if (IsEucSupplementary(in, n, p)) {
            j[0] = kGetaJis1;
            j[1] = kGetaJis2;
            p += 3;
        } else {
            j[0] = in[p] & 0x7F;
            j[1] = in[p + 1] & 0x7F;
            p += 2;
        }
        return true;
    }
#if JCONVERT_WIDE
    static bool Kanji8(Wide::V v, Wide::V& out) {
        if (!Wide::AllIn(v, 0xA1, 0xFE)) return false;
        out = Wide::Clear8(v);
        return true;
    }
#endif
};

// Room for a stretch of Shift_JIS or EUC-JP text. A step begun inside the
// stretch moves on at most kWidth bytes, so the walk passes at most
// stretch + kWidth - 1 bytes. Each gives at most 5 bytes: a katakana byte ->
// ESC $ B and a full-width pair (a 16-byte step writes at most 3 + 16):
//   room = 5 * (stretch + kWidth - 1)
constexpr std::size_t ToJis83Room(std::size_t stretch) { return 5 * (stretch + Wide::kWidth - 1); }

template <class Source, Walk W>
std::string ToJis83(std::string_view text) {
    const u8* in = Bytes(text);
    const std::size_t n = text.size();
    Output out(n + n / 2 + ToJis83Room(Stretch(n)));
    bool kanji = false;
    std::size_t p = 0;
    while (p < n) {
        const std::size_t end = std::min(n, p + kBlock);
        u8* o = out.Room(ToJis83Room(end - p));
        while (p < end) {
#if JCONVERT_WIDE
            if (W == Walk::Wide && n - p >= Wide::kWidth) {
                const Wide::V v = Wide::Load(in + p);
                Wide::V jis;
                if (!kanji && Wide::AllAscii(v)) {
                    Wide::Store(o, v);
                    o += Wide::kWidth;
                    p += Wide::kWidth;
                    continue;
                }
                if (Source::Kanji8(v, jis)) {
                    if (!kanji) {
                        *o++ = kEsc, *o++ = '$', *o++ = 'B';
                        kanji = true;
                    }
                    Wide::Store(o, jis);
                    o += Wide::kWidth;
                    p += Wide::kWidth;
                    continue;
                }
            }
#endif
            if (in[p] < 0x80) {
                if (kanji) {
                    *o++ = kEsc, *o++ = '(', *o++ = 'J';
                    kanji = false;
                }
                *o++ = in[p++];
                continue;
            }
            u8 j[2];
            if (!Source::Char(text, p, j)) {
                p = n;
                break;
            }
            if (!kanji) {
                *o++ = kEsc, *o++ = '$', *o++ = 'B';
                kanji = true;
            }
            o[0] = j[0];
            o[1] = j[1];
            o += 2;
        }
        out.Commit(o);
    }
    return out.Finish();
}

// ---- Half-width katakana ----------------------------------------------------

// Full-width JIS code of half-width katakana k = byte & 0x7F, k = 0x21-0x5F.
constexpr std::uint16_t kKana[63] = {
    0x2123, 0x2156, 0x2157, 0x2122, 0x2126,                                  // 。「」、・
    0x2572, 0x2521, 0x2523, 0x2525, 0x2527, 0x2529, 0x2563, 0x2565, 0x2567,  // ヲァィゥェォャュョ
    0x2543, 0x213C,                                                          // ッー
    0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B, 0x252D, 0x252F, 0x2531,  // アイウエオカキクケ
    0x2533, 0x2535, 0x2537, 0x2539, 0x253B, 0x253D,                          // コサシスセソ
    0x253F, 0x2541, 0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C, 0x254D,  // タチツテトナニヌネ
    0x254E, 0x254F, 0x2552, 0x2555, 0x2558, 0x255B, 0x255E,                  // ノハヒフヘホマ
    0x255F, 0x2560, 0x2561, 0x2562, 0x2564, 0x2566, 0x2568, 0x2569, 0x256A,  // ミムメモヤユヨラリ
    0x256B, 0x256C, 0x256D, 0x256F, 0x2573,                                  // ルレロワン
    0x212B, 0x212C,                                                          // ゛゜
};

// The full-width code of k with the mark (0xDE voiced, 0xDF semi-voiced, 0
// none) merged into it; 0 when k does not take that mark.
constexpr std::uint16_t Merge(u8 k, std::uint16_t code, u8 mark) {
    if (mark == 0xDE) {
        if (k == 0x33) return 0x2574;                                   // ｳﾞ -> ヴ
        if (InRange(k, 0x36, 0x44) || InRange(k, 0x4A, 0x4E)) return code + 1;  // ｶﾞ -> ガ, ﾊﾞ -> バ
    } else if (mark == 0xDF && InRange(k, 0x4A, 0x4E)) {
        return code + 2;  // ﾊﾟ -> パ
    }
    return 0;
}

void Store(std::uint16_t code, u8 (&out)[2]) {
    out[0] = static_cast<u8>(code >> 8);
    out[1] = static_cast<u8>(code);
}

}  // namespace

void sjiskana2jis83(std::string_view text, std::size_t& position, u8 (&out)[2]) noexcept {
    const u8* in = Bytes(text);
    const u8 k = in[position] & 0x7F;
    std::uint16_t code = InRange(k, 0x21, 0x5F) ? kKana[k - 0x21] : (kGetaJis1 << 8 | kGetaJis2);
    ++position;
    if (position < text.size() && InRange(k, 0x21, 0x5F)) {
        if (const std::uint16_t merged = Merge(k, code, in[position])) {
            code = merged;
            ++position;
        }
    }
    Store(code, out);
}

// A byte after 0x8E that is not a katakana (k outside 0x21-0x5F) gives the geta
// mark; the pair is consumed.
void euckana2jis83(std::string_view text, std::size_t& position, u8 (&out)[2]) noexcept {
    const u8* in = Bytes(text);
    const u8 k = in[position + 1] & 0x7F;
    position += 2;
    if (!InRange(k, 0x21, 0x5F)) {
        Store(kGetaJis1 << 8 | kGetaJis2, out);
        return;
    }
    std::uint16_t code = kKana[k - 0x21];
    if (position + 1 < text.size() && in[position] == 0x8E) {
        if (const std::uint16_t merged = Merge(k, code, in[position + 1])) {
            code = merged;
            position += 2;
        }
    }
    Store(code, out);
}

template <Walk W>
std::string Jis2Sjis(std::string_view text) {
    return FromJis<SjisTarget, W>(text);
}

template <Walk W>
std::string Jis2Euc(std::string_view text) {
    return FromJis<EucTarget, W>(text);
}

template <Walk W>
std::string Sjis2Jis83(std::string_view text) {
    return ToJis83<SjisSource, W>(text);
}

template <Walk W>
std::string Euc2Jis83(std::string_view text) {
    return ToJis83<EucSource, W>(text);
}

namespace {

// Room for a stretch of EUC-JP text. A step begun inside the stretch moves on
// at most kWidth bytes, and no step writes more bytes than it passes (a pair 2,
// 0x8E k 1, 0x8F b1 b2 2; a wide step 16, and the pair it cuts is taken back
// before it is redone):
//   room = stretch + kWidth - 1
constexpr std::size_t Euc2SjisRoom(std::size_t stretch) { return stretch + Wide::kWidth - 1; }

}  // namespace

// EUC-JP -> Shift_JIS: pairs by the arithmetic above on the 7-bit values;
// 0x8E k -> k; 0x8F b1 b2 -> the geta mark. Never longer than the input.
template <Walk W>
std::string Euc2Sjis(std::string_view text) {
    const u8* in = Bytes(text);
    const std::size_t n = text.size();
    Output out(n + Euc2SjisRoom(Stretch(n)));
    std::size_t p = 0;
    [[maybe_unused]] unsigned carry = 0;  // wide steps: in[p] is the second byte of a pair
    [[maybe_unused]] std::size_t narrowUntil = 0;  // byte-wise walk up to here
    while (p < n) {
        const std::size_t end = std::min(n, p + kBlock);
        u8* o = out.Room(Euc2SjisRoom(end - p));
        while (p < end) {
#if JCONVERT_WIDE
            if (W == Walk::Wide && p >= narrowUntil) {
                if (n - p >= Wide::kWidth && Wide::EucToSjis16(in, p, o, carry)) {
                    o += Wide::kWidth;
                    p += Wide::kWidth;
                    continue;
                }
                if (carry) {  // redo the pair begun by the last wide step
                    --p;
                    --o;
                    carry = 0;
                }
                narrowUntil = p + Wide::kWidth + 1;
            }
#endif
            const u8 c = in[p];
            if (!InRange(c, 0x81, 0xFE)) {
                *o++ = c;
                ++p;
            } else if (p + 1 >= n) {
                p = n;  // lead byte cut short
            } else if (c == 0x8E) {
                *o++ = in[p + 1];
                p += 2;
            } else if (IsEucSupplementary(in, n, p)) {
                const Pair s = JisToSjis(kGetaJis1, kGetaJis2);
                o[0] = s.b1;
                o[1] = s.b2;
                o += 2;
                p += 3;
            } else {
                const Pair s = JisToSjis(c & 0x7F, in[p + 1] & 0x7F);
                o[0] = s.b1;
                o[1] = s.b2;
                o += 2;
                p += 2;
            }
        }
#if JCONVERT_WIDE
        if (carry && p >= n) --o;  // the text ends inside the pair: dropped
#endif
        out.Commit(o);
    }
    return out.Finish();
}

namespace {

// Room for a stretch of Shift_JIS text. A step begun inside the stretch moves
// on at most kWidth bytes, so the walk passes at most stretch + kWidth - 1
// bytes; each gives at most 2 bytes (a katakana byte -> 0x8E k):
//   room = 2 * (stretch + kWidth - 1)
constexpr std::size_t Sjis2EucRoom(std::size_t stretch) { return 2 * (stretch + Wide::kWidth - 1); }

}  // namespace

// Shift_JIS -> EUC-JP: 0xA1-0xDF -> 0x8E k; every other 8-bit byte leads a
// pair, converted by the arithmetic above with the top bits set.
template <Walk W>
std::string Sjis2Euc(std::string_view text) {
    const u8* in = Bytes(text);
    const std::size_t n = text.size();
    Output out(n + n / 16 + Sjis2EucRoom(Stretch(n)));
    std::size_t p = 0;
    while (p < n) {
        const std::size_t end = std::min(n, p + kBlock);
        u8* o = out.Room(Sjis2EucRoom(end - p));
        while (p < end) {
#if JCONVERT_WIDE
            if (W == Walk::Wide && n - p >= Wide::kWidth) {
                const Wide::V v = Wide::Load(in + p);
                if (Wide::AllAscii(v) || Wide::EightSjisPairs(v)) {
                    Wide::Store(o, Wide::AllAscii(v) ? v : Wide::Set8(Wide::SjisToJis8(v)));
                    o += Wide::kWidth;
                    p += Wide::kWidth;
                    continue;
                }
            }
#endif
            const u8 c = in[p];
            if (c < 0x80) {
                *o++ = c;
                ++p;
            } else if (IsSjisKana(c)) {
                o[0] = 0x8E;
                o[1] = c;
                o += 2;
                ++p;
            } else if (p + 1 >= n) {
                p = n;  // lead byte cut short
            } else {
                const Pair j = SjisToJis(c, in[p + 1]);
                o[0] = j.b1 | 0x80;
                o[1] = j.b2 | 0x80;
                o += 2;
                p += 2;
            }
        }
        out.Commit(o);
    }
    return out.Finish();
}

#define JCONVERT_BOTH_WALKS(name)                                \
    template std::string name<Walk::Wide>(std::string_view);     \
    template std::string name<Walk::Bytewise>(std::string_view);
JCONVERT_BOTH_WALKS(Jis2Sjis)
JCONVERT_BOTH_WALKS(Jis2Euc)
JCONVERT_BOTH_WALKS(Sjis2Jis83)
JCONVERT_BOTH_WALKS(Euc2Jis83)
JCONVERT_BOTH_WALKS(Euc2Sjis)
JCONVERT_BOTH_WALKS(Sjis2Euc)
#undef JCONVERT_BOTH_WALKS

std::string jis2sjis(const std::string& text) { return Jis2Sjis<Walk::Wide>(text); }
std::string jis2euc(const std::string& text) { return Jis2Euc<Walk::Wide>(text); }
std::string sjis2jis83(const std::string& text) { return Sjis2Jis83<Walk::Wide>(text); }
std::string euc2jis83(const std::string& text) { return Euc2Jis83<Walk::Wide>(text); }
std::string euc2sjis(const std::string& text) { return Euc2Sjis<Walk::Wide>(text); }
std::string sjis2euc(const std::string& text) { return Sjis2Euc<Walk::Wide>(text); }

}  // namespace Jconvert
