#pragma once

#include <functional>

namespace zelvo::ui {

// What the application's updater is built on: whether a user-started check
// may run now, the automatic check and download switches, and the check.
// Main thread only.
class UpdateBackend {
public:
  UpdateBackend() = default;
  UpdateBackend(const UpdateBackend&) = delete;
  UpdateBackend& operator=(const UpdateBackend&) = delete;
  virtual ~UpdateBackend() = default;

  // Starts the backend; `canCheckChanged` receives the first value and every
  // later one, on the main thread.
  virtual void start(std::function<void(bool canCheck)> canCheckChanged) = 0;
  virtual bool automaticChecks() const = 0;
  virtual void setAutomaticChecks(bool on) = 0;
  virtual bool automaticDownloads() const = 0;
  virtual void setAutomaticDownloads(bool on) = 0;
  // A user-started check; only called while a check may run.
  virtual void checkForUpdates() = 0;
};

}  // namespace zelvo::ui
