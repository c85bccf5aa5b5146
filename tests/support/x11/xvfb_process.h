#pragma once

#include "tests/support/child_process.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zelvo::testing {

// A private X server for one test: Xvfb started with the given arguments on
// a display number it picks itself, stopped when this goes. For what the
// shared test server must not be put through (no room to grow, a missing
// extension, a server that dies).
class XvfbProcess {
public:
  // With `clientLog`, the server writes a line there for every client that
  // connects (and its other output), for clientsConnected().
  explicit XvfbProcess(std::vector<std::string> arguments, std::filesystem::path clientLog = {});
  ~XvfbProcess();
  XvfbProcess(const XvfbProcess&) = delete;
  XvfbProcess& operator=(const XvfbProcess&) = delete;

  bool running() const { return process_ && process_->pid() > 0; }
  // ":N", or empty when it did not start.
  const std::string& display() const { return display_; }
  // Ends the server at once (SIGKILL), as a crash would.
  void kill();
  // The clients that connected so far, each counted once it has been let in
  // (before it had its answer); only with a client log.
  std::size_t clientsConnected() const;

private:
  std::unique_ptr<ChildProcess> process_;
  std::string display_;
  std::filesystem::path clientLog_;
};

}  // namespace zelvo::testing
