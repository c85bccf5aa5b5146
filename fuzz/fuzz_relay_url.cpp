// Relay addresses come from the deployment, but a pipe's identifier and token
// come from the relay server, which the host does not trust. The input is
// "<address>\n<pipe identifier>\n<token>": the address must parse to a
// ws/wss URL that writes back to the same parts or be refused, and whatever
// the relay sends must stay one path segment and one query value.
#include "core/link/url.h"
#include "fuzz/support/fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using zelvo::fuzz::check;

std::string_view nextField(std::string_view& rest) {
  const auto end = rest.find('\n');
  const auto field = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  return field;
}

bool isEncodedText(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (!unreserved && c != '%') {
      return false;
    }
  }
  return true;
}

void checkAddress(const zelvo::Url& url) {
  check(url.scheme == "ws" || url.scheme == "wss");
  check(!url.host.empty());
  check(!url.target.empty() && url.target.front() == '/');
  check(url.target.find('#') == std::string::npos);
  check(url.port != 0);
  // Written out and read again, the parts the connection uses are the same
  // (a default port given explicitly is left out when written).
  auto again = zelvo::Url::parse(url.toString());
  check(again.has_value());
  check(again->scheme == url.scheme && again->host == url.host && again->port == url.port &&
        again->target == url.target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const auto base = nextField(rest);
  const auto sid = nextField(rest);
  const auto tok = rest;

  const auto parsed = zelvo::Url::parse(base);
  if (parsed) {
    checkAddress(*parsed);
  }

  const std::string encodedSid = zelvo::percentEncode(sid);
  const std::string encodedTok = zelvo::percentEncode(tok);
  check(isEncodedText(encodedSid) && isEncodedText(encodedTok));

  auto pipe = zelvo::joinUrl(base, {"v1", "h", "F", "p", sid}, {{"tok", tok}});
  // A join succeeds exactly for the addresses that parse.
  check(pipe.has_value() == parsed.has_value());
  if (!pipe) {
    return 0;
  }
  checkAddress(*pipe);
  check(pipe->host == parsed->host && pipe->port == parsed->port);
  // The relay's texts add no segment, query item or fragment of their own.
  const std::string segments = "/v1/h/F/p/" + encodedSid + "?";
  check(pipe->target.find(segments) != std::string::npos);
  const std::string query = "tok=" + encodedTok;
  check(pipe->target.size() >= query.size() &&
        pipe->target.compare(pipe->target.size() - query.size(), query.size(), query) == 0);
  return 0;
}
