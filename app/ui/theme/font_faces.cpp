/*
 * Maps weights to face names, and a face name back to a QFont by splitting it at the hyphen:
 * "GeistMono-Medium" gives the family "Geist Mono" and the weight Medium. The names returned by
 * the two switches must stay among those in shippedFaces(), and their style suffixes must match
 * the strings fontForFace() compares.
 */
#include "app/ui/theme/font_faces.h"

namespace zelvo::ui {

QStringList shippedFaces() {
  return {"Geist-Regular", "Geist-Medium",      "Geist-SemiBold",  "Geist-Bold",
          "Geist-Black",   "GeistMono-Regular", "GeistMono-Medium"};
}

QString geistFace(FontWeight weight) {
  switch (weight) {
    case FontWeight::black:
    case FontWeight::heavy:
      return "Geist-Black";
    case FontWeight::bold:
      return "Geist-Bold";
    case FontWeight::semibold:
      return "Geist-SemiBold";
    case FontWeight::medium:
      return "Geist-Medium";
    default:
      return "Geist-Regular";
  }
}

QString geistMonoFace(FontWeight weight) {
  switch (weight) {
    case FontWeight::medium:
    case FontWeight::semibold:
    case FontWeight::bold:
      return "GeistMono-Medium";
    default:
      return "GeistMono-Regular";
  }
}

QFont fontForFace(const QString& face, double pixelSize) {
  const bool mono = face.startsWith("GeistMono-");
  // Everything after the first hyphen; a name without one gives an empty style and so the Normal
  // weight.
  const QString style = face.section('-', 1);
  QFont font(mono ? "Geist Mono" : "Geist");
  // Qt takes whole pixels here, so 12.5 becomes 13.
  font.setPixelSize(qRound(pixelSize));
  if (style == "Black") {
    font.setWeight(QFont::Black);
  } else if (style == "Bold") {
    font.setWeight(QFont::Bold);
  } else if (style == "SemiBold") {
    font.setWeight(QFont::DemiBold);
  } else if (style == "Medium") {
    font.setWeight(QFont::Medium);
  } else {
    font.setWeight(QFont::Normal);
  }
  // Steers Qt towards a fixed-pitch fallback when the family is not available.
  if (mono) font.setStyleHint(QFont::Monospace);
  return font;
}

FontWeight fontWeightFromQt(int qtWeight) {
  // Nearest named weight; Qt's scale runs 100 (thin) to 900 (black).
  if (qtWeight >= QFont::Black) return FontWeight::black;
  // Each test is a lower bound, tried from the heaviest down, so the order matters: 690 fails Bold
  // (700) and returns semibold at DemiBold (600).
  if (qtWeight >= QFont::ExtraBold) return FontWeight::heavy;
  if (qtWeight >= QFont::Bold) return FontWeight::bold;
  if (qtWeight >= QFont::DemiBold) return FontWeight::semibold;
  if (qtWeight >= QFont::Medium) return FontWeight::medium;
  if (qtWeight >= QFont::Normal) return FontWeight::regular;
  if (qtWeight >= QFont::Light) return FontWeight::light;
  if (qtWeight >= QFont::ExtraLight) return FontWeight::ultraLight;
  return FontWeight::thin;
}

}  // namespace zelvo::ui
