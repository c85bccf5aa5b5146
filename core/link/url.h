#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo {

// The parts of a ws:// or wss:// address that a WebSocket connection needs.
// Only what the relay addresses use is understood: scheme, host (a name, an
// IPv4 address or a bracketed IPv6 address), optional port, path and query.
// No user information; a fragment is dropped (it never goes on the wire).
// Parsed and built with Boost.URL, so only RFC 3986 text is accepted.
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

struct UrlQueryItem {
  std::string_view name;
  std::string_view value;
};

// `base` (an address without a path of its own; a trailing "/" is dropped)
// with each of `segments` appended as one path segment and `query` as its
// query items, every one percent-encoded as percentEncode() does. Nothing
// when `base` is not an accepted address.
std::optional<Url> joinUrl(std::string_view base, std::initializer_list<std::string_view> segments,
                           std::initializer_list<UrlQueryItem> query = {});

}  // namespace zelvo
