#pragma once

namespace zelvo {

// Starts a new instance of this program; the caller quits afterwards.
// Main thread only.
class Relauncher {
public:
  Relauncher() = default;
  Relauncher(const Relauncher&) = delete;
  Relauncher& operator=(const Relauncher&) = delete;
  virtual ~Relauncher() = default;

  // A failure to start the new instance is logged, not reported.
  virtual void relaunch() = 0;
};

}  // namespace zelvo
