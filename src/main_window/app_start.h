#pragma once
// Application start on the existing Application: title, main window, message
// loop. Anything that escapes is shown by the standard exception display.
// Returns the exit code, always 0.
int StartApplication();
