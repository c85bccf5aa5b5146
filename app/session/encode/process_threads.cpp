#include "app/session/encode/process_threads.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace zelvo {

namespace {

std::filesystem::path taskFolder(pid_t process) {
  return "/proc/" + (process > 0 ? std::to_string(process) : std::string("self")) + "/task";
}

}  // namespace

std::set<pid_t> threadIds(pid_t process) {
  std::set<pid_t> ids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(taskFolder(process), error)) {
    const std::string name = entry.path().filename().string();
    pid_t thread = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), thread).ec == std::errc{} && thread > 0) {
      ids.insert(thread);
    }
  }
  return ids;
}

std::string threadName(pid_t thread) {
  std::ifstream comm(taskFolder(0) / std::to_string(thread) / "comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

std::vector<pid_t> threadsStartedSince(const std::set<pid_t>& before, std::string_view name) {
  std::vector<pid_t> started;
  for (const pid_t thread : threadIds()) {
    if (!before.contains(thread) && threadName(thread) == name) {
      started.push_back(thread);
    }
  }
  return started;
}

}  // namespace zelvo
