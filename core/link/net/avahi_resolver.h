#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zelvo {

// Resolves one DNS-SD service instance to an address and port through the
// Avahi daemon, on its own Avahi thread. The completion is called once, on
// that thread (or at once inside resolve() when no daemon answers), unless
// the resolver is cancelled or released first.
class AvahiResolver {
public:
  struct Result {
    std::string address;  // numeric; link-local IPv6 carries its "%interface"
    std::uint16_t port = 0;
  };
  using Completion = std::function<void(std::optional<Result> result, std::string error)>;

  static std::shared_ptr<AvahiResolver> resolve(std::string name, std::string type,
                                                std::string domain, Completion completion);
  ~AvahiResolver();
  AvahiResolver(const AvahiResolver&) = delete;
  AvahiResolver& operator=(const AvahiResolver&) = delete;

  // Not from the completion itself.
  void cancel();

  struct State;

private:
  explicit AvahiResolver(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zelvo
