#pragma once

#include "tests/support/child_process.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zelvo::testing {

// A private X server for one test: Xvfb started with the given arguments on
// a display number it picks itself, stopped when this goes. For what the
// shared test server must not be put through (no room to grow, a missing
// extension, a server that dies). What it prints goes to `log` when one is
// given (an audit trail asked for with "-audit 2"), else nowhere.
class XvfbProcess {
public:
  explicit XvfbProcess(std::vector<std::string> arguments, const std::filesystem::path& log = {});
  ~XvfbProcess();
  XvfbProcess(const XvfbProcess&) = delete;
  XvfbProcess& operator=(const XvfbProcess&) = delete;

  bool running() const { return process_ && process_->pid() > 0; }
  // ":N", or empty when it did not start.
  const std::string& display() const { return display_; }
  // Ends the server at once (SIGKILL), as a crash would.
  void kill();

private:
  std::unique_ptr<ChildProcess> process_;
  std::string display_;
};

}  // namespace zelvo::testing
