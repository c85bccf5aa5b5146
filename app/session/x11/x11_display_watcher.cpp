#include "app/session/x11/x11_display_watcher.h"

#include "app/session/x11/x11_connection.h"
#include "core/protocol/diag.h"

#include <boost/asio/posix/stream_descriptor.hpp>

namespace zelvo {

struct X11DisplayWatcher::Socket {
  explicit Socket(boost::asio::io_context& context, int fd) : descriptor(context, fd) {}
  // The descriptor belongs to XCB: it is released, never closed, here.
  ~Socket() { descriptor.release(); }
  boost::asio::posix::stream_descriptor descriptor;
};

std::shared_ptr<X11DisplayWatcher> X11DisplayWatcher::start(const std::string& displayName, Handler onChange,
                                                            std::string* failure,
                                                            std::chrono::milliseconds pollInterval) {
  auto connection = X11Connection::open(displayName, failure);
  if (!connection) {
    return nullptr;
  }
  auto initial = queryMonitors(*connection);
  if (!initial) {
    if (failure) {
      *failure = "the X server has no RandR 1.5";
    }
    return nullptr;
  }
  const std::uint16_t mask =
      XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE;
  if (auto error = connection->check(xcb_randr_select_input_checked(connection->get(), connection->root(), mask))) {
    if (failure) {
      *failure = "RandR event selection failed: " + error->describe();
    }
    return nullptr;
  }
  auto watcher = std::make_shared<X11DisplayWatcher>(Passkey{}, std::move(connection), std::move(onChange),
                                                     std::move(*initial), pollInterval);
  watcher->queue_.post([weak = std::weak_ptr<X11DisplayWatcher>(watcher)] {
    if (auto self = weak.lock()) {
      self->begin();
    }
  });
  return watcher;
}

X11DisplayWatcher::X11DisplayWatcher(Passkey, std::unique_ptr<X11Connection> connection, Handler onChange,
                                     std::vector<X11Monitor> initial, std::chrono::milliseconds pollInterval)
    : connection_(std::move(connection)),
      onChange_(std::move(onChange)),
      last_(std::move(initial)),
      pollInterval_(pollInterval) {}

X11DisplayWatcher::~X11DisplayWatcher() {
  poll_.cancel();
  // The descriptor is bound to the queue's io_context and must go on the
  // queue's thread, before the queue stops.
  if (queue_.isCurrent()) {
    socket_.reset();
  } else {
    queue_.sync([this] { socket_.reset(); });
  }
}

void X11DisplayWatcher::begin() {
  socket_ = std::make_unique<Socket>(queue_.context(), connection_->fileDescriptor());
  // Events may already wait in XCB's queue, read along with the replies.
  review(false);
  waitReadable();
  schedulePoll();
}

void X11DisplayWatcher::waitReadable() {
  if (!socket_ || broken_) {
    return;
  }
  socket_->descriptor.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                                 [weak = weak_from_this()](const boost::system::error_code& error) {
                                   auto self = weak.lock();
                                   if (!self || error) {
                                     return;
                                   }
                                   self->review(false);
                                   self->waitReadable();
                                 });
}

void X11DisplayWatcher::schedulePoll() {
  if (broken_) {
    return;
  }
  poll_ = queue_.postAfter(pollInterval_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->review(true);
      self->schedulePoll();
    }
  });
}

void X11DisplayWatcher::review(bool force) {
  bool look = force;
  while (!broken_) {
    // Any RandR event (or an error of ours) is reason enough to look again;
    // events read along with the monitors' reply are drained on the next
    // turn, so none is left waiting in XCB's queue.
    while (auto event = connection_->pollEvent()) {
      look = true;
    }
    if (connection_->isBroken()) {
      broken_ = true;
      Diag::log("display watch stopped: X connection lost");
      return;
    }
    if (!look) {
      return;
    }
    look = false;
    auto monitors = queryMonitors(*connection_);
    if (monitors && *monitors != last_) {
      last_ = std::move(*monitors);
      if (onChange_) {
        onChange_(last_);
      }
    }
  }
}

}  // namespace zelvo
