/*
 * Captures screen rectangles by having the X server write them into memory shared with this
 * process. create goes through the steps that can fail in order: it sizes an anonymous file, maps
 * it, attaches it to the server, and constructs the object only once the server has accepted the
 * segment. Each grab then reuses that one segment from its start, and updates the size and stride
 * only after a reply shows that enough bytes were written.
 */
#include "app/session/x11/x11_shm_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace zelvo {
namespace {

// Closes a descriptor unless it was handed on.
struct OwnedFd {
  int fd = -1;
  ~OwnedFd() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  int release() { return std::exchange(fd, -1); }
};

}  // namespace

std::unique_ptr<X11ShmImage> X11ShmImage::create(X11Connection& connection, std::uint32_t width, std::uint32_t height,
                                                 std::string* failure) {
  auto fail = [&](std::string reason) -> std::unique_ptr<X11ShmImage> {
    if (failure) {
      *failure = std::move(reason);
    }
    return nullptr;
  };
  const auto shm = connection.extension(X11Extension::shm);
  if (!shm) {
    return fail("the X server has no MIT-SHM");
  }
  // Passing a memfd works across IPC namespaces, where System V segments
  // would not be visible to the server.
  if (!shm->atLeast(1, 2)) {
    return fail("the X server's MIT-SHM is older than 1.2");
  }
  // The upper limit also bounds the allocation: 32767 x 32767 x 4 is 4294705156 bytes, which still
  // fits in 32 bits.
  if (width == 0 || height == 0 || width > 32767 || height > 32767) {
    return fail("bad image size " + std::to_string(width) + "x" + std::to_string(height));
  }
  // Widening the first factor makes the whole product a std::size_t; 1920 x 1080 gives 8294400
  // bytes.
  const std::size_t size = std::size_t{width} * height * 4;
  OwnedFd memory{::memfd_create("zelvo-capture", MFD_CLOEXEC)};
  if (memory.fd < 0) {
    return fail(std::string("memfd_create: ") + std::strerror(errno));
  }
  if (::ftruncate(memory.fd, static_cast<off_t>(size)) != 0) {
    return fail(std::string("ftruncate: ") + std::strerror(errno));
  }
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memory.fd, 0);
  if (mapped == MAP_FAILED) {
    return fail(std::string("mmap: ") + std::strerror(errno));
  }
  // The deleter carries the size because munmap needs the length. The mapping does not depend on
  // the descriptor, so it survives the descriptor being closed, and a failed attach unmaps it on
  // return.
  std::shared_ptr<void> pixels(mapped, [size](void* address) { ::munmap(address, size); });
  const xcb_shm_seg_t segment = xcb_generate_id(connection.get());
  // XCB closes the descriptor once it is sent.
  auto cookie = xcb_shm_attach_fd_checked(connection.get(), segment, memory.release(), 0);
  if (auto error = connection.check(cookie)) {
    return fail("MIT-SHM attach failed: " + error->describe());
  }
  return std::unique_ptr<X11ShmImage>(new X11ShmImage(connection, std::move(pixels), segment, width, height));
}

X11ShmImage::X11ShmImage(X11Connection& connection, std::shared_ptr<void> memory, xcb_shm_seg_t segment,
                         std::uint32_t width, std::uint32_t height)
    : connection_(connection),
      memory_(std::move(memory)),
      segment_(segment),
      capacityWidth_(width),
      capacityHeight_(height) {}

// This ends only the server's attachment; memory_ is released afterwards, and the pages are
// unmapped when its last holder lets go.
X11ShmImage::~X11ShmImage() {
  connection_.discard(xcb_shm_detach_checked(connection_.get(), segment_));
  connection_.flush();
}

std::optional<X11Error> X11ShmImage::grab(xcb_drawable_t drawable, std::int16_t x, std::int16_t y, std::uint16_t width,
                                          std::uint16_t height) {
  // Each side is compared on its own, so a 1920 x 1080 segment refuses a 1080 x 1920 rectangle
  // although both need the same number of bytes.
  if (width == 0 || height == 0 || width > capacityWidth_ || height > capacityHeight_) {
    X11Error error;
    error.code = 2;  // BadValue: refused here rather than overrunning the segment
    return error;
  }
  std::optional<X11Error> error;
  auto reply = connection_.reply(
      xcb_shm_get_image_reply,
      xcb_shm_get_image(connection_.get(), drawable, x, y, width, height, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
      &error);
  if (!reply) {
    return error;
  }
  // At 16 bits per pixel a 100 x 100 rectangle comes back as 20000 bytes, short of the 40000 that
  // readers using this stride would walk through.
  if (reply->size < std::size_t{width} * height * 4) {
    X11Error shortImage;
    shortImage.code = 8;  // BadMatch: the screen is not 32 bits per pixel
    return shortImage;
  }
  width_ = width;
  height_ = height;
  stride_ = std::size_t{width} * 4;
  return std::nullopt;
}

}  // namespace zelvo
