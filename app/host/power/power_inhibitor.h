#pragma once

#include <string_view>

namespace zelvo {

// Keeps the display from idle sleep while held. Main thread only.
class PowerInhibitor {
public:
  PowerInhibitor() = default;
  PowerInhibitor(const PowerInhibitor&) = delete;
  PowerInhibitor& operator=(const PowerInhibitor&) = delete;
  virtual ~PowerInhibitor() = default;

  // Takes the inhibition, naming why; true when it is held afterwards (an
  // inhibition already held is kept and counts as success).
  virtual bool acquire(std::string_view reason) = 0;
  // Gives it back; nothing when none is held.
  virtual void release() = 0;
  virtual bool held() const = 0;
};

}  // namespace zelvo
