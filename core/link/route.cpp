/*
 * Gives a route its display label, its JSON form and its hash. The JSON is an object with a single
 * member, whose key names the kind of route and whose value holds that kind's fields; read() and
 * write() must agree on these keys.
 */
#include "core/link/route.h"

#include <array>
#include <string_view>

namespace zelvo {
namespace {

// The order matters: read() switches on the index of the name found here.
constexpr std::array<std::string_view, 3> kCaseNames{"bonjour", "host", "relay"};

}  // namespace

std::string Route::label() const {
  if (const auto* bonjour = std::get_if<Bonjour>(&value)) {
    return "Bonjour \u00B7 " + bonjour->name;
  }
  if (const auto* host = std::get_if<Host>(&value)) {
    return host->host + ":" + std::to_string(host->port);
  }
  // Every relay route gets this same text, so labels do not tell two relays apart.
  return "Zelvo relay";
}

Route JsonCoder<Route>::read(const JsonReader& reader) {
  const JsonCase found = reader.readObject().singleCase(kCaseNames);
  return withJsonKey(kCaseNames[found.index], [&]() -> Route {
    const JsonObjectReader& payload = found.payload;
    switch (found.index) {
      case 0:
        return Route::bonjour(payload.required<std::string>("name"));
      case 1:
        return Route::host(payload.required<std::string>("_0"), payload.required<std::uint16_t>("port"));
      // Index 2, the relay, is the only one left.
      default:
        return Route::relay(payload.required<std::string>("hostFingerprint"));
    }
  });
}

void JsonCoder<Route>::write(JsonWriter& writer, const Route& route) {
  writer.object([&] {
    std::visit(
        [&](const auto& payload) {
          using T = std::decay_t<decltype(payload)>;
          // Chosen at compile time, since each branch uses fields that the other payload types
          // lack.
          if constexpr (std::is_same_v<T, Route::Bonjour>) {
            writer.objectField("bonjour", [&] { writer.field("name", payload.name); });
          } else if constexpr (std::is_same_v<T, Route::Host>) {
            writer.objectField("host", [&] {
              writer.field("_0", payload.host);
              writer.field("port", payload.port);
            });
          } else {
            writer.objectField("relay", [&] { writer.field("hostFingerprint", payload.hostFingerprint); });
          }
        },
        route.value);
  });
}

}  // namespace zelvo

std::size_t std::hash<zelvo::Route>::operator()(const zelvo::Route& route) const noexcept {
  const std::size_t kind = route.value.index();
  const std::size_t payload = std::visit(
      [](const auto& value) -> std::size_t {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, zelvo::Route::Bonjour>) {
          return std::hash<std::string>{}(value.name);
        } else if constexpr (std::is_same_v<T, zelvo::Route::Host>) {
          // The port is mixed in so that routes to one host on different ports hash apart: a host
          // hash of 100 gives 3180 for port 80 and 3181 for port 81.
          return std::hash<std::string>{}(value.host) * 31 + value.port;
        } else {
          return std::hash<std::string>{}(value.hostFingerprint);
        }
      },
      route.value);
  // Keeps kinds with equal payload hashes apart: a payload hash of 10 gives 30, 31 or 32 for kinds
  // 0, 1 and 2. Overflow merely wraps, as the type is unsigned.
  return payload * 3 + kind;
}
