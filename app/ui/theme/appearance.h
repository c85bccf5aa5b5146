#pragma once

#include <QColor>
#include <QString>

#include <optional>

#include "app/ui/theme/palette.h"

namespace zelvo::ui {

// Which appearance the palette follows: the desktop's appearance setting
// when it names one, else the desktop portal's colour-scheme preference,
// else the lightness of the desktop palette's window colour.
Appearance resolveAppearance(std::optional<Appearance> setting, std::optional<Appearance> desktopPreference,
                             const QColor& desktopWindowColor);

// The desktop portal's "color-scheme" value: 1 prefers dark, 2 prefers
// light, anything else states no preference.
std::optional<Appearance> appearanceFromColorScheme(quint32 value);

// GNOME's `color-scheme` value: "prefer-dark" or "prefer-light"; "default"
// and anything else name no appearance.
std::optional<Appearance> appearanceFromGnomeColorScheme(const QString& text);

}  // namespace zelvo::ui
