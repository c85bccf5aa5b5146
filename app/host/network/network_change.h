#pragma once

#include <optional>
#include <string>

namespace zelvo {

// Decides whether the network really changed: the first signature is only
// recorded; a later one that differs from the recorded one asks for the
// relays to reconnect; an equal one does nothing. The new signature is
// recorded either way. A plain value, kept by the controller on the main
// thread.
class NetworkChange {
public:
  // True when the relays are to reconnect.
  bool observe(const std::string& signature);

  const std::optional<std::string>& last() const { return last_; }

private:
  std::optional<std::string> last_;
};

}  // namespace zelvo
