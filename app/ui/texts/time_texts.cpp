#include "app/ui/texts/time_texts.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelvo::ui {
namespace {

constexpr qint64 kUrgentSeconds = 20;

// Whole seconds, fraction dropped; non-finite or huge values clamp so the
// arithmetic below cannot overflow.
qint64 wholeSeconds(double seconds) {
  if (std::isnan(seconds)) return 0;
  constexpr double kLimit = 1e12;
  return static_cast<qint64>(std::trunc(std::clamp(seconds, -kLimit, kLimit)));
}

QString minutesAndSeconds(qint64 seconds) {
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

ExpiryLine countdownLine(const QString& lead, double secondsLeft) {
  const qint64 s = wholeSeconds(secondsLeft);
  if (s <= 0) return {QStringLiteral("Expired"), true};
  return {lead + minutesAndSeconds(s), s <= kUrgentSeconds};
}

}  // namespace

ExpiryLine expiryLine(double secondsLeft) { return countdownLine(QStringLiteral("Expires in "), secondsLeft); }

ExpiryLine approvalValidityLine(double secondsLeft) {
  return countdownLine(QStringLiteral("Answer within "), secondsLeft);
}

QString countdownText(double secondsLeft) {
  const qint64 n = std::max<qint64>(0, wholeSeconds(secondsLeft));
  return QStringLiteral("The iPhone lost its connection. Turning the display off in %1 s unless it reconnects.").arg(n);
}

}  // namespace zelvo::ui
