#include "support/japanese_locale.h"

#include <locale.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace testsupport {

namespace {

bool Loads(const char* name)
{
    const locale_t loc = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr))
        return false;
    freelocale(loc);
    return true;
}

// Asked of a child process: glibc maps its locale archive once, so a process
// that looked for the locale before localedef added it would never see it.
bool AnotherProcessLoadsIt()
{
    return std::system("LC_ALL=ja_JP.UTF-8 locale charmap 2>/dev/null | grep -qx UTF-8") == 0;
}

std::string Check()
{
    int made = 0;
    if (!AnotherProcessLoadsIt()) {
        // Into the system's locale archive, where setlocale finds it.
        const int status = std::system("localedef -i ja_JP -f UTF-8 ja_JP.UTF-8 >/dev/null 2>&1");
        made = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (!Loads(kJapaneseLocale)) {
        if (AnotherProcessLoadsIt())
            return std::string("the locale ") + kJapaneseLocale +
                   " was made only after this process had read the locale archive: run the tests again";
        return std::string("the locale ") + kJapaneseLocale + " is missing and `localedef -i ja_JP -f UTF-8 " +
               kJapaneseLocale + "` could not make it (exit " + std::to_string(made) +
               "): it needs the Debian package locales and root";
    }
    if (access("/usr/share/locale/ja/LC_MESSAGES/libc.mo", R_OK) != 0)
        return "glibc's Japanese messages are missing: install the Debian package libc-l10n";
    return {};
}

}  // namespace

std::string EnsureJapaneseLocale()
{
    static const std::string why = Check();
    return why;
}

ScopedLocale::ScopedLocale(const char* name)
{
    unsetenv("LANGUAGE");
    ok_ = setlocale(LC_ALL, name) != nullptr;
}

ScopedLocale::~ScopedLocale()
{
    setlocale(LC_ALL, "C");
    unsetenv("LANGUAGE");
}

}  // namespace testsupport
