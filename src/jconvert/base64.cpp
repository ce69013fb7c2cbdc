// Base64 (RFC 4648 alphabet) and ISO-2022-JP "B" encoded words.
#include <array>
#include <cstring>

#include "jconvert/internal.h"
#include "jconvert/jconvert.h"
#include "platform/text.h"

namespace Jconvert {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per 12 input bits: one lookup per half group.
constexpr auto kPairs = [] {
    std::array<std::array<char, 2>, 4096> t{};
    for (int v = 0; v < 4096; ++v) t[v] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
    return t;
}();

// Character classes for decoding.
constexpr u8 kPad = 64, kBreak = 65, kOther = 66;
constexpr auto kValue = [] {
    std::array<u8, 256> t{};
    for (auto& v : t) v = kOther;
    for (int i = 0; i < 64; ++i) t[static_cast<u8>(kAlphabet[i])] = static_cast<u8>(i);
    t['='] = kPad;
    t[kCr] = kBreak;
    t[kLf] = kBreak;
    return t;
}();

// The value of character c shifted to its place in a 24-bit group; anything
// that is not in the alphabet sets bit 24, so one test rejects a whole group.
constexpr std::uint32_t kNotAValue = 1u << 24;
constexpr auto Shifted(int shift) {
    std::array<std::uint32_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = kValue[c] < 64 ? std::uint32_t{kValue[c]} << shift : kNotAValue;
    return t;
}
constexpr auto kD0 = Shifted(18), kD1 = Shifted(12), kD2 = Shifted(6), kD3 = Shifted(0);

// Decodes text to o; returns the end of the bytes written, at most
// DecodedBound(size) bytes on (below).
//
// A group is four characters; CR and LF are skipped wherever they stand.
// A group yields as many bytes as its characters before the first "=" can
// fill: 2 -> 1, 3 -> 2, 4 -> 3, fewer -> none; so does a short last group.
// A character outside the alphabet takes its place but keeps the value that
// place had in the group before (0 in the first group). Padding does not end
// the walk.
u8* DecodeTo(std::string_view text, u8* o) {
    const u8* in = Bytes(text);
    const std::size_t n = text.size();
    std::size_t p = 0;
    std::uint32_t last = 0;  // bits of the last group, for the places to keep
    for (;;) {
        // Clean groups.
        while (n - p >= 4) {
            const std::uint32_t x = kD0[in[p]] | kD1[in[p + 1]] | kD2[in[p + 2]] | kD3[in[p + 3]];
            if (x & kNotAValue) break;
            o[0] = static_cast<u8>(x >> 16);
            o[1] = static_cast<u8>(x >> 8);
            o[2] = static_cast<u8>(x);
            o += 3;
            p += 4;
            last = x;
        }
        // One group with line breaks, padding, foreign characters or the end.
        u8 v[4] = {static_cast<u8>(last >> 18 & 63), static_cast<u8>(last >> 12 & 63),
                   static_cast<u8>(last >> 6 & 63), static_cast<u8>(last & 63)};
        int k = 0, places = -1;
        while (k < 4 && p < n) {
            const u8 c = kValue[in[p++]];
            if (c == kBreak) continue;
            if (c < 64)
                v[k] = c;
            else if (c == kPad && places < 0)
                places = k;
            ++k;
        }
        if (k == 0) return o;
        if (places < 0) places = k;
        last = std::uint32_t{v[0]} << 18 | std::uint32_t{v[1]} << 12 | std::uint32_t{v[2]} << 6 | v[3];
        if (places >= 2) *o++ = static_cast<u8>(last >> 16);
        if (places >= 3) *o++ = static_cast<u8>(last >> 8);
        if (places >= 4) *o++ = static_cast<u8>(last);
    }
}

// Every group of four characters gives at most 3 bytes; the last one, cut
// short after k < 4 characters, at most k - 1 <= 2. CR and LF give nothing:
//   bound = n / 4 * 3 + 2
constexpr std::size_t DecodedBound(std::size_t n) { return n / 4 * 3 + 2; }

constexpr std::string_view kPrefix = "=?ISO-2022-JP?B?";
constexpr std::string_view kSuffix = "?=";
constexpr std::string_view kClose = "\x1b(J";

constexpr u8 Upper(u8 c) { return c >= 'a' && c <= 'z' ? static_cast<u8>(c - 0x20) : c; }

// First encoded-word prefix at or after from, letters a-z taken as A-Z.
std::size_t FindPrefix(std::string_view s, std::size_t from) {
    for (std::size_t i = s.find('=', from); i != std::string_view::npos; i = s.find('=', i + 1)) {
        if (s.size() - i < kPrefix.size()) break;
        std::size_t k = 1;
        while (k < kPrefix.size() && Upper(static_cast<u8>(s[i + k])) == static_cast<u8>(kPrefix[k])) ++k;
        if (k == kPrefix.size()) return i;
    }
    return std::string_view::npos;
}

}  // namespace

// Base64 splits each 3-byte group a b c into four 6-bit values
// a >> 2, (a & 3) << 4 | b >> 4, (b & 15) << 2 | c >> 6, c & 63; as one 24-bit
// number x = a << 16 | b << 8 | c they are x >> 18, x >> 12, x >> 6, x (each & 63),
// so two lookups of 12 bits each give the four characters.
char* EncodeBase64Groups(const u8* in, std::size_t groups, char* o) noexcept {
    for (std::size_t g = 0; g < groups; ++g, in += 3, o += 4) {
        const std::uint32_t x = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
        std::memcpy(o, kPairs[x >> 12].data(), 2);
        std::memcpy(o + 2, kPairs[x & 0xFFF].data(), 2);
    }
    return o;
}

char* EncodeBase64Tail(const u8* in, std::size_t rest, char* o) noexcept {
    if (rest == 0) return o;
    const u8 a = in[0], b = rest == 2 ? in[1] : 0;
    o[0] = kAlphabet[a >> 2];
    o[1] = kAlphabet[(a & 3) << 4 | b >> 4];
    o[2] = rest == 2 ? kAlphabet[(b & 0x0F) << 2] : '=';
    o[3] = '=';
    return o + 4;
}

void AppendDecodedBase64(std::string_view text, std::string& out) {
    const std::size_t old = out.size();
    out.resize(old + DecodedBound(text.size()));
    u8* begin = reinterpret_cast<u8*>(out.data());
    const u8* end = DecodeTo(text, begin + old);
    CheckRoom(end, begin + out.size());
    out.resize(static_cast<std::size_t>(end - begin));
}

std::string EncodeBase64(const std::string& data) {
    const std::size_t groups = data.size() / 3;
    // Four characters per group begun.
    std::string out((data.size() + 2) / 3 * 4, '\0');
    char* o = EncodeBase64Groups(Bytes(data), groups, out.data());
    CheckRoom(EncodeBase64Tail(Bytes(data) + groups * 3, data.size() % 3, o), out.data() + out.size());
    return out;
}

std::string DecodeBase64(const std::string& text) {
    std::string out;
    AppendDecodedBase64(text, out);
    return out;
}

// One left-to-right pass: what a decoded word yields is never searched again,
// so bytes that happen to spell an encoded word stay as they are. A prefix
// without "?=" after it is removed and its payload kept.
std::string DecodeHeaderString(const std::string& text) {
    const std::string_view s = text;
    std::string out;
    out.reserve(s.size());
    std::size_t cur = 0;
    bool noSuffix = false;  // once a search for "?=" fails, every later one does
    for (;;) {
        const std::size_t a = FindPrefix(s, cur);
        if (a == std::string_view::npos) break;
        out.append(s, cur, a - cur);
        const std::size_t payload = a + kPrefix.size();
        const std::size_t e = noSuffix ? std::string_view::npos : s.find(kSuffix, payload);
        if (e == std::string_view::npos) {
            noSuffix = true;
            cur = payload;
            continue;
        }
        AppendDecodedBase64(s.substr(payload, e - payload), out);
        out.append(kClose);
        cur = e + kSuffix.size();
    }
    out.append(s, cur);
    return out;
}

// A lead byte that ends the text has no second byte and is left out.
std::string CreateHeaderString(const std::string& text) {
    std::string out;
    out.reserve(text.size() * 2);
    const std::size_t n = text.size();
    std::size_t runStart = 0, runEnd = 0;  // pending double-byte run [runStart, runEnd)
    auto flushRun = [&] {
        if (runEnd == runStart) return;
        out.append(kPrefix);
        out.append(EncodeBase64(sjis2jis83(text.substr(runStart, runEnd - runStart))));
        out.append(kSuffix);
        runStart = runEnd;
    };
    std::size_t i = 0;
    while (i < n) {
        const u8 c = static_cast<u8>(text[i]);
        if (IsDBCSLeadByte(c)) {
            if (i + 1 >= n) break;
            if (runEnd != i) runStart = i;  // a new run begins
            i += 2;
            runEnd = i;
        } else {
            flushRun();
            out.push_back(static_cast<char>(c));
            ++i;
        }
    }
    flushRun();
    return out;
}

}  // namespace Jconvert
