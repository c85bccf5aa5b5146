/*
 * Paints a named SVG as a shape of one colour. A setter ignores an equal value and otherwise
 * schedules a repaint; paint then loads the SVG afresh, draws it into a transparent image at
 * device resolution, recolours it there and copies the result to the item.
 */
#include "app/ui/components/symbol_item.h"

#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>

namespace zelvo::ui {

SymbolItem::SymbolItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setImplicitSize(18, 18);
  setAntialiasing(true);
}

QString SymbolItem::resourcePath(const QString& name) {
  return QStringLiteral(":/qt/qml/org/zelvo/Dudazurer/icons/symbols/") + name + QStringLiteral(".svg");
}

void SymbolItem::setName(const QString& name) {
  if (name == name_) return;
  name_ = name;
  emit nameChanged();
  update();
}

void SymbolItem::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  emit colorChanged();
  update();
}

void SymbolItem::paint(QPainter* painter) {
  if (name_.isEmpty() || width() <= 0 || height() <= 0) return;
  QSvgRenderer renderer(resourcePath(name_));
  if (!renderer.isValid()) return;
  const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
  // An 18 x 18 item at ratio 2 gets 36 x 36 pixels, while the canvas below still draws in item
  // units.
  QImage image((QSizeF(width(), height()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  {
    QPainter canvas(&image);
    canvas.setRenderHint(QPainter::Antialiasing);
    // Keep the symbol's proportions, centred in the item.
    const QSizeF size = QSizeF(renderer.defaultSize()).scaled(QSizeF(width(), height()), Qt::KeepAspectRatio);
    renderer.render(&canvas, QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size));
    // SourceIn keeps the alpha already drawn and replaces the colour; the separate image confines
    // this to the symbol, sparing what lies behind the item.
    canvas.setCompositionMode(QPainter::CompositionMode_SourceIn);
    canvas.fillRect(QRectF(0, 0, width(), height()), color_);
  }
  painter->drawImage(QRectF(0, 0, width(), height()), image);
}

}  // namespace zelvo::ui
