#pragma once
// The built program started as a user starts it, in the background, with
// its standard output and error kept in files.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace testprogram {

using V = std::vector<std::string>;

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Program {
public:
    // Starts the program in the background; its streams go to files beside base.
    Program(const std::string& base, const V& args, const V& env) : out_(base + ".out"), err_(base + ".err")
    {
        pid_ = fork();
        if (pid_ != 0)
            return;
        const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(SARAKIYO_PROGRAM)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        execve(SARAKIYO_PROGRAM, argv.data(), envp.data());
        _exit(127);
    }
    ~Program()
    {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::remove(out_.c_str());
        std::remove(err_.c_str());
    }
    pid_t Pid() const { return pid_; }
    bool Running() { return status_ < 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    // Waits for the exit, at most timeoutMs; -1 when it did not exit by itself.
    int Wait(int timeoutMs = 30000)
    {
        int status = 0;
        for (int waited = 0; status_ < 0 && waited <= timeoutMs; waited += 10) {
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }
    std::string Err() const { return ReadAll(err_); }
    std::string Out() const { return ReadAll(out_); }

private:
    std::string out_, err_;
    pid_t pid_ = -1;
    int status_ = -1;
};

}  // namespace testprogram
