/*
 * Reduces the setting, the portal's preference and the window colour to one appearance, with a
 * single signal for all colours. Changes of each source lead to resolve(), which uses the stored
 * setting but reads the other two afresh.
 */
#include "app/ui/theme/k_color.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

#include "app/ui/theme/appearance.h"
#include "app/ui/theme/appearance_portal.h"
#include "app/ui/theme/appearance_setting_gio.h"

namespace zelvo::ui {

KColor::KColor(bool watchDesktop, _GSettingsBackend* settingsBackend, QObject* parent) : QObject(parent) {
  if (watchDesktop) {
    desktopSetting_ = new AppearanceSettingGio(settingsBackend, AppearanceSettingGio::kSchema, this);
    // The reader loaded its value in its own constructor, before the connection below existed, so
    // the first value must be copied.
    setting_ = desktopSetting_->setting();
    connect(desktopSetting_, &AppearanceSettingGio::settingChanged, this,
            [this] { setAppearanceSetting(desktopSetting_->setting()); });
    portal_ = new AppearancePortal(this);
    connect(portal_, &AppearancePortal::preferenceChanged, this, &KColor::resolve);
  }
  // The desktop palette reaches us as an application event.
  if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
  // The portal's answer can only arrive later, through the event loop, so this first result rests
  // on the setting and the palette.
  resolve();
}

// No parent is given: the QML engine takes ownership of the singleton.
KColor* KColor::create(QQmlEngine*, QJSEngine*) { return new KColor(true); }

void KColor::setAppearanceSetting(std::optional<Appearance> setting) {
  setting_ = setting;
  resolve();
}

bool KColor::eventFilter(QObject* watched, QEvent* event) {
  // A filter on the application object sees the events of other objects too, hence the check on
  // the receiver.
  if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) resolve();
  return QObject::eventFilter(watched, event);
}

void KColor::resolve() {
  const auto preference = portal_ ? portal_->preference() : std::nullopt;
  const QColor window = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                            ? QGuiApplication::palette().color(QPalette::Window)
                            : QColor();
  const Appearance next = resolveAppearance(setting_, preference, window);
  if (next == appearance_) return;
  appearance_ = next;
  emit changed();
}

}  // namespace zelvo::ui
