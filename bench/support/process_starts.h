#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace zelvo::bench {

// Counts the processes that this process and its descendants start, from
// the kernel's process events (fork notices on a netlink socket, which need
// root). Threads are not counted. Listens on a thread of its own until it
// goes.
class ProcessStarts {
public:
  // Nothing where the kernel does not tell (no root, no process events).
  static std::unique_ptr<ProcessStarts> open();
  ~ProcessStarts();
  ProcessStarts(const ProcessStarts&) = delete;
  ProcessStarts& operator=(const ProcessStarts&) = delete;

  // Processes started so far by this process or a process it started.
  std::size_t started() const;
  // Those that still run, last started first.
  std::vector<pid_t> running() const;
  // Events the kernel could not hand over (a full socket): the count is low.
  bool lostEvents() const { return lost_; }

private:
  explicit ProcessStarts(int socket);
  void listen();

  int socket_;
  int stopPipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::set<pid_t> family_;
  std::vector<pid_t> children_;
  std::atomic<bool> lost_{false};
  std::thread thread_;
};

}  // namespace zelvo::bench
