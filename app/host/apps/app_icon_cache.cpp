#include "app/host/apps/app_icon_cache.h"

#include <QBuffer>
#include <QByteArray>
#include <QPainter>

namespace zelvo {

Bytes AppIconCache::png(const std::string& key, const std::function<std::optional<QImage>()>& image) {
  if (auto found = cache_.find(key); found != cache_.end()) {
    return found->second;
  }
  auto picture = image();
  if (!picture || picture->isNull()) {
    return {};
  }
  Bytes data = render(*picture);
  cache_.emplace(key, data);
  return data;
}

Bytes AppIconCache::render(const QImage& image) {
  QImage canvas(iconSize, iconSize, QImage::Format_RGBA8888);
  if (canvas.isNull()) {
    return {};
  }
  canvas.fill(Qt::transparent);
  {
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(0, 0, iconSize, iconSize), image);
  }
  QByteArray encoded;
  QBuffer buffer(&encoded);
  buffer.open(QIODevice::WriteOnly);
  if (!canvas.save(&buffer, "PNG")) {
    return {};
  }
  return Bytes(encoded.begin(), encoded.end());
}

}  // namespace zelvo
