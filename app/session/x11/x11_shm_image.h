#pragma once

#include "app/session/x11/x11_connection.h"

#include <xcb/shm.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zelvo {

// A shared-memory segment attached to the X server, into which MIT-SHM
// GetImage writes 32-bit pixels (BGRX on a little-endian, 24-bit-depth
// screen) without a copy through the socket. Detached when destroyed; the
// memory stays mapped while anyone still holds memoryOwner(), so a picture
// lent out of it outlives the segment and its connection. Used on the
// thread of its connection, which must outlive it.
class X11ShmImage {
public:
  // Room for `width` x `height` pixels of 4 bytes. Nothing, with the reason
  // in `failure`, when MIT-SHM is missing or the segment cannot be made.
  static std::unique_ptr<X11ShmImage> create(X11Connection& connection, std::uint32_t width, std::uint32_t height,
                                             std::string* failure = nullptr);
  ~X11ShmImage();
  X11ShmImage(const X11ShmImage&) = delete;
  X11ShmImage& operator=(const X11ShmImage&) = delete;

  std::uint32_t capacityWidth() const { return capacityWidth_; }
  std::uint32_t capacityHeight() const { return capacityHeight_; }

  // Copies a rectangle of `drawable` into the segment, rows width * 4 bytes
  // apart. The rectangle must fit the capacity and lie inside the drawable.
  std::optional<X11Error> grab(xcb_drawable_t drawable, std::int16_t x, std::int16_t y, std::uint16_t width,
                               std::uint16_t height);

  // The last grab's pixels; writable so that overlays can be drawn in place.
  std::uint8_t* data() { return static_cast<std::uint8_t*>(memory_.get()); }
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(memory_.get()); }
  // Keeps the memory mapped for as long as it is held.
  std::shared_ptr<const void> memoryOwner() const { return memory_; }
  std::size_t stride() const { return stride_; }
  std::uint16_t width() const { return width_; }
  std::uint16_t height() const { return height_; }

private:
  X11ShmImage(X11Connection& connection, std::shared_ptr<void> memory, xcb_shm_seg_t segment, std::uint32_t width,
              std::uint32_t height);

  X11Connection& connection_;
  std::shared_ptr<void> memory_;
  xcb_shm_seg_t segment_;
  std::uint32_t capacityWidth_;
  std::uint32_t capacityHeight_;
  std::size_t stride_ = 0;
  std::uint16_t width_ = 0;
  std::uint16_t height_ = 0;
};

}  // namespace zelvo
