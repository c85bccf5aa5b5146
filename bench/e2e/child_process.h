#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::bench {

// A program started with posix_spawn, without a shell. Its standard input
// and output are the descriptors given (-1: /dev/null), its standard error
// the bench's. Ended (SIGTERM, then SIGKILL after a grace time) and reaped
// when this goes. Used from one thread.
class ChildProcess {
public:
  struct Options {
    std::vector<std::string> arguments;  // arguments[0] is looked up in PATH
    int input = -1;
    int output = -1;
  };

  // Not running (pid() <= 0) when it could not be started; `failure` says why.
  ChildProcess(const Options& options, std::string* failure = nullptr);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Asks it to end and waits up to `grace`, then kills it. Its exit status,
  // or nothing when it had to be killed or was not running.
  std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
  pid_t pid_ = -1;
};

// A pipe whose two ends close with it. Both are close-on-exec, so a child
// holds only the end ChildProcess hands it as its input or output.
class Pipe {
public:
  Pipe();
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool valid() const { return read_ >= 0; }
  int readEnd() const { return read_; }
  int writeEnd() const { return write_; }
  void closeRead();
  void closeWrite();

private:
  int read_ = -1;
  int write_ = -1;
};

// Reads exactly `size` bytes; false at the end of the stream or on an error.
bool readFully(int fd, void* data, std::size_t size);
// Reads one line (without its line break), waiting up to `limit`.
std::optional<std::string> readLine(int fd, std::chrono::milliseconds limit);

}  // namespace zelvo::bench
