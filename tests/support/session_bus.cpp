/*
 * Runs a dbus-daemon, and on request a Python notification service, as child processes tied to the
 * lifetime of one object. The constructor reads the daemon's address from a pipe and exports it,
 * so a service forked later inherits it. That service gets the path of a record file, which
 * Notifications() reads back, and a second file ending in ".ready" tells the parent that it is up.
 */
#include "support/session_bus.h"

#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace testsupport {

namespace {

// Sends SIGTERM and waits, so no zombie stays behind. Resetting pid to -1 makes a second call a
// no-op; the guard also matters because kill() with 0 or -1 would signal many processes at once.
void Stop(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

}  // namespace

PrivateSessionBus::PrivateSessionBus()
{
    // The flag tells an unset variable from an empty one, which oldAddress_ alone could not.
    if (const char* old = getenv("DBUS_SESSION_BUS_ADDRESS")) {
        hadAddress_ = true;
        oldAddress_ = old;
    }
    const std::string configOption = std::string("--config-file=") + SARAKIYO_BUS_CONFIG;
    int out[2];
    if (pipe(out) != 0) {
        error_ = "pipe failed";
        return;
    }
    daemon_ = fork();
    if (daemon_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // nothing outlives a test that crashed
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execlp("dbus-daemon", "dbus-daemon", configOption.c_str(), "--nofork", "--nopidfile", "--print-address=1",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must drop its write end, or the read below would never see end of file when the
    // daemon exits without printing. An empty line then means failure, also after a failed fork.
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    if (line.empty()) {
        error_ = "dbus-daemon did not start (is the Debian package dbus-daemon installed? scripts/setup.sh installs it)";
        Stop(daemon_);
        return;
    }
    address_ = line;
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateSessionBus::~PrivateSessionBus()
{
    Stop(service_);
    Stop(daemon_);
    if (hadAddress_)
        setenv("DBUS_SESSION_BUS_ADDRESS", oldAddress_.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!record_.empty()) {
        std::remove(record_.c_str());
        std::remove((record_ + ".ready").c_str());
    }
}

bool PrivateSessionBus::StartNotificationService(const std::string& sourceDir)
{
    if (address_.empty())
        return false;
    char name[] = "/tmp/sarakiyo_notifications_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) {
        error_ = "mkstemp failed";
        return false;
    }
    close(fd);
    record_ = name;
    std::remove(record_.c_str());
    const std::string script = sourceDir + "/tests/support/fake_notifications.py";
    service_ = fork();
    if (service_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Debian's interpreter: python3-dbus and python3-gi live there.
        execl("/usr/bin/python3", "python3", script.c_str(), record_.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // 200 rounds of 50 ms give about 10 s. The child is polled too, so an early exit is reported
    // at once; on a timeout service_ stays set and the destructor stops it.
    for (int i = 0; i < 200; ++i) {
        if (access((record_ + ".ready").c_str(), F_OK) == 0)
            return true;
        int status;
        if (waitpid(service_, &status, WNOHANG) == service_) {
            service_ = -1;
            error_ = "the fake notification service ended (status " + std::to_string(status) +
                     "; are python3-dbus and python3-gi installed? scripts/setup.sh installs them)";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error_ = "the fake notification service did not own its name within 10 s";
    return false;
}

std::vector<std::string> PrivateSessionBus::Notifications() const
{
    std::vector<std::string> calls;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            calls.push_back(line);
    return calls;
}

}  // namespace testsupport
