#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QQuickPaintedItem>
#include <QString>

namespace zelvo::ui {

// One of the application's own symbols (an SVG among its resources, drawn
// in one colour): `KSymbol { name: "display"; color: KColor.ink }`.
// Main (GUI) thread only.
class SymbolItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(KSymbol)

  Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
  explicit SymbolItem(QQuickItem* parent = nullptr);

  QString name() const { return name_; }
  void setName(const QString& name);
  QColor color() const { return color_; }
  void setColor(const QColor& color);

  void paint(QPainter* painter) override;

  // The resource path of a symbol.
  static QString resourcePath(const QString& name);

signals:
  void nameChanged();
  void colorChanged();

private:
  QString name_;
  QColor color_ = Qt::black;
};

}  // namespace zelvo::ui
