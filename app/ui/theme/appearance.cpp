/*
 * Picks light or dark by falling through ranked sources, and parses raw desktop values into the
 * optional inputs that ranking takes. An unrecognised value becomes nullopt, so the next source
 * decides.
 */
#include "app/ui/theme/appearance.h"

namespace zelvo::ui {

Appearance resolveAppearance(std::optional<Appearance> setting, std::optional<Appearance> desktopPreference,
                             const QColor& desktopWindowColor) {
  if (setting) return *setting;
  if (desktopPreference) return *desktopPreference;
  // An invalid colour counts as light, and so does a lightness of exactly 0.5.
  return desktopWindowColor.isValid() && desktopWindowColor.lightnessF() < 0.5 ? Appearance::dark : Appearance::light;
}

std::optional<Appearance> appearanceFromColorScheme(quint32 value) {
  switch (value) {
    case 1:
      return Appearance::dark;
    case 2:
      return Appearance::light;
    default:
      return std::nullopt;
  }
}

std::optional<Appearance> appearanceFromGnomeColorScheme(const QString& text) {
  if (text == QLatin1String("prefer-dark")) return Appearance::dark;
  if (text == QLatin1String("prefer-light")) return Appearance::light;
  return std::nullopt;
}

}  // namespace zelvo::ui
