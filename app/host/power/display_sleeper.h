#pragma once

namespace zelvo {

// Puts the displays to sleep at once. Main thread only.
class DisplaySleeper {
public:
  DisplaySleeper() = default;
  DisplaySleeper(const DisplaySleeper&) = delete;
  DisplaySleeper& operator=(const DisplaySleeper&) = delete;
  virtual ~DisplaySleeper() = default;

  // Quietly does nothing where the displays cannot be put to sleep.
  virtual void sleepNow() = 0;
};

}  // namespace zelvo
