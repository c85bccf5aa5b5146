#include "core/link/url.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace zelvo {

namespace {

bool isUnreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

std::uint16_t defaultPort(const std::string& scheme) { return scheme == "wss" ? 443 : 80; }

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  auto schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) {
    return std::nullopt;
  }
  Url url;
  url.scheme = std::string(text.substr(0, schemeEnd));
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (url.scheme != "ws" && url.scheme != "wss") {
    return std::nullopt;
  }
  auto rest = text.substr(schemeEnd + 3);
  auto authorityEnd = rest.find_first_of("/?#");
  auto authority = rest.substr(0, authorityEnd);
  auto tail = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
  if (authority.empty() || authority.find('@') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view portText;
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    url.host = std::string(authority.substr(1, close - 1));
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        return std::nullopt;
      }
      portText = after.substr(1);
      url.hasExplicitPort = true;
    }
  } else {
    auto colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      url.hasExplicitPort = true;
    }
  }
  if (url.host.empty()) {
    return std::nullopt;
  }
  for (unsigned char c : url.host) {
    if (c <= 0x20 || c >= 0x7f) {
      return std::nullopt;
    }
  }
  if (url.hasExplicitPort) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    if (error != std::errc{} || end != portText.data() + portText.size() || value == 0 ||
        value > 65535) {
      return std::nullopt;
    }
    url.port = static_cast<std::uint16_t>(value);
  } else {
    url.port = defaultPort(url.scheme);
  }
  auto fragment = tail.find('#');
  tail = tail.substr(0, fragment);
  for (unsigned char c : tail) {
    if (c <= 0x20 || c >= 0x7f) {
      return std::nullopt;
    }
  }
  if (tail.empty()) {
    url.target = "/";
  } else if (tail.front() == '?') {
    url.target = "/" + std::string(tail);
  } else {
    url.target = std::string(tail);
  }
  return url;
}

std::string Url::authority() const {
  std::string result = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (hasExplicitPort && port != defaultPort(scheme)) {
    result += ":" + std::to_string(port);
  }
  return result;
}

std::string Url::toString() const { return scheme + "://" + authority() + target; }

std::string percentEncode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(text.size());
  for (unsigned char c : text) {
    if (isUnreserved(c)) {
      result.push_back(static_cast<char>(c));
    } else {
      result.push_back('%');
      result.push_back(hex[c >> 4]);
      result.push_back(hex[c & 0x0f]);
    }
  }
  return result;
}

std::string joinUrl(std::string_view base, std::string_view path) {
  std::string result(base);
  while (!result.empty() && result.back() == '/') {
    result.pop_back();
  }
  result += '/';
  while (!path.empty() && path.front() == '/') {
    path.remove_prefix(1);
  }
  result += path;
  return result;
}

}  // namespace zelvo
