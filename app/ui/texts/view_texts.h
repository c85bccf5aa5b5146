#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QFont>
#include <QObject>
#include <QString>
#include <QVariant>

#include "app/host/host_state.h"
#include "app/ui/host_state_type.h"

namespace zelvo::ui {

// The views' texts and fonts, made by the formatters so that QML only binds
// (`Texts.statusText(host.state, host.activeDeviceName)`). Stateless.
//
// Main thread only (it lives in the QML engine).
class ViewTexts : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Texts)
  QML_SINGLETON

public:
  explicit ViewTexts(QObject* parent = nullptr) : QObject(parent) {}

  // `deviceName` is null or a text, as HostState publishes it.
  Q_INVOKABLE QString statusText(zelvo::HostState::SharingState state, const QVariant& deviceName) const;
  Q_INVOKABLE QString disconnectTitle(const QVariant& deviceName) const;
  // A peer's name on a line of its own, isolated like every other.
  Q_INVOKABLE QString isolated(const QString& name) const;
  // Whether a published moment is set (an unset one is invalid).
  Q_INVOKABLE bool hasMoment(const QDateTime& moment) const { return moment.isValid(); }
  // Whether a set moment is not later than `now` (an unset one never passes).
  Q_INVOKABLE bool passed(const QDateTime& moment, const QDateTime& now) const {
    return moment.isValid() && moment <= now;
  }
  // Screen Recording counts as granted once no relaunch is needed to apply
  // it; ready is that and Accessibility.
  Q_INVOKABLE bool screenRecordingGranted(bool screenPermission, bool needsRelaunch) const;
  Q_INVOKABLE bool permissionsReady(bool screenPermission, bool needsRelaunch, bool accessibility) const;
  // A display entry of HostState::displays.
  Q_INVOKABLE QString sizeLine(const QVariantMap& display) const;
  Q_INVOKABLE QString displaySymbol(const QVariant& displayID) const;
  Q_INVOKABLE QString deviceSymbol(const QString& deviceName) const;
  Q_INVOKABLE QString deviceDetail(const QString& shortCode, const QDateTime& pairedAt) const;
  // {text, urgent} for a moment and the current time.
  Q_INVOKABLE QVariantMap expiry(const QDateTime& expiresAt, const QDateTime& now) const;
  Q_INVOKABLE QVariantMap approvalValidity(const QDateTime& deadline, const QDateTime& now) const;
  Q_INVOKABLE QString countdown(const QDateTime& endsAt, const QDateTime& now) const;
  // The five statistics cells: [{label, value}], labels upper-cased.
  Q_INVOKABLE QVariantList statsCells(const QVariantMap& stats, const QVariant& port) const;
  // Fonts by the design system's weights (QML's Font.* values).
  // `tracking`: letter spacing in logical pixels.
  Q_INVOKABLE QFont geist(double size, int weight, double tracking = 0) const;
  Q_INVOKABLE QFont mono(double size, int weight) const;
};

}  // namespace zelvo::ui
