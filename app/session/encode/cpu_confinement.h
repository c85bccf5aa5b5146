#pragma once

#include <sched.h>
#include <sys/types.h>

#include <optional>
#include <vector>

namespace zelvo {

// The CPUs of a thread, and holding other threads to them. libx265 gives
// each thread of its pool the CPUs of the pool's whole NUMA node when it
// starts, whatever set of CPUs (taskset, a cgroup's cpuset) the process was
// given: a host that is given two CPUs must not spread to eight.
class CpuConfinement {
public:
  // The CPUs of the calling thread, which new threads inherit; nothing when
  // they cannot be read.
  static std::optional<CpuConfinement> ofCallingThread();
  explicit CpuConfinement(const cpu_set_t& cpus) : cpus_(cpus) {}

  // Gives each of `threads` (of this process) exactly these CPUs where it
  // may run outside them; a thread that ended meanwhile is passed over.
  // Returns how many it moved.
  int apply(const std::vector<pid_t>& threads) const;

  // Gives every thread of another process that may run outside these CPUs
  // exactly these; returns how many it moved. Priorities are left alone.
  int confineThreadsOf(pid_t process) const;

  const cpu_set_t& cpus() const { return cpus_; }

private:
  // True when it changed the thread's CPUs.
  bool confine(pid_t thread) const;

  cpu_set_t cpus_;
};

}  // namespace zelvo
