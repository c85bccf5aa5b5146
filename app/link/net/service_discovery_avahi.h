#pragma once

#include "core/link/net/service_discovery.h"

namespace zelvo {

// DNS-SD through the Avahi daemon: each advertisement and resolution has an
// Avahi client and thread of its own (see AvahiAdvertiser, AvahiResolver), so
// calls may come from any thread and completions arrive on Avahi's thread.
// Holds no state.
class ServiceDiscoveryAvahi final : public ServiceDiscovery {
public:
  std::shared_ptr<Advertisement> advertise(std::string name, std::string type, std::uint16_t port) override;
  std::shared_ptr<Resolution> resolve(std::string name, std::string type, std::string domain,
                                      ResolveCompletion completion) override;
};

}  // namespace zelvo
