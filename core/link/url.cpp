/*
 * Takes WebSocket addresses apart, puts them back together and extends them with path segments and
 * query items. Url::parse and joinUrl both end in fromUri, which holds the rules for what is
 * accepted and copies the parts out, so a Url does not depend on the text it came from. joinUrl
 * applies those rules twice: to the base before editing it and to the finished address.
 */
#include "core/link/url.h"

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/url.hpp>

#include <charconv>

namespace zelvo {

namespace urls = boost::urls;

namespace {

// Compares exactly, so it relies on the lower-case scheme that fromUri writes.
std::uint16_t defaultPort(const std::string& scheme) { return scheme == "wss" ? 443 : 80; }

std::optional<Url> fromUri(urls::url_view uri) {
  Url url;
  switch (uri.scheme_id()) {  // case-insensitive
    case urls::scheme::ws:
      url.scheme = "ws";
      break;
    case urls::scheme::wss:
      url.scheme = "wss";
      break;
    default:
      return std::nullopt;
  }
  if (!uri.has_authority() || uri.has_userinfo()) {
    return std::nullopt;
  }
  switch (uri.host_type()) {
    case urls::host_type::name:
    case urls::host_type::ipv4:
    case urls::host_type::ipv6:
      break;
    default:
      return std::nullopt;
  }
  // Kept as written; a percent-encoded name could decode to anything.
  const std::string_view host = uri.encoded_host_address();
  if (host.empty() || host.find('%') != std::string_view::npos) {
    return std::nullopt;
  }
  url.host = std::string(host);
  if (uri.has_port()) {
    const std::string_view text = uri.port();
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "h:" counts as having a port, with empty text, and is refused. "0080" gives 80, while
    // "65536" fits the unsigned value but fails the range test, so the cast below loses nothing.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535) {
      return std::nullopt;
    }
    url.port = static_cast<std::uint16_t>(value);
    url.hasExplicitPort = true;
  } else {
    url.port = defaultPort(url.scheme);
  }
  // After an authority the path is empty or starts with "/"; Boost.URL 1.81
  // lets "ws://h:12x" through as port 12 and path "x".
  const std::string_view path = uri.encoded_path();
  if (!path.empty() && path.front() != '/') {
    return std::nullopt;
  }
  url.target = path.empty() ? "/" : std::string(path);
  if (uri.has_query()) {
    url.target += "?";
    url.target += uri.encoded_query();
  }
  return url;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  auto uri = urls::parse_uri(text);
  if (!uri) {
    return std::nullopt;
  }
  return fromUri(*uri);
}

std::string Url::authority() const {
  // Of the accepted hosts only an IPv6 address contains a colon.
  std::string result = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (hasExplicitPort && port != defaultPort(scheme)) {
    result += ":" + std::to_string(port);
  }
  return result;
}

std::string Url::toString() const { return scheme + "://" + authority() + target; }

std::string percentEncode(std::string_view text) { return urls::encode(text, urls::unreserved_chars); }

std::optional<Url> joinUrl(std::string_view base, std::initializer_list<std::string_view> segments,
                           std::initializer_list<UrlQueryItem> query) {
  auto parsed = urls::parse_uri(base);
  if (!parsed || !fromUri(*parsed)) {
    return std::nullopt;
  }
  urls::url joined(*parsed);
  joined.remove_fragment();
  auto path = joined.encoded_segments();
  // A trailing "/" appears as an empty last segment. If it stayed, "/a/" with "b" appended would
  // become "/a//b".
  if (!path.empty() && path.back().empty()) {
    path.pop_back();
  }
  for (auto segment : segments) {
    // The encoded view takes text that is already escaped, so "a/b" must go in as "a%2Fb" to
    // remain one segment.
    path.push_back(percentEncode(segment));
  }
  auto params = joined.encoded_params();
  for (const auto& item : query) {
    // Added after any items the base already has.
    params.append({percentEncode(item.name), percentEncode(item.value)});
  }
  return fromUri(joined);
}

}  // namespace zelvo
