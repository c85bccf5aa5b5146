#pragma once

#include <QDBusVariant>
#include <QObject>

#include <optional>

#include "app/ui/theme/palette.h"

namespace zelvo::ui {

// The desktop portal's colour-scheme preference
// (org.freedesktop.portal.Settings, "org.freedesktop.appearance"
// "color-scheme") on the session bus: read once without blocking, then
// followed through the portal's SettingChanged signal. No bus or no portal
// means no preference.
//
// Main thread only.
class AppearancePortal : public QObject {
  Q_OBJECT

public:
  explicit AppearancePortal(QObject* parent = nullptr);

  std::optional<Appearance> preference() const { return preference_; }
  // Whether the first read has been answered (or failed).
  bool settled() const { return settled_; }

signals:
  void preferenceChanged();
  void settledChanged();

private slots:
  void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
  void apply(const QVariant& value);

  std::optional<Appearance> preference_;
  bool settled_ = false;
};

}  // namespace zelvo::ui
