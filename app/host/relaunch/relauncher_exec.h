#pragma once

#include "app/host/relaunch/relauncher.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace zelvo {

// Starts this program again: the executable of /proc/self/exe with the
// arguments this process was started with (from /proc/self/cmdline), run
// directly (no shell), in a session of its own, with only the standard
// streams inherited. The new process is not waited for. Main thread.
class RelauncherExec final : public Relauncher {
public:
  struct Options {
    std::string executable = "/proc/self/exe";
    // Empty: this process's own arguments.
    std::vector<std::string> arguments;
  };

  RelauncherExec() = default;
  explicit RelauncherExec(Options options) : options_(std::move(options)) {}

  void relaunch() override;

  // Starts the new process; its id, or nothing (logged) when it could not
  // be started.
  std::optional<pid_t> spawn() const;

  // This process's arguments, argv[0] first; empty when they cannot be read.
  static std::vector<std::string> currentArguments();

private:
  const Options options_;
};

}  // namespace zelvo
