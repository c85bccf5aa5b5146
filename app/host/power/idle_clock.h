#pragma once

#include <chrono>
#include <optional>

namespace zelvo {

// How long ago somebody last used this computer's own keyboard or pointer
// (synthetic input counts too). Main thread only.
class IdleClock {
public:
  IdleClock() = default;
  IdleClock(const IdleClock&) = delete;
  IdleClock& operator=(const IdleClock&) = delete;
  virtual ~IdleClock() = default;

  // Nothing when the system cannot tell.
  virtual std::optional<std::chrono::milliseconds> sinceLastLocalInput() = 0;
};

}  // namespace zelvo
