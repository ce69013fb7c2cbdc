#pragma once
// What Memo1 says of list files a run could not open: each one by its full
// path and what it must hold, so that a new user knows what to make where.
#include <string>
#include <vector>

// Lines (Shift_JIS) for a run stopped because the pattern list `failed` could
// not be opened: the lead-in naming the pattern lists that cannot be opened,
// a line for each of them, then AccountListLines(accountsLoaded).
std::vector<std::string> StoppedRunLines(const char* failed, bool accountsLoaded);

// The line for pop3_list.txt when no account is loaded (accountsLoaded false)
// and the file cannot be opened, so that the run would sweep nothing; none
// otherwise.
std::vector<std::string> AccountListLines(bool accountsLoaded);

// One line for the list file `name` of folder (both Shift_JIS) that could not
// be opened (error as from OpenRegularFile): a missing file with what it must
// hold, any other with why. readme: where the list files are explained
// (Shift_JIS), empty when no README is installed.
std::string ListFileLine(const std::string& folder, const char* name, int error, const std::string& readme);

// README.md as installed beside executable (prefix/bin/x: under prefix's doc
// folder); empty when it is not there.
std::string InstalledReadme(const std::string& executable);

// What the window shows as it opens when the working folder has no account
// to check yet (pop3_list.txt missing or blank) or a pattern file is missing:
// short Shift_JIS lines that fit the pane, the folder's path on a line of
// its own. Empty when nothing is missing.
std::vector<std::string> StartGuidanceLines();

// The line (Shift_JIS) for pop3_list.txt in the working folder when group or
// others may read it (it holds passwords), with the chmod that fixes it;
// empty when only its owner may, when it is not there, or when accounts are
// loaded and none holds a password in it (every field "-" or empty).
std::string AccountListAccessLine();
