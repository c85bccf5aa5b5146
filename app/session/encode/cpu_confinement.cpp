#include "app/session/encode/cpu_confinement.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <string>
#include <system_error>

namespace zelvo {

std::optional<CpuConfinement> CpuConfinement::ofCallingThread() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) == 0) {
    return std::nullopt;
  }
  return CpuConfinement(cpus);
}

int CpuConfinement::confineThreads(pid_t process) const {
  const std::filesystem::path tasks =
      "/proc/" + (process > 0 ? std::to_string(process) : std::string("self")) + "/task";
  std::error_code error;
  int moved = 0;
  for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
    const std::string name = entry.path().filename().string();
    pid_t thread = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), thread).ec != std::errc{} || thread <= 0) {
      continue;
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // A thread that ended meanwhile is simply not found.
    if (sched_getaffinity(thread, sizeof allowed, &allowed) != 0) {
      continue;
    }
    cpu_set_t outside;
    CPU_ZERO(&outside);
    CPU_XOR(&outside, &allowed, &cpus_);
    CPU_AND(&outside, &outside, &allowed);
    if (CPU_COUNT(&outside) > 0 && sched_setaffinity(thread, sizeof cpus_, &cpus_) == 0) {
      ++moved;
    }
  }
  return moved;
}

}  // namespace zelvo
