#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

extern char** environ;

namespace zelvo::testing {

ChildProcess::ChildProcess(const Options& options, std::string* failure) : endGrace_(options.endGrace) {
  if (options.arguments.empty()) {
    if (failure) {
      *failure = "nothing to start";
    }
    return;
  }
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (!options.environment.contains(text.substr(0, text.find('=')))) {
      variables.push_back(text);
    }
  }
  for (const auto& [name, value] : options.environment) {
    variables.push_back(name + "=" + value);
  }
  std::vector<std::string> words = options.arguments;
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& variable : variables) {
    envp.push_back(variable.data());
  }
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.input >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.input, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  const std::string log = options.log.empty() ? std::string("/dev/null") : options.log.string();
  if (options.output >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.output, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  }
  if (options.errorToOutput) {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  // Dup'ing a descriptor onto itself clears its close-on-exec flag.
  for (int fd : options.inherit) {
    posix_spawn_file_actions_adddup2(&actions, fd, fd);
  }
  // A child must not inherit a blocked SIGTERM from a caller that blocks it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv.front(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == 0) {
    pid_ = pid;
  } else if (failure) {
    *failure = "cannot start " + options.arguments.front() + ": " + std::strerror(spawned);
  }
}

ChildProcess::ChildProcess(std::vector<std::string> arguments, const Environment& environment,
                           const std::filesystem::path& log)
    : ChildProcess(Options{.arguments = std::move(arguments),
                           .input = -1,
                           .output = -1,
                           .errorToOutput = true,
                           .log = log,
                           .environment = environment,
                           .inherit = {},
                           .endGrace = std::chrono::milliseconds(0)}) {}

ChildProcess::~ChildProcess() { stop(endGrace_); }

bool ChildProcess::running() {
  if (pid_ <= 0) {
    return false;
  }
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_ || (done < 0 && errno != EINTR)) {
    status_ = status;
    pid_ = -1;
    return false;
  }
  return true;
}

void ChildProcess::terminate() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
  }
}

void ChildProcess::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = status;
    pid_ = -1;
  }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

std::optional<int> ChildProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) {
    return std::nullopt;
  }
  if (grace.count() > 0) {
    terminate();
    if (const auto status = wait(grace)) {
      return WIFEXITED(*status) ? std::optional<int>(WEXITSTATUS(*status)) : std::nullopt;
    }
  }
  kill();
  return std::nullopt;
}

bool ChildProcess::run(std::vector<std::string> arguments, const Environment& environment,
                       std::chrono::milliseconds limit) {
  ChildProcess child(std::move(arguments), environment);
  const auto status = child.wait(limit);
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

Pipe::Pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    read_ = fds[0];
    write_ = fds[1];
  }
}

Pipe::~Pipe() {
  closeRead();
  closeWrite();
}

void Pipe::closeRead() {
  if (read_ >= 0) {
    ::close(read_);
    read_ = -1;
  }
}

void Pipe::closeWrite() {
  if (write_ >= 0) {
    ::close(write_);
    write_ = -1;
  }
}

bool readFully(int fd, void* data, std::size_t size) {
  auto* at = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t got = ::read(fd, at, size);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    at += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<std::string> readLine(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return std::nullopt;
    }
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      return std::nullopt;
    }
    char byte = 0;
    const ssize_t got = ::read(fd, &byte, 1);
    if (got <= 0) {
      return std::nullopt;
    }
    if (byte == '\n') {
      return line;
    }
    line.push_back(byte);
  }
}

}  // namespace zelvo::testing
