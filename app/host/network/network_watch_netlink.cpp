#include "app/host/network/network_watch_netlink.h"

#include "app/host/network/netlink_socket.h"
#include "app/host/network/route_snapshot.h"
#include "core/protocol/diag.h"

#include <linux/rtnetlink.h>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace zelvo {

struct NetworkWatchNetlink::Watch {
  Watch(boost::asio::io_context& context, NetlinkSocket netlink)
      : socket(std::move(netlink)), descriptor(context, socket.fd()) {}
  // The descriptor belongs to `socket`: released here, closed there.
  ~Watch() { descriptor.release(); }
  NetlinkSocket socket;
  boost::asio::posix::stream_descriptor descriptor;
};

NetworkWatchNetlink::NetworkWatchNetlink() = default;

NetworkWatchNetlink::~NetworkWatchNetlink() {
  // The descriptor is bound to the queue's io_context and must go on the
  // queue's thread, before the queue stops.
  if (queue_.isCurrent()) {
    watch_.reset();
  } else {
    queue_.sync([this] { watch_.reset(); });
  }
}

void NetworkWatchNetlink::start() {
  if (started_) {
    return;
  }
  started_ = true;
  queue_.post([this] { begin(); });
}

void NetworkWatchNetlink::begin() {
  const std::uint32_t groups =
      RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  auto socket = NetlinkSocket::open(groups, true);
  if (!socket) {
    Diag::log("network watch unavailable: no route socket");
    return;
  }
  watch_ = std::make_unique<Watch>(queue_.context(), std::move(*socket));
  report();
  waitReadable();
}

void NetworkWatchNetlink::waitReadable() {
  // `this` outlives every wait: the destructor drops the descriptor on the
  // queue, which cancels the wait before the object goes.
  watch_->descriptor.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                                [this](const boost::system::error_code& error) {
                                  if (error || !watch_) {
                                    return;
                                  }
                                  if (watch_->socket.drain()) {
                                    report();
                                  }
                                  waitReadable();
                                });
}

void NetworkWatchNetlink::report() {
  auto snapshot = readRouteSnapshot();
  if (!snapshot) {
    return;
  }
  if (auto handler = onPath) {
    handler(pathOf(*snapshot));
  }
}

}  // namespace zelvo
