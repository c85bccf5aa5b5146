#pragma once

#include "app/host/apps/running_apps.h"

#include <map>
#include <vector>

namespace zelvo {

// Running applications set by the test; activations are recorded and
// succeed for pids in `activatable`.
class FakeRunningApps final : public RunningApps {
public:
  AppSnapshot snapshot() override {
    ++snapshots;
    return current;
  }
  std::optional<QImage> windowIcon(std::int32_t pid) override {
    ++iconReads;
    auto found = icons.find(pid);
    return found == icons.end() ? std::nullopt : std::optional<QImage>(found->second);
  }
  bool activate(std::int32_t pid) override {
    activated.push_back(pid);
    return true;
  }

  // Tells the owner of a change, as the desktop would.
  void change() {
    if (onChanged) onChanged();
  }

  AppSnapshot current;
  std::map<std::int32_t, QImage> icons;
  std::vector<std::int32_t> activated;
  int snapshots = 0;
  int iconReads = 0;
};

}  // namespace zelvo
