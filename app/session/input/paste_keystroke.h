#pragma once

#include <cstdint>

namespace zelvo {

class InjectionTicket;
class XTestDevice;

// Control+V for the focused application: Control (unless some device holds
// it already, so that nobody's Control is let go) and the key that types "v"
// in the current layout, pressed and released one right after the other.
// Neither a held key of an input sink nor the last injection time changes.
struct PasteKeystroke {
  std::uint8_t control = 0;
  std::uint8_t v = 0;
  bool controlHeld = false;

  // Asks the server which keys to press (round trips).
  static PasteKeystroke on(const XTestDevice& device);
  // Sends the events without waiting for the server, unless control has
  // ended since `ticket` was taken; true when they were sent.
  bool post(const XTestDevice& device, const InjectionTicket& ticket) const;
};

}  // namespace zelvo
