#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <memory>

#include "app/ui/updater/update_backend.h"

namespace zelvo::ui {

// The one object through which the views reach the update machinery:
// whether "Check for Updates…" may run now, the "Update automatically"
// switch (both of the backend's automatic flags at once) and the version
// text. One per process, handed to every view.
//
// Main thread only.
class AppUpdater : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The application hands its one updater to the views.")

  Q_PROPERTY(bool canCheck READ canCheck NOTIFY canCheckChanged)
  Q_PROPERTY(bool automaticUpdates READ automaticUpdates WRITE setAutomaticUpdates NOTIFY automaticUpdatesChanged)
  Q_PROPERTY(QString versionString READ versionString CONSTANT)

public:
  // Starts the backend at once; `canCheck` is false until it answers.
  AppUpdater(std::unique_ptr<UpdateBackend> backend, QString versionString, QObject* parent = nullptr);
  ~AppUpdater() override;

  bool canCheck() const { return canCheck_; }
  // On only while both automatic checks and automatic downloads are on.
  bool automaticUpdates() const;
  // Sets both flags, then announces the change.
  void setAutomaticUpdates(bool on);
  QString versionString() const { return versionString_; }

  Q_INVOKABLE void checkForUpdates();

signals:
  void canCheckChanged();
  void automaticUpdatesChanged();

private:
  std::unique_ptr<UpdateBackend> backend_;
  const QString versionString_;
  bool canCheck_ = false;
};

}  // namespace zelvo::ui
