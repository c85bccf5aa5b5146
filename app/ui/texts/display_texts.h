#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <cstdint>

namespace zelvo::ui {

// A display row's size line: "W×H pt · PW×PH px", the point size with its
// fraction dropped.
QString displaySizeLine(double width, double height, std::int64_t pixelWidth, std::int64_t pixelHeight);

// A display row's symbol: the checkerboard for display id 0, else the
// monitor.
QString displaySymbol(std::uint32_t displayID);

// A paired device's symbol: "ipad" when the name contains "iPad" in any
// letter case, else "iphone".
QString deviceSymbol(const QString& deviceName, const QLocale& locale = QLocale());

// A paired device's second line: "<short code> · paired <date>", the date in
// the locale's short format without the time of day.
QString deviceDetailLine(const QString& shortCode, const QDateTime& pairedAt, const QLocale& locale = QLocale());

}  // namespace zelvo::ui
