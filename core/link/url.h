#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo {

// The parts of a ws:// or wss:// address that a WebSocket connection needs.
// Only what the relay addresses use is understood: scheme, host (a name, an
// IPv4 address or a bracketed IPv6 address), optional port, path and query.
// No user information, no fragment.
struct Url {
  std::string scheme;  // lower case
  std::string host;    // without brackets
  std::uint16_t port = 0;
  bool hasExplicitPort = false;
  std::string target = "/";  // path and query, as sent in the request line

  static std::optional<Url> parse(std::string_view text);

  bool isSecure() const { return scheme == "wss"; }
  // The host as it goes into a Host header or back into an address.
  std::string authority() const;
  std::string toString() const;

  bool operator==(const Url&) const = default;
};

// Percent-encodes everything but the unreserved characters of RFC 3986, so
// the result is one path segment (no "/" survives) or one query value.
std::string percentEncode(std::string_view text);

// base + "/" + path, where base carries no path of its own.
std::string joinUrl(std::string_view base, std::string_view path);

}  // namespace zelvo
