/*
 * Reports once that no check can run, and passes both switches straight to the settings store
 * without keeping a copy.
 */
#include "app/ui/updater/update_backend_package_manager.h"

namespace zelvo::ui {

void UpdateBackendPackageManager::start(std::function<void(bool canCheck)> canCheckChanged) {
  // Runs before start() returns, so the receiver must be ready by then. Calling an empty
  // std::function would throw, hence the test.
  if (canCheckChanged) canCheckChanged(false);
}

// Off until the user turns them on: nothing here downloads by itself.
bool UpdateBackendPackageManager::automaticChecks() const {
  return settings_->readBool(kAutomaticChecksKey).value_or(false);
}

void UpdateBackendPackageManager::setAutomaticChecks(bool on) { settings_->writeBool(kAutomaticChecksKey, on); }

bool UpdateBackendPackageManager::automaticDownloads() const {
  return settings_->readBool(kAutomaticDownloadsKey).value_or(false);
}

void UpdateBackendPackageManager::setAutomaticDownloads(bool on) { settings_->writeBool(kAutomaticDownloadsKey, on); }

}  // namespace zelvo::ui
