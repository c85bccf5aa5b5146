#pragma once

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QQuickPaintedItem>

namespace zelvo::ui {

// A picture stretched to the item's size without smoothing (each source
// pixel becomes a block of one colour): the pairing QR code stays sharp
// black and white for a camera. Main (GUI) thread only.
class PixelImageItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(KPixelImage)

  Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
  Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)

public:
  explicit PixelImageItem(QQuickItem* parent = nullptr);

  QImage image() const { return image_; }
  void setImage(const QImage& image);
  bool hasImage() const { return !image_.isNull(); }

  void paint(QPainter* painter) override;

signals:
  void imageChanged();

private:
  QImage image_;
};

}  // namespace zelvo::ui
