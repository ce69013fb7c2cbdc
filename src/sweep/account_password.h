#pragma once
// A login's password from elsewhere than pop3_list.txt: the output of
// [[server]] password_command. What it printed never leaves this step but as
// the password itself; the texts say only how it failed.
#include <cstddef>
#include <string>

// The longest a password command may take, and the most of its output read.
constexpr int kPasswordCommandTimeoutMs = 10000;
constexpr std::size_t kPasswordCommandMaxBytes = 4096;

struct PasswordCommandResult {
    enum class State {
        Done,       // password holds the first line
        NotRun,     // /bin/sh could not be started; code is errno
        Exited,     // a non-zero exit status, in code
        Signalled,  // ended by signal code
        TimedOut,   // still running after the timeout: its process group killed
        NoOutput,
        EmptyLine,
        TooLong,    // no line end within kPasswordCommandMaxBytes
        BadByte,    // a NUL or CR inside the first line
    };
    State state = State::NotRun;
    std::string password;
    int code = 0;
    // The first line of what the command wrote to its error output (raw,
    // bounded), kept only when no password came; never holds the first
    // line of its output.
    std::string errorLine;
};

// Runs command with /bin/sh -c in a process group of its own, standard input
// and error on /dev/null, standard output a pipe. Waits in slices, giving the
// anti-freeze hook a turn after each; what the hook throws (a window close, a
// stop signal) leaves after the command's group has been killed and reaped.
PasswordCommandResult RunPasswordCommand(const std::string& command, int timeoutMs);

// Why no password came (Shift_JIS), for the failure line; timeoutMs as given
// to RunPasswordCommand.
std::string PasswordCommandProblem(const PasswordCommandResult& result, int timeoutMs);
