#pragma once
// The program's command line, read before any window exists so that the
// informational options answer without a display.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/log_reader.h"
#include "platform/private_folder.h"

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

// $XDG_DATA_HOME/sarakiyo, else $HOME/.local/share/sarakiyo; relative values
// do not count (XDG base directories). Empty when neither gives a path.
std::string UserFolderPath(const char* xdgDataHome, const char* home);

// What MakeUserFolder found of others' access to the folder.
struct UserFolderAccess {
    enum class State { Private, Tightened, OpenToOthers };
    State state = State::Private;
    unsigned mode = 0;  // the permission bits found, before any change
    int error = 0;      // OpenToOthers: why the user's own folder stayed so; 0: not the user's
    bool made = false;  // the folder itself did not exist before this call
    int starterError = 0;  // made, but its starter settings file could not be written
    // made, but these starter list files could not be written: name and errno
    std::vector<std::pair<std::string, int>> listErrors;
};

// Creates path and its missing parents, readable by the user alone (the
// account list holds passwords); a folder made here gets the starter settings
// file (WriteStarterSettings) and the empty list files (WriteStarterLists). An existing folder that group or others may use
// is made 0700 when it is the user's own, else used as it is; access tells
// which. False with errno set when there is no folder.
bool MakeUserFolder(const std::string& path, UserFolderAccess* access = nullptr);

// The settings file a new per-user folder starts with (UTF-8, as TOML is):
// all_charsets on for mail of today, every other key commented out at its
// default with a line on what it does.
extern const char kStarterSettings[];

// Writes kStarterSettings as folder/sarakiyo.toml, readable by the user alone.
// Never touches a file, or a link, already there: false with errno EEXIST.
// False with errno set when it cannot be written.
bool WriteStarterSettings(const std::string& folder);

// One line for standard error (UTF-8) when the starter settings file could
// not be written; the start goes on without it.
std::string StarterSettingsErrorText(const std::string& folder, int error, bool japanese);

// Creates empty subject_list.txt and from_list.txt in folder, readable by the
// user alone, so that a first check runs instead of stopping; never touches a
// file or link already there. pop3_list.txt is left to the user: it holds
// passwords. Returns the files that could not be made, with their errno.
std::vector<std::pair<std::string, int>> WriteStarterLists(const std::string& folder);

// One line for standard error (UTF-8) for a starter list file that could not
// be made; the start goes on without it.
std::string StarterListErrorText(const std::string& folder, const std::string& file, int error, bool japanese);

// One line for standard error (UTF-8) when the folder was or still is open
// to others; empty when it was private.
std::string UserFolderAccessText(const std::string& path, const UserFolderAccess& access, bool japanese);

// The first Memo1 line of a start in the per-user folder (Shift_JIS), with
// a note when the folder was or still is open to others.
std::string UserFolderLine(const std::string& path, const UserFolderAccess& access = {});

// True when messages for the terminal should be Japanese: the values of
// LC_ALL, LC_MESSAGES and LANG name a ja locale in UTF-8.
bool JapaneseMessages(const char* lcAll, const char* lcMessages, const char* lang);

std::string HelpText(bool japanese);
std::string VersionText();
// "sarakiyo: cannot open the folder ...", with the system's reason.
std::string FolderErrorText(const std::string& folder, int error, bool japanese);

// Why a start gave way to the run that holds the folder's lock.
enum class FolderInUse {
    Check,         // this is a --check: a window or another check holds the folder
    ByCheck,       // this is a window: a check holds it, there is no window to raise
    SilentWindow,  // this is a window: the window there did not answer
};
// One line for standard error.
std::string FolderInUseText(const std::string& folder, FolderInUse why, bool japanese);
// One line for standard error: the lock file could not be opened or locked.
std::string FolderLockErrorText(const std::string& folder, int error, bool japanese);
// One line for standard error: a later start on the folder cannot reach this
// window; the window opens all the same.
std::string RaiseServerErrorText(bool japanese);
// One line for standard error: the folder for the raise socket in the
// temporary folder was refused; second says whether this start is the
// second one (which then ends) or the window (which opens all the same).
std::string RaiseFolderProblemText(const PrivateFolder& folder, bool second, bool japanese);
// One line for standard error: the raise socket's name is another user's.
std::string RaiseSocketHeldText(const std::string& socket, const std::string& folder, bool japanese);
