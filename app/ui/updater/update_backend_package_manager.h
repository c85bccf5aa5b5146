#pragma once

#include <memory>

#include "app/host/settings/settings_store.h"
#include "app/ui/updater/update_backend.h"

namespace zelvo::ui {

// Updates come from the system's package manager: this backend never checks
// (a user-started check is never possible) and only remembers the user's
// automatic-update switches in the settings, so the dashboard shows what the
// user chose. Main thread only.
class UpdateBackendPackageManager final : public UpdateBackend {
public:
  static constexpr const char* kAutomaticChecksKey = "updateAutomaticChecks";
  static constexpr const char* kAutomaticDownloadsKey = "updateAutomaticDownloads";

  explicit UpdateBackendPackageManager(std::shared_ptr<SettingsStore> settings) : settings_(std::move(settings)) {}

  void start(std::function<void(bool canCheck)> canCheckChanged) override;
  bool automaticChecks() const override;
  void setAutomaticChecks(bool on) override;
  bool automaticDownloads() const override;
  void setAutomaticDownloads(bool on) override;
  void checkForUpdates() override {}

private:
  const std::shared_ptr<SettingsStore> settings_;
};

}  // namespace zelvo::ui
