#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {

// The client's virtual display as the controller drives it: at most one at a
// time, optionally in exclusive mode (every other display shows it). Main
// thread only.
class VirtualDisplay {
public:
  VirtualDisplay() = default;
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  virtual ~VirtualDisplay() = default;

  // Replaces any current display (leaving exclusive mode first) with a new
  // one of width x height points; its id, or nothing when refused.
  virtual std::optional<std::uint32_t> create(const std::string& name, int width, int height) = 0;
  // Without a display, or when already so, nothing happens.
  virtual void setExclusive(bool on) = 0;
  // Removes the display at once (leaving exclusive mode first).
  virtual void release() = 0;

  virtual std::optional<std::uint32_t> display() const = 0;
  virtual bool exclusive() const = 0;
  // Every online display's id, in the system's order.
  virtual std::vector<std::uint32_t> onlineDisplayIDs() const = 0;
};

}  // namespace zelvo
