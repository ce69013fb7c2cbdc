/*
 * Switches a login entry for the desktop on or off and reports the outcome as one line of text and
 * an exit status. RunAutostartCommand derives the entry's path from the environment, passes it to
 * TurnAutostartOn or TurnAutostartOff, and prints what AutostartResultText makes of the
 * AutostartResult; when no path can be formed, it calls neither. System errors travel in that
 * result as errno values, so they must be read before a later call can overwrite them.
 */
#include "commands/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "commands/command_line.h"
#include "platform/textfile.h"

namespace {

bool Absolute(const char* path)
{
    return path && path[0] == '/';
}

// Makes every missing folder of path's parents, 0700 as XDG asks.
bool MakeParents(const std::string& path)
{
    // Starts at 1 to skip the root slash and leaves out what follows the last slash: /a/b/c makes
    // /a and /a/b. When false is returned, errno still tells the caller why.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

AutostartResult Failed(const std::string& path, int error)
{
    AutostartResult r;
    r.state = AutostartResult::State::Failed;
    r.path = path;
    r.error = error;
    return r;
}

}  // namespace

std::string AutostartEntryPath(const char* xdgConfigHome, const char* home)
{
    // A bare "/" already ends in the slash, so "/" gives /autostart/sarakiyo.desktop and /x gives
    // /x/autostart/sarakiyo.desktop.
    if (Absolute(xdgConfigHome))
        return std::string(xdgConfigHome) + (xdgConfigHome[1] ? "/" : "") + "autostart/sarakiyo.desktop";
    if (Absolute(home))
        return std::string(home) + (home[1] ? "/" : "") + ".config/autostart/sarakiyo.desktop";
    return "";
}

// Escapes in two layers, the order of which matters: first the quoting of the argument, then the
// doubling of backslashes for the key's string value. /opt/a$b becomes "/opt/a\$b" and then
// "/opt/a\\$b"; a single backslash in the name ends up as four. An empty program gives an empty
// result too.
std::string ExecArgument(const std::string& program)
{
    static const char kReserved[] = " \t\n\"'\\><~|&;$*?#()`";
    bool quote = false;
    for (const char c : program) {
        // Without the cast, bytes of 0x80 and above would be negative where char is signed and
        // would be refused as control characters.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            return "";
        if (std::strchr(kReserved, c))
            quote = true;
    }
    // Field codes are the one escape the program sees in any case.
    std::string arg;
    if (quote)
        arg += '"';
    for (const char c : program) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            arg += '\\';
        arg += c;
        if (c == '%')
            arg += '%';
    }
    if (quote)
        arg += '"';
    // A string value escapes each backslash once more.
    std::string value;
    for (const char c : arg) {
        if (c == '\\')
            value += '\\';
        value += c;
    }
    return value;
}

// The program must be one that ExecArgument accepts; TurnAutostartOn tests that before it calls
// this.
std::string AutostartEntryText(const std::string& program)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Sarakiyo\n"
           "Name[ja]=Sarakiyo (ウイルスメール削除)\n"
           "Comment=Opens Sarakiyo in the per-user folder when you log in\n"
           "Comment[ja]=ログインしたときに Sarakiyo をユーザーごとのフォルダで開きます\n"
           "Exec=" + ExecArgument(program) + " --user-folder\n"
           "Icon=sarakiyo\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

AutostartResult TurnAutostartOn(const std::string& path, const std::string& program)
{
    // Tested first, so that a program that cannot be written there leaves no folder or file
    // behind.
    const std::string exec = ExecArgument(program);
    if (exec.empty())
        return Failed(path, EINVAL);
    if (!MakeParents(path))
        return Failed(path, errno);
    // In the entry's own folder, since rename cannot cross file systems. mkostemp replaces the
    // XXXXXX in place.
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return Failed(path, errno);
    // Readable by all, as desktop entries are; it holds no secret.
    int error = fchmod(fd, 0644) != 0 ? errno : WriteAllBytes(fd, AutostartEntryText(program));
    // Synced before the rename, so that a crash cannot leave the entry's name on a file whose
    // contents never reached the disk.
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (error != 0) {
        close(fd);
        unlink(temp.c_str());
        return Failed(path, error);
    }
    if (close(fd) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
        // Saved before unlink can change it.
        const int error = errno;
        unlink(temp.c_str());
        return Failed(path, error);
    }
    AutostartResult r;
    r.state = AutostartResult::State::Written;
    r.path = path;
    return r;
}

AutostartResult TurnAutostartOff(const std::string& path)
{
    AutostartResult r;
    r.path = path;
    // ENOENT also covers a missing autostart folder, which counts as off.
    if (unlink(path.c_str()) == 0)
        r.state = AutostartResult::State::Removed;
    else if (errno == ENOENT)
        r.state = AutostartResult::State::WasOff;
    else
        return Failed(path, errno);
    return r;
}

std::string AutostartResultText(const AutostartResult& result, bool japanese)
{
    const std::string& path = result.path;
    switch (result.state) {
    case AutostartResult::State::Written:
        return japanese ? "sarakiyo: ログインしたときに開くようにしました: " + path + "\n"
                        : "sarakiyo: opens at login now: " + path + "\n";
    case AutostartResult::State::Removed:
        return japanese ? "sarakiyo: ログインしたときには開かないようにしました (" + path + " を削除しました)\n"
                        : "sarakiyo: no longer opens at login (" + path + " removed)\n";
    case AutostartResult::State::WasOff:
        return japanese ? "sarakiyo: ログインしたときに開く設定はありません (" + path + " はありません)\n"
                        : "sarakiyo: autostart was already off (no " + path + ")\n";
    case AutostartResult::State::Failed:
        break;
    }
    const std::string reason = std::strerror(result.error);
    return japanese ? "sarakiyo: '" + path + "' を変更できません: " + reason + "\n"
                    : "sarakiyo: cannot change '" + path + "': " + reason + "\n";
}

int RunAutostartCommand(bool on, bool japanese)
{
    const std::string path = AutostartEntryPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    AutostartResult result;
    // Without a path the result keeps its default state, Failed, and the message shows this text
    // in place of a real path, with ENOENT as the reason.
    result.path = path.empty() ? "$XDG_CONFIG_HOME/autostart/sarakiyo.desktop" : path;
    result.error = ENOENT;
    if (!path.empty() && on) {
        // The entry names this very program, wherever it was installed.
        char program[PATH_MAX];
        // readlink adds no terminating NUL, so the string is built from the length n.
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
