#pragma once

#include "core/protocol/display_info.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zelvo {

// The displays this computer can share. Main thread only: the queries run
// there and onChanged is called there.
class DisplayService {
public:
  DisplayService() = default;
  DisplayService(const DisplayService&) = delete;
  DisplayService& operator=(const DisplayService&) = delete;
  virtual ~DisplayService() = default;

  // Every shareable display, in the system's order (empty when there is
  // none); nothing when the system could not be asked, which a restart of
  // the application (a new connection to the display server) may mend.
  // `isPhoneDisplay` is left unset.
  virtual std::optional<std::vector<DisplayInfo>> displays() = 0;
  // The main display's id; 0 when there is no display.
  virtual std::uint32_t mainDisplayID() = 0;

  // The set of displays or their geometry changed. Install before the first
  // change can matter; called on the main thread.
  std::function<void()> onChanged;
};

}  // namespace zelvo
