#pragma once

#include <QColor>

#include <array>

namespace zelvo::ui {

enum class Appearance { light, dark };

// The eleven colours of the design system.
enum class PaletteRole {
  accent,
  canvas,
  surface,
  muted,
  secondaryText,
  hairline,
  ink,
  accentText,
  accentWash,
  chip,
  onAccent,
};

inline constexpr std::array kPaletteRoles = {
    PaletteRole::accent,        PaletteRole::canvas,   PaletteRole::surface,  PaletteRole::muted,
    PaletteRole::secondaryText, PaletteRole::hairline, PaletteRole::ink,      PaletteRole::accentText,
    PaletteRole::accentWash,    PaletteRole::chip,     PaletteRole::onAccent,
};

// The colour of a role in an appearance (sRGB, opaque).
QColor paletteColor(PaletteRole role, Appearance appearance);

}  // namespace zelvo::ui
