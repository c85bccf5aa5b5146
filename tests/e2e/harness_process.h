/*
 * Starts the harness program with its standard output on a pipe and collects that output, line by
 * line, in a log that tests can wait on. A thread of its own does the reading until the pipe ends,
 * and the destructor ends the child before it joins that thread.
 */
#pragma once

#include "tests/e2e/link_peers.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zelvo {

// The host harness as a child process whose standard output is read line by
// line.
class HarnessProcess {
public:
  explicit HarnessProcess(std::vector<std::string> arguments) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
      throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    arguments.insert(arguments.begin(), ZELVO_HOST_HARNESS);
    std::vector<char*> argv;
    // The pointers refer into `arguments`, which must stay unchanged until the spawn.
    for (auto& argument : arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, ZELVO_HOST_HARNESS, &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("spawn");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // The read returns 0 only when no write end is open, which is why the parent has just closed
    // its own.
    reader_ = std::thread([this, fd = pipeFds[0]] {
      // Holds an unfinished line between reads: "ab\ncd" adds "ab" and keeps "cd" for the next
      // chunk.
      std::string pending;
      char buffer[4096];
      ssize_t count;
      while ((count = ::read(fd, buffer, sizeof buffer)) > 0) {
        pending.append(buffer, static_cast<std::size_t>(count));
        std::size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
          lines.add(pending.substr(0, newline));
          pending.erase(0, newline + 1);
        }
      }
      ::close(fd);
    });
  }

  ~HarnessProcess() {
    // Killing the child closes its end of the pipe; without that the join below could wait
    // forever.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (reader_.joinable()) {
      reader_.join();
    }
  }

  HarnessProcess(const HarnessProcess&) = delete;
  HarnessProcess& operator=(const HarnessProcess&) = delete;

  void terminate() { ::kill(pid_, SIGTERM); }

  // The exit status, once the process has ended.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Keeps the destructor from signalling or waiting for a process already reaped.
    pid_ = -1;
    // This is waitpid's raw status, to be taken apart with WIFEXITED and its kin.
    return status;
  }

  EventLog lines;

private:
  pid_t pid_ = -1;
  std::thread reader_;
};

}  // namespace zelvo
