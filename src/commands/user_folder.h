#pragma once
// The folder a command works in: the per-user folder ($XDG_DATA_HOME/sarakiyo)
// made on first use with its starter files, or the folder given, entered
// before anything in it is read.
#include <string>
#include <utility>
#include <vector>

#include "platform/folder_lock.h"

struct CommandLine;

// The folder a command names: the per-user folder for --user-folder, else
// the folder argument ("" for the current folder). error: the line for
// standard error when --user-folder finds neither $XDG_DATA_HOME nor $HOME.
struct ChosenFolder {
    std::string path;
    std::string error;
};
ChosenFolder FolderOf(const CommandLine& command, bool japanese);

// A run's folder (the window's or --check's) entered: the per-user folder made
// with its starter files (what was found said on standard error), the current
// directory changed to it, the folder that commands the run suggests name
// set, and the folder's lock taken before anything in it is read (held while
// this lives). error: the run cannot start; one line for standard error.
struct WorkingFolder {
    std::string shown;      // the folder as lines name it: "." for the current one
    std::string firstLine;  // the first Memo1 line in the per-user folder (Shift_JIS)
    FolderLock lock;
    std::string error;
};
WorkingFolder EnterWorkingFolder(const CommandLine& command, bool japanese);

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

// "sarakiyo: cannot open the folder ...", with the system's reason.
std::string FolderErrorText(const std::string& folder, int error, bool japanese);

