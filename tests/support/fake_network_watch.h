#pragma once

#include "app/host/network/network_watch.h"

#include <atomic>

namespace zelvo {

// A network watch whose paths the test reports by hand (on the test's
// thread, standing in for "zelvo.netwatch").
class FakeNetworkWatch final : public NetworkWatch {
public:
  void start() override { ++starts; }
  void report(const NetworkPath& path) {
    if (auto handler = onPath) handler(path);
  }

  std::atomic<int> starts{0};
};

}  // namespace zelvo
