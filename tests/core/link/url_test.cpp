/*
 * Checks how a relay address is taken apart, written back and extended. A refused address comes
 * back as an empty optional, so the tables hold failures and results in the same column. The join
 * tests build on the parser and the percent encoder: a base is parsed, encoded segments and query
 * items follow, and the final text is compared.
 */
#include "core/link/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelvo {
namespace {

// An empty expected value means that parse must refuse the text.
struct ParseCase {
  std::string text;
  std::optional<Url> expected;
};

// Takes the host without brackets, and path and query together in target, since that is how a
// parsed Url holds them.
Url url(std::string scheme, std::string host, std::uint16_t port, bool explicitPort, std::string target) {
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
      {"ws://[::1]x", std::nullopt},
      {"ws://[::1]:44x/p", std::nullopt},
      {"ws://h:", std::nullopt},
      {"ws://h%41", std::nullopt},
      {"ws://[v1.x]", std::nullopt},
      {"ws:relay.example", std::nullopt},
      {"relay.example", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Url::parse(c.text), c.expected);
  }
}

TEST(UrlTest, AuthorityKeepsOnlyNonDefaultPorts) {
  // The value decides, not the spelling: 443 is written out here but is still left off.
  EXPECT_EQ(Url::parse("wss://h:443/x")->authority(), "h");
  EXPECT_EQ(Url::parse("ws://[::1]:81")->authority(), "[::1]:81");
  EXPECT_EQ(Url::parse("ws://h:81/a?b=c")->toString(), "ws://h:81/a?b=c");
}

TEST(UrlTest, PercentEncodingLeavesOneSegment) {
  EXPECT_EQ(percentEncode("abc-._~XYZ019"), "abc-._~XYZ019");
  // Dots are unreserved and stay, while the slash becomes %2F, so ".." ends up inside a longer
  // segment.
  EXPECT_EQ(percentEncode("../a b/?#&="), "..%2Fa%20b%2F%3F%23%26%3D");
  // The explicit length keeps the zero byte, where a plain literal would end.
  EXPECT_EQ(percentEncode(std::string("\xff\x00", 2)), "%FF%00");
}

struct JoinCase {
  std::string name;
  std::string base;
  std::optional<std::string> expected;
};

TEST(UrlTest, JoinAppendsEncodedSegmentsAndQuery) {
  const std::vector<JoinCase> cases = {
      {"bare base", "wss://r", "wss://r/v1/c/F"},
      {"trailing slash", "wss://r/", "wss://r/v1/c/F"},
      {"port kept", "ws://127.0.0.1:9001", "ws://127.0.0.1:9001/v1/c/F"},
      {"IPv6 host", "ws://[::1]:9001", "ws://[::1]:9001/v1/c/F"},
      {"fragment dropped", "ws://h#x", "ws://h/v1/c/F"},
      {"not a relay scheme", "https://r", std::nullopt},
      {"user information", "wss://u@r", std::nullopt},
      {"no address", "relay.example", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto joined = joinUrl(c.base, {"v1", "c", "F"});
    // Joined addresses are compared as text, and a refused base as nullopt.
    EXPECT_EQ(joined ? std::optional<std::string>(joined->toString()) : std::nullopt, c.expected);
  }
}

TEST(UrlTest, JoinedPeerTextStaysOneSegmentOrOneValue) {
  // A pipe's identifier and token come from the relay: neither may add path
  // segments, query items or a fragment.
  auto pipe = joinUrl("wss://r", {"v1", "h", "F", "p", "../a b/?#"}, {{"tok", "x&y=z#"}});
  ASSERT_TRUE(pipe);
  EXPECT_EQ(pipe->target, "/v1/h/F/p/..%2Fa%20b%2F%3F%23?tok=x%26y%3Dz%23");
  EXPECT_EQ(pipe->host, "r");
  // Parsing keeps the escapes as written, so the round trip gives an equal Url.
  EXPECT_EQ(Url::parse(pipe->toString()), pipe);

  // Empty texts stay empty parts, in their places.
  auto empty = joinUrl("ws://h", {"v1", "h", "F", "p", ""}, {{"tok", ""}});
  ASSERT_TRUE(empty);
  // The empty last segment still brings its slash, and the empty value its "=".
  EXPECT_EQ(empty->target, "/v1/h/F/p/?tok=");
}

}  // namespace
}  // namespace zelvo
