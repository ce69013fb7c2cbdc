#pragma once
// sarakiyo --autostart on|off: the XDG Autostart entry that opens the window
// in the per-user folder when the user logs in to the desktop.
#include <string>

// $XDG_CONFIG_HOME/autostart/sarakiyo.desktop, else
// $HOME/.config/autostart/sarakiyo.desktop; relative values do not count.
// Empty when neither gives a path.
std::string AutostartEntryPath(const char* xdgConfigHome, const char* home);

// The desktop entry that starts program (an absolute path) with --user-folder.
std::string AutostartEntryText(const std::string& program);

// program as one argument of an Exec key, quoted and escaped as desktop
// entries want it (the key's own backslash escaping included).
// Empty when it cannot be said there (a control character).
std::string ExecArgument(const std::string& program);

struct AutostartResult {
    enum class State { Written, Removed, WasOff, Failed };
    State state = State::Failed;
    std::string path;  // the entry's path
    int error = 0;     // Failed: errno
};

// Writes the entry at path atomically (a temporary file renamed over it),
// 0644, making the missing folders 0700.
AutostartResult TurnAutostartOn(const std::string& path, const std::string& program);
// Removes the entry; WasOff when there was none.
AutostartResult TurnAutostartOff(const std::string& path);

// The line for the terminal: standard output when done, standard error when failed.
std::string AutostartResultText(const AutostartResult& result, bool japanese);

// `sarakiyo --autostart on|off`: the entry written or removed, one line on
// standard output, or standard error when it failed. No window, no display.
// Returns the exit status.
int RunAutostartCommand(bool on, bool japanese);
