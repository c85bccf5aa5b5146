#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::testing {

// A program run beside a test or a benchmark, started with posix_spawn
// (found on PATH, or by its path), without a shell and with no signal
// blocked. Ended (SIGKILL, or SIGTERM and SIGKILL after a grace time) and
// reaped when this goes, unless it ended before. Used from one thread.
class ChildProcess {
public:
  using Environment = std::map<std::string, std::string>;

  struct Options {
    std::vector<std::string> arguments;  // arguments[0] is looked up in PATH
    // Its standard input and output (-1: /dev/null, or for the output the
    // log).
    int input = -1;
    int output = -1;
    // Its standard error goes where its output goes; otherwise it is ours.
    bool errorToOutput = false;
    // Appended to by the output when no descriptor is given; empty: dropped.
    std::filesystem::path log{};
    // Added to this process's environment, replacing variables of the same
    // name.
    Environment environment{};
    // Further descriptors it keeps, under the same numbers.
    std::vector<int> inherit{};
    // When this goes: SIGTERM and this long before SIGKILL (zero: SIGKILL).
    std::chrono::milliseconds endGrace{5000};
  };

  // Not running (pid() <= 0) when it could not be started; `failure` says why.
  explicit ChildProcess(const Options& options, std::string* failure = nullptr);
  // The program with the test's environment plus `environment`, its output
  // and standard error appended to `log` (or dropped); killed at once when
  // this goes.
  explicit ChildProcess(std::vector<std::string> arguments, const Environment& environment = {},
                        const std::filesystem::path& log = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // While it runs (or has not been reaped yet); -1 otherwise.
  pid_t pid() const { return pid_; }
  // False when the program could not be started.
  bool started() const { return pid_ > 0 || status_.has_value(); }
  // Whether it still runs (reaps it when it has ended).
  bool running();
  // Asks it to end (SIGTERM).
  void terminate();
  // Ends it at once (SIGKILL), as a crash would, and reaps it.
  void kill();
  // Waits for its end; its wait status, or nothing when `limit` passed first
  // (it is then left running).
  std::optional<int> wait(std::chrono::milliseconds limit);
  // Asks it to end and waits up to `grace`, then kills it. Its exit status,
  // or nothing when it had to be killed or did not exit normally.
  std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

  // Runs a short command to its end; true when it exited with status 0
  // within `limit` (it is killed otherwise).
  static bool run(std::vector<std::string> arguments, const Environment& environment = {},
                  std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::chrono::milliseconds endGrace_{0};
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

}  // namespace zelvo::testing
