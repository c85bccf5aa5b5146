#include "core/session/media_types.h"

#include <ctime>
#include <utility>

namespace zelvo {

MediaTime monotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

PixelBuffer::PixelBuffer(int width, int height)
    : width_(width),
      height_(height),
      // Rows aligned to 64 bytes suit the SIMD converters downstream.
      stride_((static_cast<std::size_t>(width) * 4 + 63) & ~std::size_t{63}),
      storage_(std::vector<std::uint8_t>(stride_ * static_cast<std::size_t>(height))),
      pixels_(std::get<std::vector<std::uint8_t>>(storage_).data()) {}

PixelBuffer::PixelBuffer(int width, int height, std::size_t stride, const std::uint8_t* pixels,
                         std::shared_ptr<const void> owner)
    : width_(width), height_(height), stride_(stride), storage_(Lent{std::move(owner)}), pixels_(pixels) {}

std::uint8_t* PixelBuffer::data() {
  auto* own = std::get_if<std::vector<std::uint8_t>>(&storage_);
  return own ? own->data() : nullptr;
}

struct PixelBufferPool::Shelf {
  std::mutex lock;
  std::vector<std::unique_ptr<PixelBuffer>> idle;
  std::size_t maxIdle;
};

PixelBufferPool::PixelBufferPool(int width, int height, std::size_t maxIdle)
    : width_(width), height_(height), shelf_(std::make_shared<Shelf>()) {
  shelf_->maxIdle = maxIdle;
}

PixelBufferPool::~PixelBufferPool() = default;

std::shared_ptr<PixelBuffer> PixelBufferPool::acquire() {
  std::unique_ptr<PixelBuffer> buffer;
  {
    std::lock_guard guard(shelf_->lock);
    if (!shelf_->idle.empty()) {
      buffer = std::move(shelf_->idle.back());
      shelf_->idle.pop_back();
    }
  }
  if (!buffer) {
    buffer = std::make_unique<PixelBuffer>(width_, height_);
  }
  // The buffer returns to the shelf when its last reference goes, even after
  // the pool itself is gone (then it is simply freed).
  std::weak_ptr<Shelf> home = shelf_;
  return std::shared_ptr<PixelBuffer>(buffer.release(), [home](PixelBuffer* released) {
    std::unique_ptr<PixelBuffer> owned(released);
    if (auto shelf = home.lock()) {
      std::lock_guard guard(shelf->lock);
      if (shelf->idle.size() < shelf->maxIdle) {
        shelf->idle.push_back(std::move(owned));
      }
    }
  });
}

}  // namespace zelvo
