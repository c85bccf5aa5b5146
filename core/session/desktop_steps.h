#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace zelvo {

// Where the next desktop step starts from. The window manager shows a step
// asked for only some time later, so steps asked for in quick succession
// start from the last one asked for, not from the desktop it still reports;
// a change it reports that is none of those asked for is its own (the local
// user's) and becomes the start again. A plain value, confined to its
// owner's thread.
class DesktopSteps {
public:
  // Steps asked for and not yet seen reported; beyond this many, a window
  // manager that ignores them is taken to have dropped the oldest.
  static constexpr std::size_t maxAwaited = 16;

  // The desktop to step from, given what the window manager reports now.
  std::uint32_t from(std::uint32_t reported, std::uint32_t count);
  // A step to `desktop` was asked for.
  void asked(std::uint32_t desktop);

private:
  std::optional<std::uint32_t> lastReported_;
  std::uint32_t count_ = 0;
  std::deque<std::uint32_t> awaited_;  // oldest first
};

}  // namespace zelvo
