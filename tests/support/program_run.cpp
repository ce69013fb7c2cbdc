/*
 * Runs one program as a child process and gathers what it printed and how it ended. The
 * environment, the program's path and the pointer arrays are built first, then three pipes, then
 * the fork. The parent runs a poll loop that feeds the input and drains both output streams side
 * by side, so neither process can block the other on a full pipe. The loop ends when both streams
 * close or the child is reaped, and the wait status is then turned into an exit status or a signal
 * number.
 */
#include "support/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>

extern char** environ;

namespace testsupport {

namespace {

// "A=1" gives "A"; an entry without '=' comes back whole, since substr takes npos as up to the
// end.
std::string NameOf(const std::string& entry)
{
    return entry.substr(0, entry.find('='));
}

std::vector<std::string> Environment(const ProgramLaunch& launch)
{
    std::vector<std::string> env;
    if (launch.base) {
        env = *launch.base;
    } else {
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
    }
    // Names in set are removed along with those in unset, so an old value cannot stand before the
    // new one: with B=2 in the base and B=two in set, B=2 is erased and B=two appended.
    std::vector<std::string> gone = launch.unset;
    for (const std::string& s : launch.set)
        gone.push_back(NameOf(s));
    env.erase(std::remove_if(env.begin(), env.end(),
                             [&](const std::string& e) {
                                 return std::find(gone.begin(), gone.end(), NameOf(e)) != gone.end();
                             }),
              env.end());
    env.insert(env.end(), launch.set.begin(), launch.set.end());
    return env;
}

// Looked up before the fork, in the child's PATH rather than the test's.
std::string Resolve(const std::string& program, const std::vector<std::string>& env)
{
    if (program.find('/') != std::string::npos)
        return program;
    // Used only when the environment has no PATH entry.
    std::string path = "/usr/bin:/bin";
    for (const std::string& e : env) {
        if (e.rfind("PATH=", 0) == 0)
            path = e.substr(5);
    }
    // With "/usr/bin:/bin" and "sh" this tries /usr/bin/sh, then /bin/sh; at then becomes 14, past
    // the size of 13, and the loop ends. Empty entries are skipped.
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t end = path.find(':', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string candidate = path.substr(at, end - at) + "/" + program;
        if (end > at && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return program;  // exec fails: status 127
}

// Gives 0 when the file cannot be read or has no such line, as once the process has ended; the
// caller keeps the maximum, so a 0 does no harm.
long PeakKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

// The -1 makes a second call harmless and makes poll skip the entry.
void Close(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// The pointers borrow from strings, which must outlive them unchanged; the closing null ends the
// list for execve.
std::vector<char*> Pointers(const std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (const std::string& s : strings)
        pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ProgramRun RunProgram(const ProgramLaunch& launch)
{
    ProgramRun run;
    if (launch.argv.empty())
        return run;
    // Everything the child needs is made here: between fork and exec only
    // async-signal-safe calls, as the tests' servers run threads.
    const std::vector<std::string> env = Environment(launch);
    const std::string path = Resolve(launch.argv[0], env);
    std::vector<char*> argv = Pointers(launch.argv), envp = Pointers(env);

    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    // Close-on-exec keeps the child from holding the writing end of its own input, which would
    // keep it from ever seeing the end of it.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        for (int* p : {in, out, err}) {
            Close(p[0]);
            Close(p[1]);
        }
        return run;
    }
    // A program that leaves its input unread must not end the test with SIGPIPE.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);

    const pid_t pid = fork();
    if (pid == 0) {
        // An ignored signal stays ignored across exec, so the old action is put back first.
        sigaction(SIGPIPE, &old, nullptr);
        if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0)
            _exit(126);
        // The copies made by dup2 do not carry close-on-exec, so just these three survive into the
        // program.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // While the parent held the writing ends, its reads would never meet the end of the streams.
    Close(in[0]);
    Close(out[1]);
    Close(err[1]);
    if (pid < 0) {
        for (int* fd : {&in[1], &out[0], &err[0]})
            Close(*fd);
        sigaction(SIGPIPE, &old, nullptr);
        return run;
    }
    // A blocking write of a large input would stop the parent from reading, while the child waits
    // for its output to be read.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    if (launch.input.empty())
        Close(in[1]);

    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    std::string* into[2] = {&run.out, &run.err};
    std::size_t written = 0;
    bool sent = false, exited = false;
    int status = 0;
    // Moves what the pipes have ready, waiting up to timeout ms for it; true
    // when something was read or a stream ended.
    const auto pump = [&](int timeout) {
        if (poll(fds, 3, timeout) <= 0)
            return false;
        bool any = false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[65536];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<std::size_t>(n));
                // Sampled at each read, as the figure is gone once the program has ended.
                run.peakKb = std::max(run.peakKb, PeakKb(pid));
            } else if (n == 0 || errno != EINTR) {
                Close(fds[i].fd);
            }
            any = true;
        }
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(fds[2].fd, launch.input.data() + written, launch.input.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            // A full pipe only means trying again later. Any other error, such as EPIPE, gives the
            // rest up, and closing after the last byte is what tells the program its input is
            // over.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == launch.input.size())
                Close(fds[2].fd);
        }
        return any;
    };
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        pump(launch.sendWhen && !sent ? 10 : 100);
        if (launch.sendWhen && !sent && launch.sendWhen()) {
            if (launch.signal != 0)
                kill(pid, launch.signal);
            sent = true;
        }
        // Something it started may hold the pipes after it ended: what is
        // already there is read, then no more is waited for.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            while (pump(0)) {
            }
            break;
        }
    }
    // Both streams can close before the program ends, so its status may still have to be waited
    // for.
    while (!exited) {
        const pid_t w = waitpid(pid, &status, 0);
        if (w == pid)
            exited = true;
        else if (errno != EINTR)
            break;
    }
    for (pollfd& p : fds)
        Close(p.fd);
    sigaction(SIGPIPE, &old, nullptr);

    if (exited && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    else if (exited && WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    return run;
}

}  // namespace testsupport
