#pragma once

#include "app/host/apps/app_list.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <optional>

namespace zelvo {

// The desktop's running applications: the processes that own top-level
// windows, which of them is frontmost, their window icons, and bringing one
// forward. `onChanged` tells of a launch, a quit or a focus change. Main
// thread only.
class RunningApps {
public:
  RunningApps() = default;
  RunningApps(const RunningApps&) = delete;
  RunningApps& operator=(const RunningApps&) = delete;
  virtual ~RunningApps() = default;

  virtual AppSnapshot snapshot() = 0;
  // The largest icon of the process's windows; nothing without one.
  virtual std::optional<QImage> windowIcon(std::int32_t pid) = 0;
  // Asks the window manager to bring the process's topmost normal window
  // forward; false when it has none or the request failed.
  virtual bool activate(std::int32_t pid) = 0;

  std::function<void()> onChanged;
};

}  // namespace zelvo
