#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zelvo {

// DNS-SD as the link uses it: the host server advertises its listener, a
// client connection resolves a service instance to an address. The platform
// provides it (the link itself names no DNS-SD library); without one nothing
// is advertised and services cannot be reached. Implementations say which
// threads their calls and completions run on.
class ServiceDiscovery {
public:
  struct Resolved {
    std::string address;  // numeric; link-local IPv6 carries its "%interface"
    std::uint16_t port = 0;
  };
  // Called once, unless the resolution is cancelled or released first.
  using ResolveCompletion = std::function<void(std::optional<Resolved> result, std::string error)>;

  // One service advertised from start() until stop() or release.
  class Advertisement {
  public:
    Advertisement() = default;
    Advertisement(const Advertisement&) = delete;
    Advertisement& operator=(const Advertisement&) = delete;
    virtual ~Advertisement() = default;

    virtual void start() = 0;
    virtual void stop() = 0;
  };

  // One pending resolution; cancel() (not from its completion) or release
  // means the completion is not called.
  class Resolution {
  public:
    Resolution() = default;
    Resolution(const Resolution&) = delete;
    Resolution& operator=(const Resolution&) = delete;
    virtual ~Resolution() = default;

    virtual void cancel() = 0;
  };

  ServiceDiscovery() = default;
  ServiceDiscovery(const ServiceDiscovery&) = delete;
  ServiceDiscovery& operator=(const ServiceDiscovery&) = delete;
  virtual ~ServiceDiscovery() = default;

  // Not started yet.
  virtual std::shared_ptr<Advertisement> advertise(std::string name, std::string type, std::uint16_t port) = 0;
  virtual std::shared_ptr<Resolution> resolve(std::string name, std::string type, std::string domain,
                                              ResolveCompletion completion) = 0;
};

}  // namespace zelvo
