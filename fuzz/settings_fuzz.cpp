// sarakiyo.toml as the user may have written it: any bytes either give
// settings whose values hold their promises, or one problem with a position.
#include "fuzz_support.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const SettingsResult r = ParseSettings(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!r.settings) {
        FUZZ_CHECK(!r.problem.text.empty());
        FUZZ_CHECK(r.problem.line >= 0 && r.problem.column >= 0);
        FUZZ_CHECK(!DescribeSettingsProblem("sarakiyo.toml", r.problem).empty());
        return 0;
    }
    for (const ServerSettings& s : r.settings->servers) {
        FUZZ_CHECK(!s.host.empty());
        FUZZ_CHECK(!s.port || (*s.port >= 1 && *s.port <= 65535));
        // Without tls, port 995 is POP3S; a table without port promises nothing.
        const bool tls = TlsFor(&s, s.port.value_or(0)) != TlsSetting::Off;
        FUZZ_CHECK(tls || (s.caFile.empty() && !s.fingerprint));
        FUZZ_CHECK(r.settings->FindServer(s.host, s.port.value_or(110)) != nullptr);
        const bool dotted = s.host.back() == '.';
        const std::string other = dotted ? s.host.substr(0, s.host.size() - 1) : s.host + ".";
        FUZZ_CHECK(r.settings->FindServer(other, s.port.value_or(110)) != nullptr);
    }
    return 0;
}
