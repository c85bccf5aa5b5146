#include "app/ui/texts/view_texts.h"

#include "app/ui/texts/display_texts.h"
#include "app/ui/texts/status_texts.h"
#include "app/ui/texts/time_texts.h"
#include "app/ui/theme/font_faces.h"

namespace zelvo::ui {
namespace {

std::optional<QString> optionalText(const QVariant& value) {
  if (value.isNull() || !value.isValid()) return std::nullopt;
  return value.toString();
}

double secondsBetween(const QDateTime& now, const QDateTime& end) {
  if (!now.isValid() || !end.isValid()) return 0;
  return static_cast<double>(now.msecsTo(end)) / 1000.0;
}

QVariantMap lineMap(const ExpiryLine& line) { return {{"text", line.text}, {"urgent", line.urgent}}; }

}  // namespace

QString ViewTexts::statusText(SharingState state, const QVariant& deviceName) const {
  return dashboardStatusText(state, optionalText(deviceName));
}

QString ViewTexts::disconnectTitle(const QVariant& deviceName) const {
  return disconnectButtonTitle(optionalText(deviceName));
}

QString ViewTexts::isolated(const QString& name) const { return isolatedName(name); }

bool ViewTexts::screenRecordingGranted(bool screenPermission, bool needsRelaunch) const {
  return screenPermission && !needsRelaunch;
}

bool ViewTexts::permissionsReady(bool screenPermission, bool needsRelaunch, bool accessibility) const {
  return screenRecordingGranted(screenPermission, needsRelaunch) && accessibility;
}

QString ViewTexts::sizeLine(const QVariantMap& display) const {
  return displaySizeLine(display.value("width").toDouble(), display.value("height").toDouble(),
                         display.value("pixelWidth").toLongLong(), display.value("pixelHeight").toLongLong());
}

QString ViewTexts::displaySymbol(const QVariant& displayID) const { return ui::displaySymbol(displayID.toUInt()); }

QString ViewTexts::deviceSymbol(const QString& deviceName) const { return ui::deviceSymbol(deviceName); }

QString ViewTexts::deviceDetail(const QString& shortCode, const QDateTime& pairedAt) const {
  return deviceDetailLine(shortCode, pairedAt);
}

QVariantMap ViewTexts::expiry(const QDateTime& expiresAt, const QDateTime& now) const {
  return lineMap(expiryLine(secondsBetween(now, expiresAt)));
}

QVariantMap ViewTexts::approvalValidity(const QDateTime& deadline, const QDateTime& now) const {
  return lineMap(approvalValidityLine(secondsBetween(now, deadline)));
}

QString ViewTexts::countdown(const QDateTime& endsAt, const QDateTime& now) const {
  return countdownText(secondsBetween(now, endsAt));
}

QVariantList ViewTexts::statsCells(const QVariantMap& stats, const QVariant& port) const {
  const auto cell = [](const char* label, const QString& value) {
    return QVariantMap{{"label", QString::fromLatin1(label).toUpper()}, {"value", value}};
  };
  return {
      cell("codec", stats.value("codec").toString().toUpper()),
      cell("frames", QString::number(stats.value("sent").toULongLong())),
      cell("dropped", QString::number(stats.value("dropped").toULongLong())),
      cell("inputs", QString::number(stats.value("inputs").toULongLong())),
      cell("port", port.isNull() || !port.isValid() ? QStringLiteral("\u2013") : QString::number(port.toUInt())),
  };
}

QFont ViewTexts::geist(double size, int weight, double tracking) const {
  QFont font = fontForFace(geistFace(fontWeightFromQt(weight)), size);
  if (tracking != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
  return font;
}

QFont ViewTexts::mono(double size, int weight) const {
  return fontForFace(geistMonoFace(fontWeightFromQt(weight)), size);
}

}  // namespace zelvo::ui
