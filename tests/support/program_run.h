#pragma once
// A program run to its end from a test: its streams read as they come, so
// neither pipe can fill and stall it, and what it printed and how it ended.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// The {} keep -Wextra quiet when a designated initializer leaves members out.
struct ProgramLaunch {
    // argv[0] is the program; without a '/' it is looked up in the PATH of
    // the environment below, as a shell would.
    std::vector<std::string> argv{};
    // The environment: base ("NAME=value" each; the test's own when absent),
    // less the names in unset, with set put over it.
    std::optional<std::vector<std::string>> base{};
    std::vector<std::string> unset{};
    std::vector<std::string> set{};
    std::string cwd{};    // the test's own when empty
    std::string input{};  // standard input, closed after it
    // When given, signal is sent once, the first time sendWhen answers true;
    // it is asked every few milliseconds while the program runs.
    std::function<bool()> sendWhen{};
    int signal = 0;
};

struct ProgramRun {
    int status = -1;  // the exit status; -1 when it did not exit
    int signal = 0;   // the signal that ended it, 0 when it exited
    std::string out, err;
    // The program's own peak (VmHWM) seen while it wrote: unlike the rusage
    // of a forked child, it leaves out the test's pages the child had before exec.
    long peakKb = 0;
};

ProgramRun RunProgram(const ProgramLaunch& launch);

}  // namespace testsupport
