#pragma once
// sarakiyo --store-password HOST USER: a login's password into the desktop
// keyring, for [[server]] tables with password = "keyring".
#include <string>

// Asks for the password without echo on the terminal (twice, to catch a
// slip), or reads one line from standard input when that is no terminal;
// stores it and prints one line. Returns the exit status: 0 stored, 1 not,
// with one line on standard error. Before it asks, a line on standard error
// when pop3_list.txt (the current folder's, and the per-user folder's) is
// there but holds no such host and user.
int RunStorePasswordCommand(const std::string& host, const std::string& user, bool japanese);
