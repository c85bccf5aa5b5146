#pragma once

#include <string>
#include <utility>

namespace zelvo {

// What came of a request to put the displays to sleep: whether they went
// dark and, when they did not, why (in words for the user).
struct DisplaySleepResult {
  bool asleep = false;
  std::string reason;  // empty when asleep

  static DisplaySleepResult slept() { return {true, {}}; }
  static DisplaySleepResult notSlept(std::string why) { return {false, std::move(why)}; }

  friend bool operator==(const DisplaySleepResult&, const DisplaySleepResult&) = default;
};

// Puts the displays to sleep at once, and puts back what that changed once
// they are awake again. Main thread only.
class DisplaySleeper {
public:
  DisplaySleeper() = default;
  DisplaySleeper(const DisplaySleeper&) = delete;
  DisplaySleeper& operator=(const DisplaySleeper&) = delete;
  virtual ~DisplaySleeper() = default;

  // Where the displays cannot be put to sleep, nothing is changed and the
  // result says why.
  virtual DisplaySleepResult sleepNow() = 0;
  // The displays are awake again (the local user came back, or a new
  // session started): settings that sleepNow() changed are restored.
  virtual void woke() = 0;
};

}  // namespace zelvo
