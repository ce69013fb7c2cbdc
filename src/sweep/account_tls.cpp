#include "sweep/check_run.h"

#include "mail/tls.h"
#include "platform/sjis.h"
#include "sweep/mailbox_sweep.h"

// The first [[server]] table that matches decides; port 995 means POP3S
// wherever no table says otherwise (993 IMAPS for an IMAP table). With
// require_tls an account left without TLS ends before its login.
void MailboxSweep::ChooseTls()
{
    const ServerSettings* server = settings_.FindServer(login_.host, login_.port);
    login_.tls = TlsFor(server, login_.port);
    if (server && server->protocol == MailProtocol::Imap) {
        login_.imap = true;
        login_.folder = folder_.empty() ? server->folders.front() : folder_;
        login_.imapAction = server->imapAction;
        login_.actionFolder = server->imapAction == ImapAction::Junk ? server->junkFolder : server->trashFolder;
    }
    if (server && login_.tls != TlsSetting::Off) {
        login_.caFile = server->caFile;
        login_.fingerprint = server->fingerprint;
    }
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
