#pragma once
#include <string>

// `sarakiyo --authorize USER@HOST`: the OAuth2 authorization code flow with
// PKCE for one account of the working folder's pop3_list.txt whose
// [[server]] table says auth = "xoauth2"; the refresh token goes to the
// token store. No window, no Qt. Standard output gets the URL and the
// outcome, never a token; a failure is one line on standard error.

struct CommandLine;

// In the chosen folder (the per-user one is not made). An account its list
// does not hold is named with the list's full path, and with the command
// that finds it in the per-user folder when that folder's list holds it.
// Exit statuses: 0 stored, 1 anything else.
int RunAuthorizeCommand(const CommandLine& command, bool japanese);
