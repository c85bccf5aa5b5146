/*
 * Launches a child program with chosen standard input and output, ends it on request, and supplies
 * the pipe and blocking reads for talking to it. A pipe end given to the child reaches it as
 * descriptor 0 or 1, while the parent keeps its own copies open. A reader therefore sees end of
 * file only once the parent's copy of the write end is closed too.
 */
#include "bench/e2e/child_process.h"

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

namespace zelvo::bench {

ChildProcess::ChildProcess(const Options& options, std::string* failure) {
  // execve-style argv wants mutable char pointers, so these copies must stay alive and unchanged
  // until the spawn returns.
  std::vector<std::string> words = options.arguments;
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A negative descriptor means /dev/null. dup2 clears close-on-exec on the copy, so a Pipe end
  // survives as 0 or 1.
  if (options.input >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.input, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (options.output >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.output, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  // The bench blocks no signals, but a child must not inherit a blocked
  // SIGTERM from a caller that does.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  const int spawned = posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, which is why strerror takes it and not errno.
  if (spawned != 0) {
    pid_ = -1;
    if (failure) {
      *failure = "cannot start " + options.arguments.front() + ": " + std::strerror(spawned);
    }
  }
}

ChildProcess::~ChildProcess() { stop(); }

// Sends SIGTERM, polls every 10 ms, and uses SIGKILL once the grace has passed. A child that ends
// by a signal yields no exit code; a repeated call finds pid_ at -1 and does nothing.
std::optional<int> ChildProcess::stop(std::chrono::milliseconds grace) {
  // kill() with 0 or -1 would signal a whole group of processes.
  if (pid_ <= 0) {
    return std::nullopt;
  }
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR)) {
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  return std::nullopt;
}

Pipe::Pipe() {
  int fds[2];
  // Close-on-exec keeps stray write ends out of children, where they would hold off end of file.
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

// A read may return less than asked: 8 bytes can arrive as 5, then 3. On false, the buffer may be
// partly filled.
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

// Reads single bytes so that whatever follows the newline stays in the descriptor for the next
// read. A line cut short by end of file or the limit is discarded.
std::optional<std::string> readLine(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The limit covers the whole line: with 500 ms given and 200 used, poll waits at most 300.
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

}  // namespace zelvo::bench
