/*
 * Holds the colour table for both appearances: pairFor() gives a role's two values and
 * paletteColor() picks one.
 */
#include "app/ui/theme/palette.h"

namespace zelvo::ui {
namespace {

// The table's initialisers are positional, dark first: reordering these fields would swap the two
// appearances.
struct Pair {
  QRgb dark;
  QRgb light;
};

Pair pairFor(PaletteRole role) {
  switch (role) {
    case PaletteRole::accent:
      return {qRgb(227, 38, 26), qRgb(244, 6, 6)};
    case PaletteRole::canvas:
      return {qRgb(29, 29, 32), qRgb(247, 247, 247)};
    case PaletteRole::surface:
      return {qRgb(21, 21, 23), qRgb(255, 255, 255)};
    case PaletteRole::muted:
      return {qRgb(134, 134, 140), qRgb(134, 134, 134)};
    case PaletteRole::secondaryText:
      return {qRgb(180, 180, 186), qRgb(94, 94, 94)};
    case PaletteRole::hairline:
      return {qRgb(46, 46, 51), qRgb(230, 230, 230)};
    case PaletteRole::ink:
      return {qRgb(243, 243, 245), qRgb(21, 21, 23)};
    case PaletteRole::accentText:
      return {qRgb(255, 143, 134), qRgb(196, 42, 30)};
    case PaletteRole::accentWash:
      return {qRgb(42, 19, 18), qRgb(255, 241, 240)};
    case PaletteRole::chip:
      return {qRgb(35, 35, 39), qRgb(243, 243, 243)};
    case PaletteRole::onAccent:
      // Leaves for the shared return below, white in both appearances, which also covers a value
      // outside the enum. With no default label, compilers can warn about a role that has no case.
      break;
  }
  return {qRgb(255, 255, 255), qRgb(255, 255, 255)};
}

}  // namespace

QColor paletteColor(PaletteRole role, Appearance appearance) {
  const Pair pair = pairFor(role);
  // For canvas, dark gives (29, 29, 32) and light gives (247, 247, 247).
  return QColor::fromRgb(appearance == Appearance::dark ? pair.dark : pair.light);
}

}  // namespace zelvo::ui
