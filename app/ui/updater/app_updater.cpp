#include "app/ui/updater/app_updater.h"

#include <QPointer>

namespace zelvo::ui {

AppUpdater::AppUpdater(std::unique_ptr<UpdateBackend> backend, QString versionString, QObject* parent)
    : QObject(parent), backend_(std::move(backend)), versionString_(std::move(versionString)) {
  backend_->start([self = QPointer<AppUpdater>(this)](bool canCheck) {
    if (!self) return;
    // Delivered on a later turn of the main loop, like the backend's
    // observation would be.
    QMetaObject::invokeMethod(
        self.data(),
        [self, canCheck] {
          if (!self || self->canCheck_ == canCheck) return;
          self->canCheck_ = canCheck;
          emit self->canCheckChanged();
        },
        Qt::QueuedConnection);
  });
}

AppUpdater::~AppUpdater() = default;

bool AppUpdater::automaticUpdates() const { return backend_->automaticChecks() && backend_->automaticDownloads(); }

// Qt's views re-read on the notification, so it comes after both flags
// are set; it comes on every assignment, so the switch redraws.
void AppUpdater::setAutomaticUpdates(bool on) {
  backend_->setAutomaticChecks(on);
  backend_->setAutomaticDownloads(on);
  emit automaticUpdatesChanged();
}

void AppUpdater::checkForUpdates() {
  if (canCheck_) backend_->checkForUpdates();
}

}  // namespace zelvo::ui
