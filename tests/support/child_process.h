#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::testing {

// A program run beside a test: found on PATH (or by its path), with the
// test's environment plus `environment` (which replaces variables of the
// same name), its output appended to `log` (or dropped). Killed and reaped
// when this goes, unless it ended before.
class ChildProcess {
public:
  using Environment = std::map<std::string, std::string>;

  ChildProcess(std::vector<std::string> arguments, const Environment& environment = {},
               const std::filesystem::path& log = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // False when the program could not be started.
  bool started() const { return pid_ > 0 || status_.has_value(); }
  // Whether it still runs (reaps it when it has ended).
  bool running();
  // Asks it to end (SIGTERM).
  void terminate();
  // Waits for its end; its wait status, or nothing when `limit` passed first
  // (it is then left running).
  std::optional<int> wait(std::chrono::milliseconds limit);

  // Runs a short command to its end; true when it exited with status 0
  // within `limit` (it is killed otherwise).
  static bool run(std::vector<std::string> arguments, const Environment& environment = {},
                  std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace zelvo::testing
