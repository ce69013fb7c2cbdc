#include "sweep/check_run.h"

#include "mail/pop3.h"
#include "mail/tls.h"
#include "platform/sjis.h"

// The first [[server]] table that matches decides; port 995 means POP3S
// wherever no table says otherwise. With require_tls an account left without
// TLS ends before its login.
void CheckRun::ChooseTls(const std::string& host, int port)
{
    const ServerSettings* server = settings_.FindServer(host, port);
    TIdTlsOptions tls;
    switch (TlsFor(server, port)) {
    case TlsSetting::Off: tls.Mode = TIdTlsMode::Off; break;
    case TlsSetting::Pop3s: tls.Mode = TIdTlsMode::Implicit; break;
    case TlsSetting::StartTls: tls.Mode = TIdTlsMode::StartTls; break;
    }
    if (server && tls.Mode != TIdTlsMode::Off) {
        tls.CaFile = server->caFile;
        if (server->fingerprint)
            tls.Fingerprint.assign(server->fingerprint->begin(), server->fingerprint->end());
    }
    pop3_.Tls = tls;
    pop3_.RequireTls = settings_.sweep.requireTls;
}

SettingsResult ReadRunSettings()
{
    static const std::string kUnusable = Sjis("ca_file の証明書を読み込めません: ");
    SettingsResult r = ReadSettingsFile(kSettingsFile);
    if (!r.settings)
        return r;
    for (const ServerSettings& server : r.settings->servers) {
        if (server.caFile.empty())
            continue;
        // The name as the settings file (UTF-8) gives it; the reason is Shift_JIS already.
        if (const std::string why = TlsCaFileProblem(server.caFile); !why.empty()) {
            r.problem = {server.caFileLine, server.caFileColumn,
                         kUnusable + "\"" + Utf8ToSjis(server.caFile) + "\" (" + why + ")"};
            r.settings.reset();
            return r;
        }
    }
    return r;
}

std::string SettingsStopLine(const SettingsProblem& problem)
{
    static const std::string kStopped = Sjis(" (チェックを中止しました)");
    return DescribeSettingsProblem(kSettingsFile, problem) + kStopped;
}
