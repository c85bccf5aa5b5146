#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelvo::testing {

// A server on a unix socket that accepts every connection and never reads or
// answers: what a hung sound server looks like to its clients. Accepts on a
// thread of its own; the waits below only guard against a hang.
class SilentUnixServer {
public:
  SilentUnixServer() {
    path_ = std::filesystem::temp_directory_path() /
            ("zelvo-silent-" + std::to_string(getpid()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::remove(path_);
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    listening_ = listener_ >= 0 && bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 listen(listener_, 16) == 0;
    wake_ = eventfd(0, EFD_CLOEXEC);
    if (listening_ && wake_ >= 0) {
      thread_ = std::thread([this] { run(); });
    }
  }

  ~SilentUnixServer() {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto written = write(wake_, &one, sizeof one);
      thread_.join();
    }
    for (const int fd : accepted_) {
      close(fd);
    }
    if (listener_ >= 0) {
      close(listener_);
    }
    if (wake_ >= 0) {
      close(wake_);
    }
    std::filesystem::remove(path_);
  }

  SilentUnixServer(const SilentUnixServer&) = delete;
  SilentUnixServer& operator=(const SilentUnixServer&) = delete;

  bool listening() const { return listening_ && thread_.joinable(); }
  // As a PulseAudio server string.
  std::string address() const { return "unix:" + path_.string(); }

  // Waits until `count` connections have been accepted.
  bool awaitConnections(std::size_t count) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(30), [&] { return accepted_.size() >= count; });
  }

  // Whether every connection accepted so far is still open on the client's side.
  bool allOpen() {
    std::lock_guard guard(lock_);
    for (const int fd : accepted_) {
      if (closedByClient(fd, 0)) {
        return false;
      }
    }
    return true;
  }

  // Waits until every connection accepted so far has been closed by its client.
  bool awaitAllClosed() {
    std::vector<int> fds;
    {
      std::lock_guard guard(lock_);
      fds = accepted_;
    }
    for (const int fd : fds) {
      if (!closedByClient(fd, 30'000)) {
        return false;
      }
    }
    return true;
  }

private:
  static bool closedByClient(int fd, int waitMs) {
    pollfd entry{fd, POLLRDHUP, 0};
    return poll(&entry, 1, waitMs) == 1 && (entry.revents & (POLLRDHUP | POLLHUP)) != 0;
  }

  void run() {
    for (;;) {
      pollfd entries[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (poll(entries, 2, -1) < 0 || (entries[1].revents & POLLIN) != 0) {
        return;
      }
      if ((entries[0].revents & POLLIN) != 0) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          std::lock_guard guard(lock_);
          accepted_.push_back(fd);
          changed_.notify_all();
        }
      }
    }
  }

  std::filesystem::path path_;
  int listener_ = -1;
  int wake_ = -1;
  bool listening_ = false;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<int> accepted_;
  std::thread thread_;
};

}  // namespace zelvo::testing
