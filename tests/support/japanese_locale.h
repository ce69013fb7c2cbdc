#pragma once
// Tests that read what the system says in Japanese: glibc's ja_JP.UTF-8
// locale made when missing, and the process-wide locale set for a scope.
#include <string>

namespace testsupport {

constexpr const char kJapaneseLocale[] = "ja_JP.UTF-8";

// Empty when ja_JP.UTF-8 loads and glibc's Japanese messages are installed;
// the locale is made with localedef first when missing (this needs root).
// Otherwise why it cannot be had, for the test to fail with: never a reason
// to skip.
std::string EnsureJapaneseLocale();

// setlocale(LC_ALL, name) with LANGUAGE unset, so that glibc's messages follow
// the locale. The other tests of the executable expect the C locale, so the
// end of the scope goes back to it (and leaves LANGUAGE unset).
class ScopedLocale {
public:
    explicit ScopedLocale(const char* name);
    ~ScopedLocale();
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
    bool Ok() const { return ok_; }

private:
    bool ok_;
};

}  // namespace testsupport
