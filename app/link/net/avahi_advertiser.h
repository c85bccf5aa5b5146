#pragma once

#include "core/link/net/service_discovery.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace zelvo {

// Advertises the listener as a DNS-SD service through the Avahi daemon. It
// runs on its own Avahi thread. Without a daemon it logs and carries on, and
// advertises once one appears; when the daemon goes away and comes back it
// advertises again. A name taken by another host is replaced by Avahi's
// alternative ("name #2"). Names longer than a DNS label (63 bytes) are cut
// between characters. When no Avahi client can be made (no system bus, or the
// bus itself went away), it tries again after `retryDelay`, doubling the wait
// up to sixteen times that, until it succeeds or is stopped.
class AvahiAdvertiser final : public ServiceDiscovery::Advertisement {
public:
  static constexpr std::chrono::milliseconds kDefaultRetryDelay{2000};

  static std::shared_ptr<AvahiAdvertiser> create(std::string name, std::string type, std::uint16_t port,
                                                 std::chrono::milliseconds retryDelay = kDefaultRetryDelay);
  ~AvahiAdvertiser() override;

  // Any thread.
  void start() override;
  void stop() override;

  // Whether the daemon confirmed the service (for tests and logs).
  bool isEstablished() const;
  // The name in use (cut to fit, the alternative after a collision).
  std::string currentName() const;

  struct State;

private:
  explicit AvahiAdvertiser(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zelvo
