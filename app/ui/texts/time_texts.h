#pragma once

#include <QString>

namespace zelvo::ui {

// A line that counts down to a moment, with whether it is in its last
// twenty seconds (drawn in the accent text colour then).
struct ExpiryLine {
  QString text;
  bool urgent = false;

  bool operator==(const ExpiryLine&) const = default;
};

// The pairing card's expiry line for `secondsLeft` (fraction dropped):
// "Expires in M:SS", or "Expired" at 0 or less; urgent at 20 s or less.
ExpiryLine expiryLine(double secondsLeft);

// The approval sheet's validity line: "Answer within M:SS", or "Expired"
// once the request's deadline has passed (then Allow can no longer work).
ExpiryLine approvalValidityLine(double secondsLeft);

// The disconnect countdown: "The iPhone lost its connection. Turning the
// display off in n s unless it reconnects.", n the whole seconds left, 0
// below one second.
QString countdownText(double secondsLeft);

}  // namespace zelvo::ui
