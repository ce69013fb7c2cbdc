#pragma once
// Helpers of the Jconvert tests.
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace jconvert_test {

// Bytes from hexadecimal pairs ("82 A0") with plain text in quotes between
// them ("1B 28 4A 'abc'"), so that no \x escape swallows a following letter.
inline std::string Hex(std::string_view pairs) {
    std::string out;
    for (std::size_t i = 0; i < pairs.size();) {
        const char c = pairs[i];
        if (c == ' ') {
            ++i;
        } else if (c == '\'') {
            const std::size_t end = pairs.find('\'', i + 1);
            out.append(pairs.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            out.push_back(static_cast<char>(std::stoi(std::string(pairs.substr(i, 2)), nullptr, 16)));
            i += 2;
        }
    }
    return out;
}

// The bytes as hexadecimal pairs, for readable failure messages.
inline std::string ToHex(std::string_view s) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

inline std::string RandomBytes(std::mt19937& rng, std::size_t n) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(byte(rng));
    return s;
}

// Every JIS X 0208 code 0x2121-0x7E7E as JIS text: one row per line, each
// opened with ESC $ B and closed with ESC ( B before the LF.
inline std::string AllJisRows() {
    std::string s;
    for (int r = 0x21; r <= 0x7E; ++r) {
        s += "\x1b$B";
        for (int c = 0x21; c <= 0x7E; ++c) {
            s.push_back(static_cast<char>(r));
            s.push_back(static_cast<char>(c));
        }
        s += "\x1b(B\n";
    }
    return s;
}

}  // namespace jconvert_test
