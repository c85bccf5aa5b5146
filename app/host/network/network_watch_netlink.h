#pragma once

#include "app/host/network/network_watch.h"
#include "core/protocol/serial_queue.h"

#include <memory>

namespace zelvo {

// The network watch over a NETLINK_ROUTE socket joined to the link, IPv4
// and IPv6 address and route groups. Every batch of notifications (or an
// overrun) re-reads the links and default routes and reports the path. All
// of its work runs on its queue "zelvo.netwatch", in the network namespace
// of the thread that made it.
class NetworkWatchNetlink final : public NetworkWatch {
public:
  NetworkWatchNetlink();
  ~NetworkWatchNetlink() override;

  void start() override;

private:
  struct Watch;
  // On queue_.
  void begin();
  void waitReadable();
  void report();

  std::unique_ptr<Watch> watch_;
  bool started_ = false;
  // Last, so that its thread stops before the state above goes.
  SerialQueue queue_{"zelvo.netwatch"};
};

}  // namespace zelvo
