#include "app/session/encode/cpu_confinement.h"

#include "app/session/encode/process_threads.h"

#include <sys/resource.h>

#include <cerrno>

namespace zelvo {

namespace {

// A thread's nice value; nothing once it has ended. -1 is a valid value, so
// errno tells.
std::optional<int> priorityOf(pid_t thread) {
  errno = 0;
  const int value = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
  if (value == -1 && errno != 0) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<CpuConfinement> CpuConfinement::ofCallingThread() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) == 0) {
    return std::nullopt;
  }
  const auto priority = priorityOf(0);
  if (!priority) {
    return std::nullopt;
  }
  return CpuConfinement(cpus, *priority);
}

bool CpuConfinement::confine(pid_t thread) const {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(thread, sizeof allowed, &allowed) != 0) {
    return false;
  }
  cpu_set_t outside;
  CPU_ZERO(&outside);
  CPU_XOR(&outside, &allowed, &cpus_);
  CPU_AND(&outside, &outside, &allowed);
  return CPU_COUNT(&outside) > 0 && sched_setaffinity(thread, sizeof cpus_, &cpus_) == 0;
}

int CpuConfinement::apply(const std::vector<pid_t>& threads) const {
  int changed = 0;
  for (const pid_t thread : threads) {
    bool moved = confine(thread);
    // Raising a priority again needs CAP_SYS_NICE or a nice limit that
    // allows it; without either the thread keeps what it chose.
    if (const auto priority = priorityOf(thread);
        priority && *priority != priority_ && setpriority(PRIO_PROCESS, static_cast<id_t>(thread), priority_) == 0) {
      moved = true;
    }
    changed += moved ? 1 : 0;
  }
  return changed;
}

int CpuConfinement::confineThreadsOf(pid_t process) const {
  int moved = 0;
  for (const pid_t thread : threadIds(process)) {
    moved += confine(thread) ? 1 : 0;
  }
  return moved;
}

}  // namespace zelvo
