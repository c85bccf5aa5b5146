#include "core/session/desktop_steps.h"

#include <algorithm>

namespace zelvo {

std::uint32_t DesktopSteps::from(std::uint32_t reported, std::uint32_t count) {
  if (count != count_ || (!awaited_.empty() && reported == awaited_.back())) {
    // Other desktops, or it shows the last one asked for: nothing awaited.
    awaited_.clear();
  } else if (reported != lastReported_) {
    // The newest of ours that it reports: it has got that far. Any other
    // desktop is a change of its own.
    const auto ours = std::find(awaited_.rbegin(), awaited_.rend(), reported);
    awaited_.erase(awaited_.begin(), ours == awaited_.rend() ? awaited_.end() : ours.base());
  }
  lastReported_ = reported;
  count_ = count;
  return awaited_.empty() ? reported : awaited_.back();
}

void DesktopSteps::asked(std::uint32_t desktop) {
  awaited_.push_back(desktop);
  if (awaited_.size() > maxAwaited) {
    awaited_.pop_front();
  }
}

}  // namespace zelvo
