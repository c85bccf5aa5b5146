#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace zelvo::ui {

// What the views ask of the desktop itself rather than of the host.
// Main thread only.
class DesktopActions : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Desktop)
  QML_SINGLETON

public:
  explicit DesktopActions(QObject* parent = nullptr) : QObject(parent) {}

  // Replaces the clipboard's content with `text`, as plain text.
  Q_INVOKABLE void copyText(const QString& text) const;
};

}  // namespace zelvo::ui
