/*
 * Holds one image and paints it over the whole item, with smoothing turned off on both the item
 * and the painter.
 */
#include "app/ui/components/pixel_image_item.h"

#include <QPainter>

namespace zelvo::ui {

PixelImageItem::PixelImageItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(false);
  setSmooth(false);
  setMipmap(false);
}

void PixelImageItem::setImage(const QImage& image) {
  // QImage shares its pixels until one side writes, so no pixel data is copied.
  image_ = image;
  emit imageChanged();
  update();
}

void PixelImageItem::paint(QPainter* painter) {
  if (image_.isNull()) return;
  painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter->setRenderHint(QPainter::Antialiasing, false);
  painter->drawImage(QRectF(0, 0, width(), height()), image_);
}

}  // namespace zelvo::ui
