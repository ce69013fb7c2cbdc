#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/authorize.h"
#include "commands/autostart.h"
#include "commands/check_command.h"
#include "commands/command_line.h"
#include "forms/application.h"
#include "forms/first_window.h"
#include "commands/log_reader.h"
#include "main_window/app_start.h"
#include "platform/folder_lock.h"
#include "platform/locale_text.h"
#include "platform/text.h"
#include "sweep/account_oauth.h"
#include "platform/regular_file.h"
#include "commands/store_password.h"

namespace {

// How long a second window waits for the first one to answer.
constexpr int kRaiseWaitMs = 2000;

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
    const std::string path = PathInFolder(folder, "del_pop_log.txt");
    const LogPrintResult result = PrintLog(path, stdout, TerminalCodeset(), command.since, command.until);
    switch (result.state) {
    case LogPrintResult::State::Printed:
        return 0;
    case LogPrintResult::State::Missing:
        return Print(stderr, LogProblemText(path, result, japanese), 0);
    default:
        return Print(stderr, LogProblemText(path, result, japanese), 1);
    }
}

// --autostart on|off: no window, no display.
int SetAutostart(bool on, bool japanese)
{
    const std::string path = AutostartEntryPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    AutostartResult result;
    result.path = path.empty() ? "$XDG_CONFIG_HOME/autostart/sarakiyo.desktop" : path;
    result.error = ENOENT;
    if (!path.empty() && on) {
        // The entry names this very program, wherever it was installed.
        char program[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", program, sizeof program - 1);
        if (n > 0)
            result = TurnAutostartOn(path, std::string(program, static_cast<std::size_t>(n)));
        else
            result.error = errno;
    } else if (!path.empty()) {
        result = TurnAutostartOff(path);
    }
    const bool failed = result.state == AutostartResult::State::Failed;
    return Print(failed ? stderr : stdout, AutostartResultText(result, japanese), failed ? 1 : 0);
}

// --authorize: reads the folder's lists only, so the per-user folder is
// not made here.
int AuthorizeInFolder(const CommandLine& command, bool japanese)
{
    std::string folder = command.folder;
    if (command.userFolder) {
        folder = UserFolderPath(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
        if (folder.empty())
            return Print(stderr, FolderErrorText("$XDG_DATA_HOME/sarakiyo", ENOENT, japanese), 1);
    }
    if (!folder.empty() && chdir(folder.c_str()) != 0)
        return Print(stderr, FolderErrorText(folder, errno, japanese), 1);
    return RunAuthorizeCommand(command.account, japanese);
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
    case CommandLine::Action::Autostart:
        return SetAutostart(command.autostartOn, japanese);
    case CommandLine::Action::StorePassword:
        return StorePassword(command.storeHost, command.storeUser, japanese);
    case CommandLine::Action::Authorize:
        return AuthorizeInFolder(command, japanese);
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
    // A command a run suggests names this folder, so that it works pasted anywhere.
    if (command.userFolder) {
        SetFolderArgument("--user-folder");
    } else if (char* here = realpath(".", nullptr)) {
        SetFolderArgument(LocaleToSjis(ShellQuoted(here)));
        std::free(here);
    }

    // One run per folder, taken before anything in it is read; held until
    // the process ends.
    const std::string shownFolder = folder.empty() ? "." : folder;
    const FolderLock lock = FolderLock::Take(kFolderLockFile);
    if (lock.Result() == FolderLock::State::Failed)
        return Print(stderr, FolderLockErrorText(shownFolder, lock.Error(), japanese), folderFailure);
    if (check) {  // no window, no display, no Qt
        if (!lock.Held())
            return Print(stderr, FolderInUseText(shownFolder, FolderInUse::Check, japanese), kCheckBusy);
        return RunCheckCommand(command.dryRun, command.json);
    }

    char* real = realpath(".", nullptr);
    const FirstWindowSocket raiseSocket = FirstWindowServerName(real ? real : shownFolder);
    std::free(real);
    // Qt sees the program name alone: every argument has been read above.
    int qtArgc = 1;
    TApplication application(qtArgc, argv);
    if (!lock.Held()) {
        if (raiseSocket.name.empty())
            return Print(stderr, RaiseFolderProblemText(raiseSocket.folder, true, japanese), 1);
        switch (AskFirstWindowToRaise(raiseSocket.name, kRaiseWaitMs)) {
        case RaiseAnswer::Raised:
            return 0;
        case RaiseAnswer::NoWindow:
            return Print(stderr, FolderInUseText(shownFolder, FolderInUse::ByCheck, japanese), 1);
        case RaiseAnswer::NoAnswer:
            return Print(stderr, FolderInUseText(shownFolder, FolderInUse::SilentWindow, japanese), 1);
        case RaiseAnswer::HeldByOther:
            return Print(stderr, RaiseSocketHeldText(raiseSocket.name, shownFolder, japanese), 1);
        }
    }
    TFirstWindowServer raiseServer;
    if (raiseSocket.name.empty())
        Print(stderr, RaiseFolderProblemText(raiseSocket.folder, false, japanese), 0);
    else if (!raiseServer.Listen(raiseSocket.name))
        Print(stderr, RaiseServerErrorText(japanese), 0);
    return StartApplication(firstLine, command.dryRun, &raiseServer);
}
