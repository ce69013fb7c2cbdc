#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "check_command.h"
#include "command_line.h"
#include "forms/application.h"
#include "log_reader.h"
#include "main_window/app_start.h"

namespace {

int Print(std::FILE* to, const std::string& text, int code)
{
    std::fputs(text.c_str(), to);
    return code;
}

// --log: reads only, so the per-user folder is not made; not made yet is
// the same as no log yet.
int PrintFolderLog(const CommandLine& command, bool japanese)
{
    std::string folder = command.folder;
    if (command.userFolder) {
        folder = UserFolderPath(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
        if (folder.empty())
            return Print(stderr, FolderErrorText("$XDG_DATA_HOME/sarakiyo", ENOENT, japanese), 1);
    } else if (!folder.empty()) {
        struct stat st;
        if (stat(folder.c_str(), &st) != 0)
            return Print(stderr, FolderErrorText(folder, errno, japanese), 1);
        if (!S_ISDIR(st.st_mode))
            return Print(stderr, FolderErrorText(folder, ENOTDIR, japanese), 1);
    }
    const std::string path =
        folder.empty() ? "del_pop_log.txt" : folder + (folder.back() == '/' ? "" : "/") + "del_pop_log.txt";
    const LogPrintResult result = PrintLog(path, stdout, TerminalCodeset(), command.since);
    switch (result.state) {
    case LogPrintResult::State::Printed:
        return 0;
    case LogPrintResult::State::Missing:
        return Print(stderr, LogProblemText(path, result, japanese), 0);
    default:
        return Print(stderr, LogProblemText(path, result, japanese), 1);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    const bool japanese =
        JapaneseMessages(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
    const CommandLine command = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), japanese);
    switch (command.action) {
    case CommandLine::Action::Help:
        return Print(stdout, HelpText(japanese), 0);
    case CommandLine::Action::Version:
        return Print(stdout, VersionText(), 0);
    case CommandLine::Action::Error:
        return Print(stderr, command.error, 2);
    case CommandLine::Action::Log:
        return PrintFolderLog(command, japanese);
    case CommandLine::Action::Run:
    case CommandLine::Action::Check:
        break;
    }
    // A check that cannot reach its folder stopped before any server, as one
    // stopped by its list files.
    const bool check = command.action == CommandLine::Action::Check;
    const int folderFailure = check ? kCheckStopped : 1;

    std::string folder = command.folder;
    std::string firstLine;
    if (command.userFolder) {
        folder = UserFolderPath(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
        if (folder.empty())
            return Print(stderr, FolderErrorText("$XDG_DATA_HOME/sarakiyo", ENOENT, japanese), folderFailure);
        UserFolderAccess access;
        if (!MakeUserFolder(folder, &access))
            return Print(stderr, FolderErrorText(folder, errno, japanese), folderFailure);
        Print(stderr, UserFolderAccessText(folder, access, japanese), 0);
        if (access.starterError)
            Print(stderr, StarterSettingsErrorText(folder, access.starterError, japanese), 0);
        for (const auto& [file, error] : access.listErrors)
            Print(stderr, StarterListErrorText(folder, file, error, japanese), 0);
        firstLine = UserFolderLine(folder, access);
    }
    if (!folder.empty() && chdir(folder.c_str()) != 0)
        return Print(stderr, FolderErrorText(folder, errno, japanese), folderFailure);
    if (check)  // no window, no display, no Qt
        return RunCheckCommand(command.dryRun, command.json);

    // Qt sees the program name alone: every argument has been read above.
    int qtArgc = 1;
    TApplication application(qtArgc, argv);
    return StartApplication(firstLine, command.dryRun);
}
