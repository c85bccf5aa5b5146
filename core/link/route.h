#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "core/protocol/json_coder.h"

namespace zelvo {

// A way for a client to reach the host, carried in invitations. A value;
// any thread.
struct Route {
  // The host's DNS-SD service, by its instance name.
  struct Bonjour {
    std::string name;
    friend bool operator==(const Bonjour&, const Bonjour&) = default;
  };
  // A host name or address and a TCP port.
  struct Host {
    std::string host;
    std::uint16_t port = 0;
    friend bool operator==(const Host&, const Host&) = default;
  };
  // Through the relays, to the host with this key fingerprint.
  struct Relay {
    std::string hostFingerprint;
    friend bool operator==(const Relay&, const Relay&) = default;
  };

  std::variant<Bonjour, Host, Relay> value;

  static Route bonjour(std::string name) { return Route{Bonjour{std::move(name)}}; }
  static Route host(std::string host, std::uint16_t port) { return Route{Host{std::move(host), port}}; }
  static Route relay(std::string hostFingerprint) { return Route{Relay{std::move(hostFingerprint)}}; }

  // Display text for the client: "Bonjour · <name>", "<host>:<port>" or
  // "Zelvo relay".
  std::string label() const;
  bool isRelay() const { return std::holds_alternative<Relay>(value); }

  friend bool operator==(const Route&, const Route&) = default;
};

// {"bonjour":{"name":N}}, {"host":{"_0":H,"port":P}} or
// {"relay":{"hostFingerprint":F}}: exactly one known case name.
template <>
struct JsonCoder<Route> {
  static Route read(const JsonReader& reader);
  static void write(JsonWriter& writer, const Route& route);
};

}  // namespace zelvo

template <>
struct std::hash<zelvo::Route> {
  std::size_t operator()(const zelvo::Route& route) const noexcept;
};
