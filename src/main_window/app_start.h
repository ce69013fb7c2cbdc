#pragma once
#include <string>

// Application start on the existing Application: title, main window, message
// loop. Anything that escapes is shown by the standard exception display.
// firstMemo1Line, when not empty, stands as Memo1's first line once the window
// is made, and again after every run empties Memo1. Returns the exit code, always 0.
// dryRun: --dry-run, every run of this start is dry.
// raiseServer, when given, brings the window to the front on each request.
class TFirstWindowServer;
int StartApplication(const std::string& firstMemo1Line = {}, bool dryRun = false,
                     TFirstWindowServer* raiseServer = nullptr);
