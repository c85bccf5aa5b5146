#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>

#include <optional>

#include "app/ui/theme/palette.h"

class QQmlEngine;
class QJSEngine;
struct _GSettingsBackend;

namespace zelvo::ui {

class AppearancePortal;
class AppearanceSettingGio;

// The palette as the views see it (`KColor.accent`, ...): every colour
// follows the current appearance, resolved from the desktop's appearance
// setting, then the desktop portal's colour-scheme, then the desktop
// palette's lightness; a change of any of them redraws every binding.
//
// Main thread only; one per QML engine.
class KColor : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

  Q_PROPERTY(bool dark READ dark NOTIFY changed)
  Q_PROPERTY(QColor accent READ accent NOTIFY changed)
  Q_PROPERTY(QColor canvas READ canvas NOTIFY changed)
  Q_PROPERTY(QColor surface READ surface NOTIFY changed)
  Q_PROPERTY(QColor muted READ muted NOTIFY changed)
  Q_PROPERTY(QColor secondaryText READ secondaryText NOTIFY changed)
  Q_PROPERTY(QColor hairline READ hairline NOTIFY changed)
  Q_PROPERTY(QColor ink READ ink NOTIFY changed)
  Q_PROPERTY(QColor accentText READ accentText NOTIFY changed)
  Q_PROPERTY(QColor accentWash READ accentWash NOTIFY changed)
  Q_PROPERTY(QColor chip READ chip NOTIFY changed)
  Q_PROPERTY(QColor onAccent READ onAccent NOTIFY changed)

public:
  // `watchDesktop` false reads neither the desktop's setting nor the portal
  // (the appearance then comes from setAppearanceSetting or the palette).
  // `settingsBackend` null reads the desktop's GSettings; tests pass their own.
  explicit KColor(bool watchDesktop = true, _GSettingsBackend* settingsBackend = nullptr, QObject* parent = nullptr);
  static KColor* create(QQmlEngine* engine, QJSEngine* scriptEngine);

  // Replaces the setting's value until the desktop's setting next changes;
  // none defers to the portal. Tests choose the appearance with it.
  void setAppearanceSetting(std::optional<Appearance> setting);

  Appearance appearance() const { return appearance_; }
  bool dark() const { return appearance_ == Appearance::dark; }
  QColor color(PaletteRole role) const { return paletteColor(role, appearance_); }

  QColor accent() const { return color(PaletteRole::accent); }
  QColor canvas() const { return color(PaletteRole::canvas); }
  QColor surface() const { return color(PaletteRole::surface); }
  QColor muted() const { return color(PaletteRole::muted); }
  QColor secondaryText() const { return color(PaletteRole::secondaryText); }
  QColor hairline() const { return color(PaletteRole::hairline); }
  QColor ink() const { return color(PaletteRole::ink); }
  QColor accentText() const { return color(PaletteRole::accentText); }
  QColor accentWash() const { return color(PaletteRole::accentWash); }
  QColor chip() const { return color(PaletteRole::chip); }
  QColor onAccent() const { return color(PaletteRole::onAccent); }

signals:
  void changed();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void resolve();

  std::optional<Appearance> setting_;
  AppearanceSettingGio* desktopSetting_ = nullptr;
  AppearancePortal* portal_ = nullptr;
  Appearance appearance_ = Appearance::light;
};

}  // namespace zelvo::ui
