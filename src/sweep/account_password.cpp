#include "sweep/account_password.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "keyring/keyring.h"
#include "mail/antifreeze.h"
#include "platform/locale_text.h"
#include "platform/sjis.h"
#include "platform/text.h"
#include "sweep/failure_line.h"
#include "sweep/mailbox_sweep.h"
#include "sweep/while_answering.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// What is kept of the command's error output: its first line is all a
// failure line shows.
constexpr std::size_t kErrorOutputKept = 512;

// The command and its pipes; whatever way the wait ends, nothing of the
// command outlives it.
class Child {
public:
    ~Child()
    {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        for (const int fd : {fd_, errFd_})
            if (fd >= 0)
                ::close(fd);
        explicit_bzero(out_.data(), out_.size());
        explicit_bzero(err_.data(), err_.size());
    }

    int Spawn(const std::string& command)
    {
        int fds[2], errFds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return errno;
        fd_ = fds[0];
        if (::pipe2(errFds, O_CLOEXEC) != 0) {
            const int error = errno;
            ::close(fds[1]);
            return error;
        }
        errFd_ = errFds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        // Its error output says why it failed ("command not found"); it is
        // shown only when no password came, and never what it printed as one.
        posix_spawn_file_actions_adddup2(&actions, errFds[1], 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // A group of its own, so that a timeout ends what it started too.
        posix_spawnattr_setpgroup(&attr, 0);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
            sigaddset(&defaults, s);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        std::string shell = "/bin/sh", dashC = "-c", text = command;
        char* argv[] = {shell.data(), dashC.data(), text.data(), nullptr};
        pid_t pid = 0;
        const int error = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        ::close(errFds[1]);
        if (error != 0)
            return error;
        pid_ = pid;
        for (const int fd : {fd_, errFd_})
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        return 0;
    }

    // Reads what is there; false at the end of the output.
    bool Read() { return Drain(fd_, out_, kPasswordCommandMaxBytes + 1); }
    bool ReadErrors() { return Drain(errFd_, err_, kErrorOutputKept); }

    // True once the command has ended; status then holds how.
    bool Ended(int& status)
    {
        if (::waitpid(pid_, &status, WNOHANG) != pid_)
            return false;
        pid_ = -1;
        return true;
    }

    int Fd() const { return fd_; }
    int ErrorFd() const { return errFd_; }
    std::string& Output() { return out_; }
    const std::string& Errors() const { return err_; }

private:
    // Past keep bytes the rest is drained, not kept.
    static bool Drain(int fd, std::string& into, std::size_t keep)
    {
        char buf[1024];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                if (into.size() < keep)
                    into.append(buf, std::min(static_cast<std::size_t>(n), keep - into.size()));
                continue;
            }
            explicit_bzero(buf, sizeof buf);
            if (n == 0)
                return false;
            return errno == EAGAIN || errno == EINTR;
        }
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
};

// The first line of the error output, with the output's first line (what
// would have been the password) blanked wherever it stands in it.
std::string ErrorLine(const std::string& errors, const std::string& output)
{
    std::string line = errors.substr(0, errors.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    std::string secret = output.substr(0, output.find('\n'));
    if (!secret.empty() && secret.back() == '\r')
        secret.pop_back();
    if (!secret.empty())
        for (std::size_t at = line.find(secret); at != std::string::npos; at = line.find(secret, at + 1))
            line.replace(at, secret.size(), secret.size(), '*');
    explicit_bzero(secret.data(), secret.size());
    return line;
}

PasswordCommandResult Failed(PasswordCommandResult::State state, int code = 0)
{
    PasswordCommandResult r;
    r.state = state;
    r.code = code;
    return r;
}

// The first line, without its CR LF or LF.
PasswordCommandResult FirstLine(const std::string& out)
{
    using State = PasswordCommandResult::State;
    if (out.empty())
        return Failed(State::NoOutput);
    const std::size_t end = out.find('\n');
    if (end == std::string::npos && out.size() > kPasswordCommandMaxBytes)
        return Failed(State::TooLong);
    std::string_view line(out.data(), end == std::string::npos ? out.size() : end);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.empty())
        return Failed(State::EmptyLine);
    // Either would end or cut the PASS line the server reads.
    if (line.find('\0') != std::string_view::npos || line.find('\r') != std::string_view::npos)
        return Failed(State::BadByte);
    PasswordCommandResult r;
    r.state = State::Done;
    r.password.assign(line);
    return r;
}

}  // namespace

PasswordCommandResult RunPasswordCommand(const std::string& command, int timeoutMs)
{
    using State = PasswordCommandResult::State;
    Child child;
    if (const int error = child.Spawn(command))
        return Failed(State::NotRun, error);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool open = true, errOpen = true;
    int status = 0;
    // Why it failed, where it said so.
    const auto failed = [&](State state, int code = 0) {
        PasswordCommandResult r = Failed(state, code);
        r.errorLine = ErrorLine(child.Errors(), child.Output());
        return r;
    };
    for (;;) {
        if (child.Ended(status)) {
            // What it wrote before it ended is in the pipes; a helper it left
            // behind may hold them open, so no waiting for the end.
            if (open)
                child.Read();
            if (errOpen)
                child.ReadErrors();
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return failed(State::TimedOut);  // the child's end kills its group
        const int slice = static_cast<int>(std::min<long long>(left, TIdAntiFreeze::SliceMs()));
        pollfd p[2] = {{open ? child.Fd() : -1, POLLIN, 0}, {errOpen ? child.ErrorFd() : -1, POLLIN, 0}};
        if (::poll(p, 2, slice) > 0) {
            if (open && p[0].revents)
                open = child.Read();
            if (errOpen && p[1].revents)
                errOpen = child.ReadErrors();
        }
        TIdAntiFreeze::DoProcess();  // a close or a stop signal throws from here
    }
    if (WIFSIGNALED(status))
        return failed(State::Signalled, WTERMSIG(status));
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return failed(State::Exited, WEXITSTATUS(status));
    PasswordCommandResult r = FirstLine(child.Output());
    if (r.state != State::Done)
        r.errorLine = ErrorLine(child.Errors(), child.Output());
    return r;
}

namespace {

// ": <what the command said>" from its error output, cleaned for a pane line.
std::string SaidLine(const PasswordCommandResult& result)
{
    if (result.errorLine.find_first_not_of(" \t") == std::string::npos)
        return {};
    return ": " + CleanOutsideText(LocaleToSjis(result.errorLine));
}

}  // namespace

std::string PasswordCommandProblem(const PasswordCommandResult& result, int timeoutMs)
{
    using State = PasswordCommandResult::State;
    const std::string command = "password_command ";
    switch (result.state) {
    case State::Done: break;
    case State::NotRun: return command + Sjis("を実行できません: ") + SystemErrorText(result.code);
    case State::Exited:
        // The shell's own code for a command it could not find.
        if (result.code == 127)
            return command + Sjis("のコマンドが見つかりません (終了コード 127)") + SaidLine(result);
        return command + Sjis("が終了コード ") + std::to_string(result.code) + Sjis(" で終わりました") + SaidLine(result);
    case State::Signalled:
        return command + Sjis("がシグナル ") + std::to_string(result.code) + Sjis(" で終わりました") + SaidLine(result);
    case State::TimedOut:
        return command + Sjis("が ") + std::to_string((timeoutMs + 999) / 1000) + Sjis(" 秒たっても終わらないため止めました");
    case State::NoOutput: return command + Sjis("が何も出力しませんでした") + SaidLine(result);
    case State::EmptyLine: return command + Sjis("の出力の 1 行目が空です");
    case State::TooLong:
        return command + Sjis("の出力の 1 行目が長すぎます (") + std::to_string(kPasswordCommandMaxBytes) +
               Sjis(" バイトまで)");
    case State::BadByte: return command + Sjis("の出力の 1 行目に使えない文字 (NUL か CR) があります");
    }
    return {};
}

namespace {

// A keyring's own words (UTF-8) for a line: one line, bounded.
std::string KeyringProblem(const KeyringLookup& found, const std::string& host, const std::string& user)
{
    switch (found.state) {
    case KeyringState::Found: break;
    case KeyringState::Missing:
        return Sjis("キーリングに ") + host + Sjis(" の ") + user + Sjis(" のパスワードがありません。sarakiyo --store-password ") +
               host + " " + user + Sjis(" で保存してください");
    case KeyringState::Locked: return Sjis("キーリングがロックされています。ロックを解除してからチェックしてください");
    case KeyringState::NoService:
        return Sjis("キーリング (Secret Service) を使えません: ") + CleanOutsideText(Utf8ToSjis(found.detail));
    case KeyringState::NoAnswer:
        return Sjis("キーリングが応答しません (") + std::to_string(kKeyringAnswerMs / 1000) + Sjis(" 秒待ちました)");
    case KeyringState::Failed: return Sjis("キーリングから読めません: ") + CleanOutsideText(Utf8ToSjis(found.detail));
    }
    return {};
}

[[noreturn]] void EndBeforeLogin(const std::string& reason)
{
    PreLoginFailure failure;
    failure.reason = reason;
    throw failure;
}

}  // namespace

// The list file's field is not used where a table names another source, not
// even to mask a failure line: it may then hold any text.
void TakeAccountPassword(MailboxLogin& login, const Settings& settings, int timeoutMs)
{
    const ServerSettings* server = settings.FindServer(login.host, login.port);
    if (!server || (server->passwordCommand.empty() && server->password == PasswordSource::Field))
        return;
    login.password.clear();
    if (!server->passwordCommand.empty()) {
        PasswordCommandResult result = RunPasswordCommand(server->passwordCommand, timeoutMs);
        if (result.state != PasswordCommandResult::State::Done)
            EndBeforeLogin(PasswordCommandProblem(result, timeoutMs));
        login.password.swap(result.password);
        return;
    }
    // Stored by --store-password, which takes no port.
    // The user id is the list file's bytes: UTF-8 as it stands, or Shift_JIS,
    // as --store-password was given it from a UTF-8 terminal.
    const auto utf8 = [](const std::string& raw) { return IsValidUtf8(raw) ? raw : SjisToUtf8(raw); };
    const KeyringKey key{"password", utf8(login.host), std::nullopt, utf8(login.user)};
    KeyringLookup found = WhileAnswering([key] { return KeyringFind(key); });
    if (found.state != KeyringState::Found)
        EndBeforeLogin(KeyringProblem(found, BlankControls(login.host), BlankControls(login.user)));
    if (found.secret.find_first_of(std::string("\0\r\n", 3)) != std::string::npos) {
        explicit_bzero(found.secret.data(), found.secret.size());
        EndBeforeLogin(Sjis("キーリングのパスワードに使えない文字 (NUL、CR か LF) があります"));
    }
    login.password.swap(found.secret);
}
