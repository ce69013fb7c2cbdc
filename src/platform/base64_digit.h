#pragma once
// The value of one character of the Base64 alphabet, shared by the header
// decoders and the SASL reading; -1 for any other character (each decoder
// says what that is).
constexpr int Base64Digit(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
