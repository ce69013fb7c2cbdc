#pragma once
// SIGINT and SIGTERM for the commands that run without a window: the
// handler only notes the signal, and the command's waits look at it.

// Installs the handler for both, without SA_RESTART: a wait the signal
// interrupts comes back at once and meets the check.
void CatchStopSignals();

// The stop signal caught so far; 0 before any.
int StopSignal();
