#pragma once

#include "core/protocol/bytes.h"

#include <QImage>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

namespace zelvo {

// Application icons as 64 x 64 RGBA PNG, rendered once per key and kept for
// the life of the cache (the controller's, so the process's): a list rebuilt
// on every focus change reuses the PNG data. Main thread only.
class AppIconCache {
public:
  static constexpr int iconSize = 64;

  // The cached PNG for `key`; otherwise `image` is asked for the picture,
  // which is drawn into 64 x 64 and encoded. No picture: empty, and nothing
  // is cached (a later call may find one). A picture that cannot be encoded
  // caches empty data.
  Bytes png(const std::string& key, const std::function<std::optional<QImage>()>& image);

  std::size_t size() const { return cache_.size(); }

  // The picture drawn into 64 x 64 RGBA and encoded as PNG; empty on failure.
  static Bytes render(const QImage& image);

private:
  std::unordered_map<std::string, Bytes> cache_;
};

}  // namespace zelvo
