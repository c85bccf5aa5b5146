#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

namespace zelvo {

// Presentation times: nanoseconds of the monotonic clock (CLOCK_MONOTONIC).
using MediaTime = std::chrono::nanoseconds;

MediaTime monotonicNow();

struct PixelSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// A BGRX image (4 bytes per pixel, the fourth unused), rows `stride` bytes
// apart. Once handed on it is only read; it is shared, never copied. Its
// pixels are its own, or lent by whoever captured them (a shared-memory
// segment), which then stays theirs until this buffer is gone.
class PixelBuffer {
public:
  PixelBuffer(int width, int height);
  // Lends `pixels`, kept valid by `owner` for as long as this buffer lives.
  PixelBuffer(int width, int height, std::size_t stride, const std::uint8_t* pixels, std::shared_ptr<const void> owner);
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  std::size_t stride() const { return stride_; }
  // Writable only when the pixels are the buffer's own (nothing otherwise).
  std::uint8_t* data();
  const std::uint8_t* data() const { return pixels_; }
  std::uint8_t* row(int y) { return data() + stride_ * static_cast<std::size_t>(y); }
  const std::uint8_t* row(int y) const { return pixels_ + stride_ * static_cast<std::size_t>(y); }

private:
  struct Lent {
    std::shared_ptr<const void> owner;
  };
  int width_;
  int height_;
  std::size_t stride_;
  std::variant<std::vector<std::uint8_t>, Lent> storage_;
  const std::uint8_t* pixels_;
};

using PixelBufferRef = std::shared_ptr<const PixelBuffer>;

// Hands out buffers of one size for writing. A buffer goes back to the pool
// only when its last reference is gone, so the pool never writes into a
// picture that the pipeline or an encoder still holds.
class PixelBufferPool {
public:
  PixelBufferPool(int width, int height, std::size_t maxIdle = 4);
  ~PixelBufferPool();
  PixelBufferPool(const PixelBufferPool&) = delete;
  PixelBufferPool& operator=(const PixelBufferPool&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }

  // A buffer no one else references; its previous contents are unspecified.
  std::shared_ptr<PixelBuffer> acquire();

private:
  struct Shelf;
  int width_;
  int height_;
  std::shared_ptr<Shelf> shelf_;
};

// System audio: 32-bit float samples, one vector per channel (planar).
struct PcmBuffer {
  double sampleRate = 48000.0;
  std::vector<std::vector<float>> channels;

  std::size_t frameCount() const { return channels.empty() ? 0 : channels.front().size(); }
};

}  // namespace zelvo
