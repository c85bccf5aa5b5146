#include "core/link/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelvo {
namespace {

struct ParseCase {
  std::string text;
  std::optional<Url> expected;
};

Url url(std::string scheme, std::string host, std::uint16_t port, bool explicitPort,
        std::string target) {
  return Url{std::move(scheme), std::move(host), port, explicitPort, std::move(target)};
}

TEST(UrlTest, ParsesRelayAddresses) {
  const std::vector<ParseCase> cases = {
      {"wss://relay.example", url("wss", "relay.example", 443, false, "/")},
      {"ws://127.0.0.1:8080/v1/h/F", url("ws", "127.0.0.1", 8080, true, "/v1/h/F")},
      {"WSS://[::1]:9/p?tok=a%2Fb", url("wss", "::1", 9, true, "/p?tok=a%2Fb")},
      {"ws://h?x=1", url("ws", "h", 80, false, "/?x=1")},
      {"ws://h/#frag", url("ws", "h", 80, false, "/")},
      {"http://h", std::nullopt},
      {"ws://", std::nullopt},
      {"ws://user@h", std::nullopt},
      {"ws://h:0", std::nullopt},
      {"ws://h:65536", std::nullopt},
      {"ws://h:12x", std::nullopt},
      {"ws://h/a b", std::nullopt},
      {"ws://[::1", std::nullopt},
      {"relay.example", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Url::parse(c.text), c.expected);
  }
}

TEST(UrlTest, AuthorityKeepsOnlyNonDefaultPorts) {
  EXPECT_EQ(Url::parse("wss://h:443/x")->authority(), "h");
  EXPECT_EQ(Url::parse("ws://[::1]:81")->authority(), "[::1]:81");
  EXPECT_EQ(Url::parse("ws://h:81/a?b=c")->toString(), "ws://h:81/a?b=c");
}

TEST(UrlTest, PercentEncodingLeavesOneSegment) {
  EXPECT_EQ(percentEncode("abc-._~XYZ019"), "abc-._~XYZ019");
  EXPECT_EQ(percentEncode("../a b/?#&="), "..%2Fa%20b%2F%3F%23%26%3D");
  EXPECT_EQ(percentEncode(std::string("\xff\x00", 2)), "%FF%00");
  EXPECT_EQ(joinUrl("wss://r", "v1/c/F"), "wss://r/v1/c/F");
  EXPECT_EQ(joinUrl("wss://r/", "/v1"), "wss://r/v1");
}

}  // namespace
}  // namespace zelvo
