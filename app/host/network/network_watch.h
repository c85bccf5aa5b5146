#pragma once

#include "app/host/network/network_path.h"

#include <functional>

namespace zelvo {

// Watches the network for changes of the path to the relays. Once started,
// `onPath` is called on the watch's own serial queue "zelvo.netwatch" with
// the path at start and again after every change the system reports; the
// receiver hops to the main thread itself. Install `onPath` before start().
// Destroying the watch stops it; no call of `onPath` runs after that.
class NetworkWatch {
public:
  NetworkWatch() = default;
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;
  virtual ~NetworkWatch() = default;

  // Begins watching; later calls do nothing.
  virtual void start() = 0;

  std::function<void(const NetworkPath& path)> onPath;
};

}  // namespace zelvo
