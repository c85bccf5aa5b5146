#pragma once

#include "core/link/net/service_discovery.h"

#include <memory>
#include <optional>
#include <string>

namespace zelvo {

// Resolves one DNS-SD service instance to an address and port through the
// Avahi daemon, on its own Avahi thread. The completion is called once, on
// that thread (or at once inside resolve() when no daemon answers), unless
// the resolver is cancelled or released first.
class AvahiResolver final : public ServiceDiscovery::Resolution {
public:
  using Result = ServiceDiscovery::Resolved;
  using Completion = ServiceDiscovery::ResolveCompletion;

  static std::shared_ptr<AvahiResolver> resolve(std::string name, std::string type, std::string domain,
                                                Completion completion);
  ~AvahiResolver() override;

  // Not from the completion itself.
  void cancel() override;

  struct State;

private:
  explicit AvahiResolver(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zelvo
