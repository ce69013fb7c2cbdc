/*
 * Turns the command line into one action and the process's exit status. main settles the locale
 * and message language first, since parsing already words its errors in that language, then
 * dispatches: each command other than the plain run returns straight from the switch. The plain
 * run goes to RunWindow, which enters the folder and either hands over to a window already open
 * there or starts its own.
 */
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/authorize.h"
#include "commands/autostart.h"
#include "commands/check_command.h"
#include "commands/command_line.h"
#include "commands/log_reader.h"
#include "commands/one_run_texts.h"
#include "commands/store_password.h"
#include "commands/user_folder.h"
#include "forms/application.h"
#include "forms/first_window.h"
#include "main_window/app_start.h"

namespace {

// How long a second window waits for the first one to answer.
constexpr int kRaiseWaitMs = 2000;

// The window on its folder, or the first window there brought to the front.
int RunWindow(const CommandLine& command, bool japanese, char** argv)
{
    const WorkingFolder folder = EnterWorkingFolder(command, japanese);
    if (!folder.error.empty())
        return Print(stderr, folder.error, 1);
    // Links are resolved, so starts through different paths to one directory yield the same path
    // here; when realpath fails it returns null and the folder's shown path stands in.
    char* real = realpath(".", nullptr);
    const FirstWindowSocket raiseSocket = FirstWindowServerName(real ? real : folder.shown);
    std::free(real);
    // Qt sees the program name alone: every argument has been read above.
    int qtArgc = 1;
    TApplication application(qtArgc, argv);
    if (!folder.lock.Held()) {
        if (raiseSocket.name.empty())
            return Print(stderr, RaiseFolderProblemText(raiseSocket.folder, true, japanese), 1);
        // Without the lock no window is opened here: each answer returns, with 0 only when the
        // first window was raised.
        switch (AskFirstWindowToRaise(raiseSocket.name, kRaiseWaitMs)) {
        case RaiseAnswer::Raised:
            return 0;
        case RaiseAnswer::NoWindow:
            return Print(stderr, FolderInUseText(folder.shown, FolderInUse::ByCheck, japanese), 1);
        case RaiseAnswer::NoAnswer:
            return Print(stderr, FolderInUseText(folder.shown, FolderInUse::SilentWindow, japanese), 1);
        case RaiseAnswer::HeldByOther:
            return Print(stderr, RaiseSocketHeldText(raiseSocket.name, folder.shown, japanese), 1);
        }
    }
    // Being unable to listen is reported but not fatal, and Print's 0 is dropped. Declared after
    // application and folder, the server is destroyed before them, and the folder's lock object
    // lasts until the message loop has ended.
    TFirstWindowServer raiseServer;
    if (raiseSocket.name.empty())
        Print(stderr, RaiseFolderProblemText(raiseSocket.folder, false, japanese), 0);
    else if (!raiseServer.Listen(raiseSocket.name))
        Print(stderr, RaiseServerErrorText(japanese), 0);
    return StartApplication(folder.firstLine, command.dryRun, &raiseServer);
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
        // Exit status 2 marks a bad command line; a window that cannot start gives 1.
        return Print(stderr, command.error, 2);
    case CommandLine::Action::Log:
        return RunLogCommand(command, japanese);
    case CommandLine::Action::Autostart:
        return RunAutostartCommand(command.autostartOn, japanese);
    case CommandLine::Action::StorePassword:
        return RunStorePasswordCommand(command.storeHost, command.storeUser, japanese);
    case CommandLine::Action::Authorize:
        return RunAuthorizeCommand(command, japanese);
    case CommandLine::Action::Check:
        return RunCheckCommand(command, japanese);
    case CommandLine::Action::Run:
        break;
    }
    return RunWindow(command, japanese, argv);
}
