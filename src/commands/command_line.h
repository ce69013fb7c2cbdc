#pragma once
// The program's command line, read before any window exists so that the
// informational options answer without a display. Parsing only: the
// folder a command works in is user_folder.h's, the texts of one run per
// folder one_run_texts.h's.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands/log_reader.h"

struct CommandLine {
    // Log: --log, print the folder's del_pop_log.txt and exit.
    // Check: --check, one check of pop3_list.txt's accounts without a window.
    // Autostart: --autostart on|off, the login entry written or removed.
    // StorePassword: --store-password HOST USER, a password into the keyring.
    // Authorize: --authorize USER@HOST, OAuth2 authorization of one account.
    enum class Action { Run, Help, Version, Log, Check, Autostart, StorePassword, Authorize, Error };
    Action action = Action::Run;
    std::string folder;       // the folder argument; empty: the current folder
    bool userFolder = false;  // --user-folder: the per-user folder (the menu entry's)
    bool dryRun = false;      // --dry-run: screen and report, delete nothing
    bool json = false;        // --check --json: standard output is JSON Lines alone
    std::optional<LogDate> since;  // --log --since DATE; none: from the start of the log
    std::optional<LogDate> until;  // --log --until DATE; none: to its end
    bool autostartOn = false; // --autostart on (true) or off (false)
    std::string storeHost, storeUser;  // --store-password HOST USER
    std::string account;      // --authorize USER@HOST, as given
    std::string error;        // what was wrong, for Action::Error (UTF-8)
};

// args are the arguments after the program name.
CommandLine ParseCommandLine(const std::vector<std::string>& args, bool japanese);

// True when messages for the terminal should be Japanese: the values of
// LC_ALL, LC_MESSAGES and LANG name a ja locale in UTF-8.
bool JapaneseMessages(const char* lcAll, const char* lcMessages, const char* lang);

std::string HelpText(bool japanese);
std::string VersionText();

// Writes text to `to` and gives back status: `return Print(stderr, line, 1);`.
int Print(std::FILE* to, const std::string& text, int status);
