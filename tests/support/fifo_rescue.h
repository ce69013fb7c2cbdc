#pragma once
// A reader stuck opening a FIFO would hang the test for good. After a grace
// period this keeps opening the FIFO's writing end, which frees such a reader
// (it then reads an empty file), and remembers that it had to.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

class FifoRescue {
public:
    explicit FifoRescue(std::string path, std::chrono::milliseconds grace = std::chrono::seconds(3))
        : thread_([this, path = std::move(path), grace] {
              std::unique_lock<std::mutex> lock(mutex_);
              // Again and again until stopped: code that waits on several
              // opens in turn is freed from each.
              for (auto wait = grace; !wake_.wait_for(lock, wait, [this] { return done_; });
                   wait = std::chrono::milliseconds(50)) {
                  struct stat st {};
                  if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
                      return;
                  // Succeeds without waiting only while a reader has it open.
                  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (fd >= 0) {
                      rescued_ = true;
                      ::close(fd);
                  }
              }
          })
    {
    }
    ~FifoRescue() { Stop(); }
    FifoRescue(const FifoRescue&) = delete;
    FifoRescue& operator=(const FifoRescue&) = delete;

    // True when a reader was found waiting on the FIFO.
    bool Stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
        return rescued_;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool rescued_ = false;
    std::thread thread_;
};

}  // namespace testsupport
