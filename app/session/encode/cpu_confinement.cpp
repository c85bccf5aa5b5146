/*
 * Captures one thread's CPU affinity and imposes it on others. apply() and confineThreadsOf() both
 * go through confine(), thread by thread, and a failure on one does not stop the rest.
 */
#include "app/session/encode/cpu_confinement.h"

#include "app/session/encode/process_threads.h"

namespace zelvo {

std::optional<CpuConfinement> CpuConfinement::ofCallingThread() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) == 0) {
    return std::nullopt;
  }
  return CpuConfinement(cpus);
}

bool CpuConfinement::confine(pid_t thread) const {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(thread, sizeof allowed, &allowed) != 0) {
    return false;
  }
  cpu_set_t outside;
  CPU_ZERO(&outside);
  // Leaves the CPUs in `allowed` but not in cpus_. For cpus_ 0-1, a thread allowed 0-7 has 2-7
  // outside and is moved; one allowed only 0 has none and keeps its narrower set.
  CPU_XOR(&outside, &allowed, &cpus_);
  CPU_AND(&outside, &outside, &allowed);
  return CPU_COUNT(&outside) > 0 && sched_setaffinity(thread, sizeof cpus_, &cpus_) == 0;
}

int CpuConfinement::apply(const std::vector<pid_t>& threads) const {
  int moved = 0;
  for (const pid_t thread : threads) {
    moved += confine(thread) ? 1 : 0;
  }
  return moved;
}

int CpuConfinement::confineThreadsOf(pid_t process) const {
  int moved = 0;
  for (const pid_t thread : threadIds(process)) {
    moved += confine(thread) ? 1 : 0;
  }
  return moved;
}

}  // namespace zelvo
