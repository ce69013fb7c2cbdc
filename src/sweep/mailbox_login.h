#pragma once
// A login handed to a mail client the same way whatever its protocol: host,
// identity, secret and the TLS the account's table chose. POP3 and IMAP take
// the very same TLS options, so verification cannot drift between them.
#include "mail/connection.h"
#include "mail/pop3.h"  // TIdAuthMechanism
#include "sweep/mailbox.h"

template <typename Client>
void TakeLogin(Client& client, const MailboxLogin& login)
{
    client.Host = login.host;
    client.Port = login.port;
    client.Username = login.user;
    client.Password = login.password;
    client.AuthMechanism = login.oauth ? TIdAuthMechanism::OAuth2 : TIdAuthMechanism::UserPass;
    client.AccessToken = login.accessToken;
    TIdTlsOptions tls;
    switch (login.tls) {
    case TlsSetting::Off: break;
    case TlsSetting::Pop3s: tls.Mode = TIdTlsMode::Implicit; break;
    case TlsSetting::StartTls: tls.Mode = TIdTlsMode::StartTls; break;
    }
    if (tls.Mode != TIdTlsMode::Off) {
        tls.CaFile = login.caFile;
        if (login.fingerprint)
            tls.Fingerprint.assign(login.fingerprint->begin(), login.fingerprint->end());
    }
    client.Tls = tls;
    client.RequireTls = login.requireTls;
}
