#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace zelvo::ui {

// The weights a view asks for, named as the design system names them.
enum class FontWeight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

// The seven faces shipped with the application, in registration order.
QStringList shippedFaces();

// The text face for a weight: black and heavy → "Geist-Black", bold →
// "Geist-Bold", semibold → "Geist-SemiBold", medium → "Geist-Medium",
// every other weight → "Geist-Regular".
QString geistFace(FontWeight weight);

// The face for codes and numbers: "GeistMono-Medium" for medium, semibold
// and bold, "GeistMono-Regular" for any other weight.
QString geistMonoFace(FontWeight weight);

// A font that selects `face` (one of the shipped faces) at `pixelSize`
// logical pixels: the face's family with its weight, since fontconfig and Qt
// pick faces by family and weight rather than by PostScript name.
QFont fontForFace(const QString& face, double pixelSize);

// A weight as QML gives it (Font.Normal, Font.DemiBold, ...).
FontWeight fontWeightFromQt(int qtWeight);

}  // namespace zelvo::ui
