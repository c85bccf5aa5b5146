#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {

// The host harness's command line.
struct HarnessOptions {
  // What the harness streams to its sessions.
  enum class Stream { none, pattern, screen };

  std::string dataDir;                  // identity and trust file
  std::uint16_t port = 0;               // 0: any, on 127.0.0.1
  std::vector<std::string> relayBases;  // none by default
  bool invite = false;
  bool approve = false;
  bool advertise = true;
  Stream stream = Stream::none;

  // The options, or nothing with `error` set.
  static std::optional<HarnessOptions> parse(const std::vector<std::string>& arguments, std::string& error);
  static const char* usage();
};

}  // namespace zelvo
