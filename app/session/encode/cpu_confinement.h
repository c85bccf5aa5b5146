#pragma once

#include <sched.h>
#include <sys/types.h>

#include <optional>

namespace zelvo {

// The CPUs a thread may run on, and bringing a process's threads back within
// them. libx265 gives each thread of its pool the CPUs of the pool's whole
// NUMA node when it starts, whatever set of CPUs (taskset, a cgroup's
// cpuset) the process was given; a host that is given two CPUs must not
// spread to eight.
class CpuConfinement {
public:
  // The CPUs of the calling thread, which new threads inherit; nothing when
  // they cannot be read.
  static std::optional<CpuConfinement> ofCallingThread();
  explicit CpuConfinement(const cpu_set_t& cpus) : cpus_(cpus) {}

  // Gives every thread of `process` (this one by default) that may run
  // outside these CPUs exactly these; returns how many it moved.
  int confineThreads(pid_t process = 0) const;

  const cpu_set_t& cpus() const { return cpus_; }

private:
  cpu_set_t cpus_;
};

}  // namespace zelvo
