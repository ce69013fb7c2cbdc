#pragma once
// The lines for standard error of one run per folder: a start that gives way
// to the run holding the folder's lock, and the raise socket's troubles.
#include <string>

#include "platform/private_folder.h"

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
