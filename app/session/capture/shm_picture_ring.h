#pragma once

#include "app/session/x11/x11_connection.h"
#include "app/session/x11/x11_shm_image.h"
#include "core/session/media_types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelvo {

// The shared-memory segments capture grabs into, lent on as pictures
// without a copy: the encoder reads the very pixels the X server wrote. A
// segment is not grabbed into again until the last reference to its picture
// is gone. When every segment is out (a consumer keeps pictures), a spare
// segment is grabbed into and its picture copied, so capture never stalls
// on a consumer. Confined to the capture thread; pictures may be released
// on any thread, also after the ring and its connection are gone.
class ShmPictureRing {
public:
  // Enough for the picture being captured, the one waiting in the pipeline,
  // the one being encoded and the last one kept for a new keyframe.
  static constexpr std::size_t maxLent = 4;

  explicit ShmPictureRing(X11Connection& connection);
  ~ShmPictureRing();
  ShmPictureRing(const ShmPictureRing&) = delete;
  ShmPictureRing& operator=(const ShmPictureRing&) = delete;

  // A segment with room for width x height pixels that no picture holds,
  // made or enlarged when needed; nothing, with the reason in `failure`,
  // when no segment can be made.
  X11ShmImage* acquire(std::uint32_t width, std::uint32_t height, std::string* failure = nullptr);

  // The last grab into `image` (from acquire(), not acquired again since) as
  // a picture: lent when it is one of the ring's, else copied.
  PixelBufferRef picture(X11ShmImage& image);

private:
  struct LeaseState;
  struct Lease;
  struct Slot {
    std::unique_ptr<X11ShmImage> image;
    std::shared_ptr<LeaseState> lease;
  };

  static bool fits(const X11ShmImage& image, std::uint32_t width, std::uint32_t height);
  std::unique_ptr<X11ShmImage> make(std::uint32_t width, std::uint32_t height, std::string* failure);

  X11Connection& connection_;
  std::vector<Slot> slots_;
  std::unique_ptr<X11ShmImage> spare_;
};

}  // namespace zelvo
