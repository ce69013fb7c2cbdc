#pragma once
// The program's command line, read before any window exists so that the
// informational options answer without a display.
#include <string>
#include <vector>

struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    std::string folder;       // the folder argument; empty: the current folder
    bool userFolder = false;  // --user-folder: the per-user folder (the menu entry's)
    bool dryRun = false;      // --dry-run: screen and report, delete nothing
    std::string error;        // what was wrong, for Action::Error (UTF-8)
};

// args are the arguments after the program name.
CommandLine ParseCommandLine(const std::vector<std::string>& args, bool japanese);

// $XDG_DATA_HOME/sarakiyo, else $HOME/.local/share/sarakiyo; relative values
// do not count (XDG base directories). Empty when neither gives a path.
std::string UserFolderPath(const char* xdgDataHome, const char* home);

// Creates path and its missing parents, readable by the user alone (the
// account list holds passwords); an existing folder is left as it is.
// False with errno set when that fails.
bool MakeUserFolder(const std::string& path);

// The first Memo1 line of a start in the per-user folder (Shift_JIS).
std::string UserFolderLine(const std::string& path);

// True when messages for the terminal should be Japanese: the values of
// LC_ALL, LC_MESSAGES and LANG name a ja locale in UTF-8.
bool JapaneseMessages(const char* lcAll, const char* lcMessages, const char* lang);

std::string HelpText(bool japanese);
std::string VersionText();
// "sarakiyo: cannot open the folder ...", with the system's reason.
std::string FolderErrorText(const std::string& folder, int error, bool japanese);
