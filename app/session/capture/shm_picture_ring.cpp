#include "app/session/capture/shm_picture_ring.h"

#include <cstring>
#include <mutex>
#include <utility>

namespace zelvo {

// Whether a slot's picture is still held. Set on the capture thread, cleared
// by whichever thread lets go of the picture: the lock orders the reader's
// last use of the pixels before the next grab into them.
struct ShmPictureRing::LeaseState {
  std::mutex lock;
  bool lent = false;

  bool isLent() {
    std::lock_guard guard(lock);
    return lent;
  }
  void setLent(bool value) {
    std::lock_guard guard(lock);
    lent = value;
  }
};

// What a lent picture holds: the segment's memory stays mapped and the slot
// counts as taken until the picture is gone.
struct ShmPictureRing::Lease {
  Lease(std::shared_ptr<const void> memory, std::shared_ptr<LeaseState> state)
      : memory(std::move(memory)), state(std::move(state)) {
    this->state->setLent(true);
  }
  ~Lease() { state->setLent(false); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  std::shared_ptr<const void> memory;
  std::shared_ptr<LeaseState> state;
};

ShmPictureRing::ShmPictureRing(X11Connection& connection) : connection_(connection) {}

ShmPictureRing::~ShmPictureRing() = default;

bool ShmPictureRing::fits(const X11ShmImage& image, std::uint32_t width, std::uint32_t height) {
  return image.capacityWidth() >= width && image.capacityHeight() >= height;
}

std::unique_ptr<X11ShmImage> ShmPictureRing::make(std::uint32_t width, std::uint32_t height, std::string* failure) {
  return X11ShmImage::create(connection_, width, height, failure);
}

X11ShmImage* ShmPictureRing::acquire(std::uint32_t width, std::uint32_t height, std::string* failure) {
  for (auto slot = slots_.begin(); slot != slots_.end(); ++slot) {
    if (slot->lease->isLent()) {
      continue;
    }
    if (!fits(*slot->image, width, height)) {
      // Too small since the monitor grew: detached before a larger one is
      // made in its place.
      slot->image.reset();
      slot->image = make(width, height, failure);
      if (!slot->image) {
        slots_.erase(slot);
        return nullptr;
      }
    }
    return slot->image.get();
  }
  if (slots_.size() < maxLent) {
    auto image = make(width, height, failure);
    if (!image) {
      return nullptr;
    }
    slots_.push_back(Slot{std::move(image), std::make_shared<LeaseState>()});
    return slots_.back().image.get();
  }
  if (!spare_ || !fits(*spare_, width, height)) {
    spare_.reset();
    spare_ = make(width, height, failure);
  }
  return spare_.get();
}

PixelBufferRef ShmPictureRing::picture(X11ShmImage& image) {
  const int width = image.width();
  const int height = image.height();
  for (Slot& slot : slots_) {
    if (slot.image.get() == &image) {
      auto lease = std::make_shared<const Lease>(image.memoryOwner(), slot.lease);
      return std::make_shared<const PixelBuffer>(width, height, image.stride(), image.data(), std::move(lease));
    }
  }
  auto copy = std::make_shared<PixelBuffer>(width, height);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    std::memcpy(copy->row(y), image.data() + image.stride() * static_cast<std::size_t>(y), rowBytes);
  }
  return copy;
}

}  // namespace zelvo
