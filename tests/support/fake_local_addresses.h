#pragma once

#include "app/host/network/local_addresses.h"

#include <cstddef>
#include <utility>

namespace zelvo {

// The interface list the test sets. Main thread.
class FakeLocalAddresses final : public LocalAddresses {
public:
  std::vector<InterfaceAddress> ipv4() override {
    ++calls_;
    return addresses_;
  }

  void setAddresses(std::vector<InterfaceAddress> addresses) { addresses_ = std::move(addresses); }
  std::size_t calls() const { return calls_; }

private:
  std::vector<InterfaceAddress> addresses_;
  std::size_t calls_ = 0;
};

}  // namespace zelvo
