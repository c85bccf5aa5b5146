/*
 * Turns a network path into one comparable line of text.
 */
#include "app/host/network/network_path.h"

namespace zelvo {

namespace {

std::string join(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) {
      text += separator;
    }
    text += part;
  }
  return text;
}

}  // namespace

// One interface without a gateway gives "eth0|[]": the brackets stay even when empty.
std::optional<std::string> networkSignature(const NetworkPath& path) {
  if (!path.satisfied) {
    return std::nullopt;
  }
  return join(path.interfaces, ",") + "|[" + join(path.gateways, ", ") + "]";
}

}  // namespace zelvo
