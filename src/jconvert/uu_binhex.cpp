// Wrapped Base64, UU and the BinHex 4.0 character layer. All three cut the
// data into 3-byte groups of four 6-bit values as Base64 does and differ in
// the alphabet and the line layout.
#include <algorithm>
#include <array>
#include <cstring>

#include "jconvert/internal.h"
#include "jconvert/jconvert.h"

namespace Jconvert {

namespace {

constexpr char kGrave = '`';  // UU: value 0, padding and the trailer line

// UU: value 0 is the grave accent, values 1-63 are 0x20 + value.
constexpr char UuChar(unsigned v) { return v == 0 ? kGrave : static_cast<char>(0x20 + v); }

constexpr char kBinHex[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
constexpr u8 kStop = 0xFF;
constexpr auto kBinHexValue = [] {
    std::array<u8, 256> t{};
    for (auto& v : t) v = kStop;
    for (int i = 0; i < 64; ++i) t[static_cast<u8>(kBinHex[i])] = static_cast<u8>(i);
    return t;
}();

struct Values {
    unsigned a, b, c, d;
};

constexpr Values Split(u8 x, u8 y, u8 z) {
    return {static_cast<unsigned>(x >> 2), static_cast<unsigned>((x & 3) << 4 | y >> 4),
            static_cast<unsigned>((y & 0x0F) << 2 | z >> 6), static_cast<unsigned>(z & 0x3F)};
}

// The bytes of the values a b c d: the inverse of Split.
void Join(unsigned a, unsigned b, unsigned c, unsigned d, int count, std::string& out) {
    const char bytes[3] = {static_cast<char>(a << 2 | b >> 4), static_cast<char>(b << 4 | c >> 2),
                           static_cast<char>(c << 6 | d)};
    out.append(bytes, static_cast<std::size_t>(count));
}

}  // namespace

// After every 19th full group (76 characters) the separator; the padded last
// group never gets one.
std::string EncodeBase64R(const std::string& data, const std::string& separator) {
    constexpr std::size_t kGroupsPerLine = 19;
    const u8* in = Bytes(data);
    const std::size_t groups = data.size() / 3;
    const std::size_t lines = groups / kGroupsPerLine;
    // Four characters per group begun, one separator per full line.
    std::string out((data.size() + 2) / 3 * 4 + lines * separator.size(), '\0');
    char* o = out.data();
    for (std::size_t l = 0; l < lines; ++l, in += 3 * kGroupsPerLine) {
        o = EncodeBase64Groups(in, kGroupsPerLine, o);
        std::memcpy(o, separator.data(), separator.size());
        o += separator.size();
    }
    const std::size_t rest = groups % kGroupsPerLine;
    o = EncodeBase64Groups(in, rest, o);
    CheckRoom(EncodeBase64Tail(in + 3 * rest, data.size() % 3, o), out.data() + out.size());
    return out;
}

// Lines of 45 bytes, each led by 0x20 + its byte count; the last group is
// filled up with zero bits (written as kGrave). Trailer: separator, the grave
// accent, separator.
std::string EncodeUU(const std::string& data, const std::string& separator) {
    constexpr std::size_t kLine = 45;
    const u8* in = Bytes(data);
    const std::size_t n = data.size();
    std::string out;
    out.reserve((n + kLine - 1) / kLine * (62 + separator.size()) + 2 * separator.size() + 1);
    for (std::size_t start = 0; start < n; start += kLine) {
        const std::size_t len = std::min(kLine, n - start);
        out.push_back(static_cast<char>(0x20 + len));
        for (std::size_t i = 0; i < len; i += 3) {
            const u8 x = in[start + i];
            const u8 y = i + 1 < len ? in[start + i + 1] : 0;
            const u8 z = i + 2 < len ? in[start + i + 2] : 0;
            const Values v = Split(x, y, z);
            const char chars[4] = {UuChar(v.a), UuChar(v.b), UuChar(v.c), UuChar(v.d)};
            out.append(chars, 4);
        }
        if (len == kLine) out.append(separator);
    }
    out.append(separator);
    out.push_back(kGrave);
    out.append(separator);
    return out;
}

// Each line: a length character (count = character - 0x20), then groups of
// four characters, each worth (character - 0x20) & 63 (the grave accent and space are 0).
// The count decides how many bytes the line gives; characters beyond it are
// ignored, and a line cut short gives what its characters cover. A group
// never reaches across a line break.
std::string DecodeUU(const std::string& text) {
    const u8* in = Bytes(text);
    const std::size_t n = text.size();
    std::string out;
    out.reserve(n / 4 * 3);
    std::size_t p = 0;
    while (p < n) {
        if (in[p] == kCr || in[p] == kLf) {
            ++p;
            continue;
        }
        int count = in[p++] - 0x20;
        std::size_t end = p;
        while (end < n && in[end] != kCr && in[end] != kLf) ++end;
        while (count > 0 && p < end) {
            const std::size_t k = std::min<std::size_t>(4, end - p);
            unsigned v[4] = {0, 0, 0, 0};
            for (std::size_t i = 0; i < k; ++i) v[i] = (in[p + i] - 0x20u) & 0x3F;
            const int bytes = std::min({count, 3, static_cast<int>(k) - 1});
            if (bytes > 0) Join(v[0], v[1], v[2], v[3], bytes, out);
            count -= 3;
            p += k;
        }
        p = end;
    }
    return out;
}

// ':' then the groups, a separator wherever a line reaches 64 characters (the
// opening ':' counts), which always falls between the third and fourth
// character of a group; the last 1 or 2 bytes as 2 or 3 characters; ':'.
std::string EncodeBinHex(const std::string& data, const std::string& separator) {
    constexpr int kLine = 64;
    const u8* in = Bytes(data);
    const std::size_t n = data.size();
    std::string out;
    out.reserve(n / 3 * 4 + n / 48 * separator.size() + 8);
    out.push_back(':');
    int count = 1;
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const Values v = Split(in[i], in[i + 1], in[i + 2]);
        const char chars[3] = {kBinHex[v.a], kBinHex[v.b], kBinHex[v.c]};
        out.append(chars, 3);
        count += 3;
        if (count >= kLine) {
            out.append(separator);
            count = 0;
        }
        out.push_back(kBinHex[v.d]);
        ++count;
    }
    if (n - i > 0) {
        const Values v = Split(in[i], n - i == 2 ? in[i + 1] : 0, 0);
        out.push_back(kBinHex[v.a]);
        out.push_back(kBinHex[v.b]);
        if (n - i == 2) out.push_back(kBinHex[v.c]);
    }
    out.push_back(':');
    return out;
}

// Skips the opening character; a character outside the alphabet (':' among
// them) or the end of the text stops decoding: as first or second character
// of a group it yields nothing more, as third one byte, as fourth two bytes.
// A CR, LF or CR LF is understood only between the third and fourth character.
std::string DecodeBinHex(const std::string& text) {
    const u8* in = Bytes(text);
    const std::size_t n = text.size();
    std::string out;
    out.reserve(n / 4 * 3);
    std::size_t p = 1;
    auto next = [&]() -> u8 { return p < n ? kBinHexValue[in[p++]] : kStop; };
    for (;;) {
        const u8 a = next();
        if (a == kStop) break;
        const u8 b = next();
        if (b == kStop) break;
        const u8 c = next();
        if (c == kStop) {
            Join(a, b, 0, 0, 1, out);
            break;
        }
        if (p < n && (in[p] == kCr || in[p] == kLf)) {
            ++p;
            if (p < n && in[p] == kLf) ++p;
        }
        const u8 d = next();
        if (d == kStop) {
            Join(a, b, c, 0, 2, out);
            break;
        }
        Join(a, b, c, d, 3, out);
    }
    return out;
}

}  // namespace Jconvert
