/*
 * Hands each request to a new AvahiAdvertiser or AvahiResolver and keeps no reference, so the
 * returned pointer alone decides how long the work lives.
 */
#include "app/link/net/service_discovery_avahi.h"

#include "app/link/net/avahi_advertiser.h"
#include "app/link/net/avahi_resolver.h"

namespace zelvo {

std::shared_ptr<ServiceDiscovery::Advertisement> ServiceDiscoveryAvahi::advertise(std::string name, std::string type,
                                                                                  std::uint16_t port) {
  return AvahiAdvertiser::create(std::move(name), std::move(type), port);
}

std::shared_ptr<ServiceDiscovery::Resolution> ServiceDiscoveryAvahi::resolve(std::string name, std::string type,
                                                                             std::string domain,
                                                                             ResolveCompletion completion) {
  // The completion may run before this returns if setup fails, so it can't count on the caller
  // already holding the result.
  return AvahiResolver::resolve(std::move(name), std::move(type), std::move(domain), std::move(completion));
}

}  // namespace zelvo
