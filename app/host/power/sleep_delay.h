#pragma once

namespace zelvo {

// Holds the computer's sleep back for a moment, so that what has to reach
// the client before it (the session's close) is sent first. Main thread
// only.
class SleepDelay {
public:
  SleepDelay() = default;
  SleepDelay(const SleepDelay&) = delete;
  SleepDelay& operator=(const SleepDelay&) = delete;
  virtual ~SleepDelay() = default;

  // Takes the delay unless it is held; quietly nothing where the system
  // offers none.
  virtual void hold() = 0;
  // Lets a sleep that waits for it go on.
  virtual void release() = 0;
  virtual bool held() const = 0;
};

}  // namespace zelvo
