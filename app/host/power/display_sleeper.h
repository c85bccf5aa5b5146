#pragma once

namespace zelvo {

// Puts the displays to sleep at once, and puts back what that changed once
// they are awake again. Main thread only.
class DisplaySleeper {
public:
  DisplaySleeper() = default;
  DisplaySleeper(const DisplaySleeper&) = delete;
  DisplaySleeper& operator=(const DisplaySleeper&) = delete;
  virtual ~DisplaySleeper() = default;

  // Quietly does nothing where the displays cannot be put to sleep.
  virtual void sleepNow() = 0;
  // The displays are awake again (the local user came back, or a new
  // session started): settings that sleepNow() changed are restored.
  virtual void woke() = 0;
};

}  // namespace zelvo
