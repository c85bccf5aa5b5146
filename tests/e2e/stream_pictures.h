#pragma once

#include <turbojpeg.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zelvo {

// A decoded picture: BGRX, rows width * 4 bytes apart.
struct DecodedPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgrx;
};

// libjpeg-turbo's reading of a received JPEG; nothing when it is not one.
inline std::optional<DecodedPicture> decodeJpeg(const std::vector<std::uint8_t>& jpeg) {
  std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
  if (!handle || jpeg.empty()) {
    return std::nullopt;
  }
  DecodedPicture picture;
  int subsampling = 0;
  int colourspace = 0;
  if (tjDecompressHeader3(handle.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), &picture.width,
                          &picture.height, &subsampling, &colourspace) != 0 ||
      picture.width <= 0 || picture.height <= 0) {
    return std::nullopt;
  }
  picture.bgrx.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
  if (tjDecompress2(handle.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), picture.bgrx.data(),
                    picture.width, picture.width * 4, picture.height, TJPF_BGRX, 0) != 0) {
    return std::nullopt;
  }
  return picture;
}

// Mean channel values over bands of the test pattern where nothing but its
// gradients is drawn: its blue grows from left to right and its green from
// top to bottom (the moving bar, the cursor and the text bands are thin
// enough not to move these means much).
struct PatternMeans {
  double blueLeft = 0;     // left quarter, rows 55 %..85 %
  double blueRight = 0;    // right quarter, same rows
  double greenTop = 0;     // rows 25 %..35 %, whole width
  double greenBottom = 0;  // rows 65 %..75 %, whole width
};

inline PatternMeans patternMeans(const DecodedPicture& picture) {
  const auto mean = [&](int channel, int x0, int x1, int y0, int y1) {
    double sum = 0;
    std::size_t count = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        sum += picture.bgrx[(static_cast<std::size_t>(y) * picture.width + x) * 4 + channel];
        ++count;
      }
    }
    return count ? sum / static_cast<double>(count) : 0.0;
  };
  const int w = picture.width;
  const int h = picture.height;
  PatternMeans means;
  means.blueLeft = mean(0, 0, w / 4, h * 55 / 100, h * 85 / 100);
  means.blueRight = mean(0, w - w / 4, w, h * 55 / 100, h * 85 / 100);
  means.greenTop = mean(1, 0, w, h * 25 / 100, h * 35 / 100);
  means.greenBottom = mean(1, 0, w, h * 65 / 100, h * 75 / 100);
  return means;
}

}  // namespace zelvo
