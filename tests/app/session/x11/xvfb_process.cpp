/*
 * Runs a private Xvfb as a child process for a test. The constructor spawns it, waits on a pipe
 * for the display number the server picks and keeps that as display_. Failure is not thrown: the
 * constructor just returns, so callers check for a running server before using the display. A
 * positive pid_ means there is a child still to be ended and reaped.
 */
#include "tests/app/session/x11/xvfb_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

extern char** environ;

namespace zelvo::testing {

XvfbProcess::XvfbProcess(std::vector<std::string> arguments) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    return;
  }
  const std::string fd = std::to_string(pipeFds[1]);
  std::vector<std::string> words = {"Xvfb", "-displayfd", fd, "-nolisten", "tcp", "-noreset"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not change from here until the spawn.
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The write end is handed to the server without close-on-exec; its own
  // output goes nowhere.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], pipeFds[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return;
  }
  pid_ = pid;

  // The server writes its display number once it accepts connections.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd waiting{pipeFds[0], POLLIN, 0};
    if (::poll(&waiting, 1, 100) <= 0) {
      continue;
    }
    char buffer[32];
    const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
    // Zero is end of file, as when the server exits early; it can be seen because the parent
    // closed its own write end after spawning.
    if (got <= 0) {
      break;
    }
    number.append(buffer, static_cast<std::size_t>(got));
    // The number may arrive in pieces, so the newline marks it complete: "97\n" becomes ":97".
    if (number.find('\n') != std::string::npos) {
      break;
    }
  }
  ::close(pipeFds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) {
    number.pop_back();
  }
  if (number.empty()) {
    kill();
    return;
  }
  display_ = ":" + number;
}

XvfbProcess::~XvfbProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

void XvfbProcess::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

}  // namespace zelvo::testing
