#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

namespace zelvo::bench {

// What /proc says a process has used so far: user + system CPU time of all
// its threads (in clock ticks, so 10 ms steps) and its peak resident memory
// (VmHWM).
struct ProcessUsage {
  double cpuSeconds = 0;
  double peakRssMiB = 0;

  // Nothing when the process is gone.
  static std::optional<ProcessUsage> read(pid_t pid);
  // CPU seconds of the process's threads so far, summed by thread name.
  static std::map<std::string, double> threads(pid_t pid);
};

}  // namespace zelvo::bench
