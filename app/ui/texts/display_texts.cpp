#include "app/ui/texts/display_texts.h"

#include <cmath>

namespace zelvo::ui {
namespace {

// Whole points, fraction dropped; a non-finite size shows as 0.
qint64 wholePoints(double value) { return std::isfinite(value) ? static_cast<qint64>(std::trunc(value)) : 0; }

}  // namespace

QString displaySizeLine(double width, double height, std::int64_t pixelWidth, std::int64_t pixelHeight) {
  return QStringLiteral("%1\u00D7%2 pt \u00B7 %3\u00D7%4 px")
      .arg(wholePoints(width))
      .arg(wholePoints(height))
      .arg(static_cast<qint64>(pixelWidth))
      .arg(static_cast<qint64>(pixelHeight));
}

QString displaySymbol(std::uint32_t displayID) {
  return displayID == 0 ? QStringLiteral("checkerboard.rectangle") : QStringLiteral("display");
}

QString deviceSymbol(const QString& deviceName, const QLocale& locale) {
  // Case folding by the locale's rules (a Turkish dotted I folds differently).
  const QString folded = locale.toLower(deviceName);
  return folded.contains(locale.toLower(QStringLiteral("iPad"))) ? QStringLiteral("ipad") : QStringLiteral("iphone");
}

QString deviceDetailLine(const QString& shortCode, const QDateTime& pairedAt, const QLocale& locale) {
  return shortCode + QStringLiteral(" \u00B7 paired ") +
         locale.toString(pairedAt.toLocalTime().date(), QLocale::ShortFormat);
}

}  // namespace zelvo::ui
