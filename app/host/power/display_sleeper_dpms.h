#pragma once

#include "app/host/power/display_sleeper.h"

#include <string>

namespace zelvo {

// Turns the monitors off through DPMS (ForceLevel off), as the X server's
// own power saving would. Where the server has no DPMS, its screens cannot
// use it or the request fails, nothing is left changed and the result says
// why; the caller decides what to tell. DPMS has to be on for the level to be
// forced, so it is switched on first when it is off, and switched off again
// once the displays are awake (the user's setting is theirs). Opens a short
// connection per call. Main thread only.
class DisplaySleeperDpms final : public DisplaySleeper {
public:
  enum class Outcome { forcedOff, dpmsAbsent, noServer, failed };

  explicit DisplaySleeperDpms(std::string xDisplay = {}) : xDisplay_(std::move(xDisplay)) {}

  DisplaySleepResult sleepNow() override;
  void woke() override;

  // What sleepNow() does, with its outcome; `switchedOn` (when given) is set
  // when DPMS was off and had to be switched on.
  static Outcome forceOff(const std::string& xDisplay, bool* switchedOn = nullptr);
  // The result an outcome gives, in words for the user.
  static DisplaySleepResult resultOf(Outcome outcome);

private:
  const std::string xDisplay_;
  // DPMS was off before the first sleep since the last wake.
  bool switchedOn_ = false;
};

}  // namespace zelvo
