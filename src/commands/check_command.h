#pragma once
// `sarakiyo --check`: one run over every account of the working folder with
// no window (no display, no Qt), then exit. The run is the window's
// (sweep/check_run.h): the same lists, settings, commands and log bytes.
// Memo1 and Memo2 lines go to standard output in the terminal's codeset,
// failure lines to standard error; with --json standard output carries JSON
// Lines instead. SIGINT and SIGTERM end the run as closing the window does.

// Exit statuses.
// kCheckBusy: a window or another check holds the folder; nothing was done.
enum CheckExit { kCheckSwept = 0, kCheckEndedEarly = 1, kCheckStopped = 2, kCheckBusy = 3 };

struct CommandLine;

// Enters the chosen folder (the per-user one made as the window makes it),
// takes its lock and runs the check there. Returns the exit status.
int RunCheckCommand(const CommandLine& command, bool japanese);
