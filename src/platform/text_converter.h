#pragma once
// One iconv conversion, kept open for many texts. Every converter of the
// program goes through this, so that a character the target cannot hold is
// always handled by the caller's own rule (never //TRANSLIT or //IGNORE,
// whose results depend on the locale).
#include <iconv.h>

#include <cerrno>
#include <string>
#include <string_view>

class TextConverter {
public:
    // Valid() is false when iconv knows one of the two codesets not.
    TextConverter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~TextConverter()
    {
        if (Valid())
            iconv_close(cd_);
    }
    TextConverter(const TextConverter&) = delete;
    TextConverter& operator=(const TextConverter&) = delete;

    bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts in onto the end of out, going on from the shift state the last
    // call left. At a byte sequence it cannot take, the output goes back to the
    // initial shift state and onBad(out, src, left) is called with errno as
    // iconv left it: it appends what stands for the sequence and moves src and
    // left past it, or returns false to stop (then Append returns false).
    template <class OnBad>
    bool Append(std::string_view in, std::string& out, OnBad onBad)
    {
        char* src = const_cast<char*>(in.data());
        std::size_t left = in.size();
        char buf[4096];
        while (left > 0) {
            char* dst = buf;
            std::size_t room = sizeof buf;
            const std::size_t r = iconv(cd_, &src, &left, &dst, &room);
            out.append(buf, static_cast<std::size_t>(dst - buf));
            if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
                // onBad may tell a cut-off character (EINVAL) from a bad one (EILSEQ).
                const int why = errno;
                Reset(out);
                errno = why;
                if (!onBad(out, src, left))
                    return false;
            }
        }
        return true;
    }

    // Back to the initial shift state on both sides, appending the bytes that
    // take the output there (none for a codeset without shifts).
    void Reset(std::string& out)
    {
        char buf[16];
        char* dst = buf;
        std::size_t room = sizeof buf;
        iconv(cd_, nullptr, nullptr, &dst, &room);
        out.append(buf, static_cast<std::size_t>(dst - buf));
    }

    // A whole text from the initial state back to it.
    template <class OnBad>
    bool Convert(std::string_view in, std::string& out, OnBad onBad)
    {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        const bool whole = Append(in, out, onBad);
        Reset(out);
        return whole;
    }

private:
    iconv_t cd_;
};
