#include "bench/e2e/process_usage.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zelvo::bench {

namespace {

// utime + stime of a stat file, in seconds, and the name in it.
std::optional<std::pair<std::string, double>> readStat(const std::string& path) {
  std::ifstream statFile(path);
  std::string stat;
  if (!std::getline(statFile, stat)) {
    return std::nullopt;
  }
  // The command name may hold spaces and parentheses: fields count from
  // the last ')'. utime and stime are fields 14 and 15.
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    return std::nullopt;
  }
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14 || index == 15) {
      ticks += std::stod(field);
    }
  }
  return std::pair{stat.substr(open + 1, close - open - 1), ticks / static_cast<double>(::sysconf(_SC_CLK_TCK))};
}

}  // namespace

std::map<std::string, double> ProcessUsage::threads(pid_t pid) {
  std::map<std::string, double> result;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    if (auto stat = readStat(entry.path().string() + "/stat")) {
      result[stat->first] += stat->second;
    }
  }
  return result;
}

std::optional<ProcessUsage> ProcessUsage::read(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid);
  const auto stat = readStat(folder + "/stat");
  if (!stat) {
    return std::nullopt;
  }
  ProcessUsage usage;
  usage.cpuSeconds = stat->second;
  std::ifstream statusFile(folder + "/status");
  std::string line;
  while (std::getline(statusFile, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      usage.peakRssMiB = std::stod(line.substr(6)) / 1024.0;  // given in kB
    }
  }
  return usage;
}

}  // namespace zelvo::bench
