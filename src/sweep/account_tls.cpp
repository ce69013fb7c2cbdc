#include "sweep/check_run.h"

#include "mail/tls.h"
#include "platform/sjis.h"
#include "sweep/mailbox_sweep.h"

// The first [[server]] table that matches decides; port 995 means POP3S
// wherever no table says otherwise (993 IMAPS for an IMAP table). With
// require_tls an account left without TLS ends before its login.
static void ChooseTls(MailboxLogin& login, const Settings& settings, const std::string& folder)
{
    const ServerSettings* server = settings.FindServer(login.host, login.port);
    login.tls = TlsFor(server, login.port);
    if (server && server->protocol == MailProtocol::Imap) {
        login.imap = true;
        login.folder = folder.empty() ? server->folders.front() : folder;
        login.imapAction = server->imapAction;
        login.actionFolder = server->imapAction == ImapAction::Junk ? server->junkFolder : server->trashFolder;
    }
    if (server && login.tls != TlsSetting::Off) {
        login.caFile = server->caFile;
        login.fingerprint = server->fingerprint;
    }
}

MailboxLogin LoginFor(const SweepAccount& account, const Settings& settings)
{
    MailboxLogin login;
    login.host = account.host;
    login.port = account.port;
    login.user = account.user;
    login.password = account.password;
    login.requireTls = settings.sweep.requireTls;
    // Pipelining: CAPA only when the settings turn it on; the client then
    // sends commands ahead where the server lists PIPELINING.
    login.pipelining = settings.sweepSpeed.pipelining;
    ChooseTls(login, settings, account.folder);
    return login;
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
