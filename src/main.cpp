#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.h"
#include "forms/application.h"
#include "main_window/app_start.h"

namespace {

int Print(std::FILE* to, const std::string& text, int code)
{
    std::fputs(text.c_str(), to);
    return code;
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
    case CommandLine::Action::Run:
        break;
    }

    std::string folder = command.folder;
    std::string firstLine;
    if (command.userFolder) {
        folder = UserFolderPath(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
        if (folder.empty())
            return Print(stderr, FolderErrorText("$XDG_DATA_HOME/sarakiyo", ENOENT, japanese), 1);
        UserFolderAccess access;
        if (!MakeUserFolder(folder, &access))
            return Print(stderr, FolderErrorText(folder, errno, japanese), 1);
        Print(stderr, UserFolderAccessText(folder, access, japanese), 0);
        if (access.starterError)
            Print(stderr, StarterSettingsErrorText(folder, access.starterError, japanese), 0);
        firstLine = UserFolderLine(folder, access);
    }
    if (!folder.empty() && chdir(folder.c_str()) != 0)
        return Print(stderr, FolderErrorText(folder, errno, japanese), 1);

    // Qt sees the program name alone: every argument has been read above.
    int qtArgc = 1;
    TApplication application(qtArgc, argv);
    return StartApplication(firstLine, command.dryRun);
}
