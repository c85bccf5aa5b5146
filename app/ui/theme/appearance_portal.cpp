/*
 * Asks the portal once, asynchronously, and listens for its change signal; both paths end in
 * apply(), which decodes the value, stores it and signals only when it differs. The constructor
 * subscribes before it sends the read, so a change in between is not lost. Without a bus
 * connection neither happens and the object is settled at once.
 */
#include "app/ui/theme/appearance_portal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include "app/ui/theme/appearance.h"

namespace zelvo::ui {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// Read answers a variant holding a variant; peel every layer.
QVariant unwrap(QVariant value) {
  // A reply such as variant(variant(uint32 1)) loses one layer per pass; the bound of four ends
  // the loop on deeper nesting.
  for (int depth = 0; depth < 4; ++depth) {
    if (value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>()) {
      value = value.value<QDBusVariant>().variant();
    } else if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
      const auto argument = value.value<QDBusArgument>();
      // An argument that holds no variant stays as it is, and apply() then finds no number in it.
      if (argument.currentType() != QDBusArgument::VariantType) break;
      QDBusVariant inner;
      argument >> inner;
      value = inner.variant();
    } else {
      break;
    }
  }
  return value;
}

}  // namespace

AppearancePortal::AppearancePortal(QObject* parent) : QObject(parent) {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    // No signal here: nobody can connect during construction, so users must check settled() first.
    settled_ = true;
    return;
  }
  // The slot is matched by its signature's type names, which must be known.
  qRegisterMetaType<QDBusVariant>();
  bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
              SLOT(onSettingChanged(QString, QString, QDBusVariant)));
  auto message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
  message << kGroup << kKey;
  // The watcher is a child of this object, so it goes too if the object dies before the reply.
  // After 2000 ms the call finishes with an error.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, 2000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    const QDBusPendingReply<QVariant> reply = *call;
    // An error leaves the preference as it stands, even one the signal has already set. During
    // apply() settled() is still false.
    if (reply.isValid()) apply(reply.value());
    settled_ = true;
    emit settledChanged();
  });
}

void AppearancePortal::onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
  if (group == kGroup && key == kKey) apply(value.variant());
}

void AppearancePortal::apply(const QVariant& value) {
  const QVariant plain = unwrap(value);
  bool ok = false;
  const quint32 scheme = plain.toUInt(&ok);
  // A value that is not a number clears an earlier preference.
  const auto preference = ok ? appearanceFromColorScheme(scheme) : std::nullopt;
  if (preference == preference_) return;
  preference_ = preference;
  emit preferenceChanged();
}

}  // namespace zelvo::ui
