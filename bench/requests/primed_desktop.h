#pragma once

#include "core/protocol/display_info.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/x11/x11_test_support.h"
#include "tests/support/x11/xvfb_process.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zelvo::bench {

// The desktop that makes the client's requests cost most: a private X
// server whose screen can grow (for a virtual display) and that keeps an
// audit trail of its connections, two monitors, openbox with four desktops,
// an installed application (a desktop entry in a private XDG_DATA_DIRS)
// running with windows, and a clipboard owned by another program. Sets
// DISPLAY and XDG_DATA_DIRS for the process. Everything goes with it, the
// screen left as it was.
class PrimedDesktop {
public:
  static constexpr const char* appID = "org.example.BenchApp";
  static constexpr int windowCount = 10;

  // `self`: this program, run again as the application's windows.
  bool start(const std::string& self);
  ~PrimedDesktop();

  const std::string& display() const { return display_; }
  const std::filesystem::path& auditLog() const { return auditLog_; }
  // The whole screen and its right half.
  const std::vector<DisplayInfo>& monitors() const { return monitors_; }
  // The processes of the application's windows.
  std::vector<std::int32_t> windowPIDs() const;

  // Run as `self windowArgument`: one window of the application, until its
  // X server goes.
  static constexpr const char* windowArgument = "--bench-window";
  static int runWindow();

private:
  bool defineMonitors();
  bool startWindowManager();
  bool installApplication(const std::string& self);

  TempFolder folder_;
  std::filesystem::path auditLog_;
  std::unique_ptr<testing::XvfbProcess> server_;
  std::string display_;
  std::unique_ptr<X11Connection> connection_;
  std::unique_ptr<testing::ScreenStateGuard> guard_;
  std::vector<DisplayInfo> monitors_;
  std::unique_ptr<testing::ChildProcess> windowManager_;
  std::vector<std::unique_ptr<testing::ChildProcess>> windows_;
  std::unique_ptr<testing::ChildProcess> clipboardOwner_;
};

}  // namespace zelvo::bench
