#pragma once
// The OAuth2 step of an account whose [[server]] table says auth =
// "xoauth2": before its login, an access token from memory or refreshed with
// the stored refresh token. Used by the sweep and by `sarakiyo --authorize`.
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "oauth/oauth.h"
#include "oauth/token_store.h"
#include "settings/settings.h"
#include "sweep/token_stores.h"

struct MailboxLogin;
class SweepReport;

// The client a table describes, the provider's endpoints filled in;
// nullopt where the table (or its absence) means the password login.
std::optional<oauth::ClientConfig> OAuthClientFor(const ServerSettings* server);

// Where refresh tokens are kept: the keyring and the file (token_stores.h),
// the file's path from $XDG_DATA_HOME or $HOME.
std::unique_ptr<TokenStores> OpenTokenStore();

// "sarakiyo --authorize USER@HOST" and the folder argument below, if any.
std::string AuthorizeCommand(const std::string& user, const std::string& host);
// How the commands a run suggests name the working folder ("--user-folder",
// or its quoted path, Shift_JIS), so that one pasted anywhere finds the
// account; set once as the program starts. Empty: no folder named.
void SetFolderArgument(std::string argument);

// Sets the login for its account (host, port and user set): the password
// login, or OAuth2 with a valid access token, pop3_list.txt's password then
// unused. Raises PreLoginFailure (nothing sent to the mail
// server) when no token can be had; the refresh waits in slices with the
// anti-freeze hook, whose abandon passes through. The first use of the token
// file, and a rotated token that could not be stored, are said in report.
void PrepareOAuthLogin(MailboxLogin& login, const Settings& settings, SweepReport& report);

// What a failed OAuth2 login adds to its failure line (Shift_JIS): what to
// run to authorize again; empty for any other failure or account. The
// access token the server refused is forgotten.
std::string OAuthLoginFailed(const MailboxLogin& login, std::exception_ptr failure);

// Access tokens in memory are dropped (tests, a new start).
void ForgetAccessTokens();
