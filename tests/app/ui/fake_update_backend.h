#pragma once

#include <functional>

#include "app/ui/updater/update_backend.h"

namespace zelvo::ui {

// An update backend whose answers the test sets, counting the checks.
class FakeUpdateBackend final : public UpdateBackend {
public:
  void start(std::function<void(bool)> canCheckChanged) override {
    canCheckChanged_ = std::move(canCheckChanged);
    if (canCheckChanged_) canCheckChanged_(canCheckAtStart);
  }
  bool automaticChecks() const override { return checks; }
  void setAutomaticChecks(bool on) override { checks = on; }
  bool automaticDownloads() const override { return downloads; }
  void setAutomaticDownloads(bool on) override { downloads = on; }
  void checkForUpdates() override { ++checkCalls; }

  // Reports a new may-check-now value, as the backend would.
  void report(bool canCheck) {
    if (canCheckChanged_) canCheckChanged_(canCheck);
  }

  bool canCheckAtStart = false;
  bool checks = false;
  bool downloads = false;
  int checkCalls = 0;

private:
  std::function<void(bool)> canCheckChanged_;
};

}  // namespace zelvo::ui
