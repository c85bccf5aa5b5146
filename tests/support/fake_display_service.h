#pragma once

#include "app/host/display/display_service.h"

#include <cstddef>
#include <utility>

namespace zelvo {

// The displays the test sets, or a failing query; changed() plays the
// system's change event. Main thread.
class FakeDisplayService final : public DisplayService {
public:
  std::optional<std::vector<DisplayInfo>> displays() override {
    ++displaysCalls_;
    if (failing_) {
      return std::nullopt;
    }
    return displays_;
  }
  std::uint32_t mainDisplayID() override {
    ++mainDisplayCalls_;
    return mainDisplayID_;
  }

  void setDisplays(std::vector<DisplayInfo> displays) { displays_ = std::move(displays); }
  void setMainDisplayID(std::uint32_t id) { mainDisplayID_ = id; }
  // The queries from now on fail (or answer again).
  void setFailing(bool failing) { failing_ = failing; }
  // Sets both and tells the listener, as a plugged or unplugged display does.
  void change(std::vector<DisplayInfo> displays, std::uint32_t mainDisplayID) {
    displays_ = std::move(displays);
    mainDisplayID_ = mainDisplayID;
    changed();
  }
  void changed() {
    if (auto callback = onChanged) {
      callback();
    }
  }

  std::size_t displaysCalls() const { return displaysCalls_; }
  std::size_t mainDisplayCalls() const { return mainDisplayCalls_; }

  // A display at (x, 0) of width x height points at one pixel per point.
  static DisplayInfo display(std::uint32_t id, std::string name, double x = 0, double width = 1920,
                             double height = 1080) {
    return DisplayInfo{id,
                       std::move(name),
                       Rect{x, 0, width, height},
                       static_cast<std::int64_t>(width),
                       static_cast<std::int64_t>(height),
                       std::nullopt};
  }

private:
  std::vector<DisplayInfo> displays_;
  std::uint32_t mainDisplayID_ = 0;
  bool failing_ = false;
  std::size_t displaysCalls_ = 0;
  std::size_t mainDisplayCalls_ = 0;
};

}  // namespace zelvo
