#include "core/protocol/zelvo_protocol.h"

#include <gtest/gtest.h>

namespace zelvo {
namespace {

TEST(ZelvoProtocolTest, Constants) {
  EXPECT_EQ(ZelvoProtocol::version, 1);
  EXPECT_EQ(ZelvoProtocol::bonjourType, "_zelvo._tcp");
  EXPECT_EQ(ZelvoProtocol::defaultPort, 47820);
  EXPECT_EQ(ZelvoProtocol::urlScheme, "zelvo");
}

TEST(ZelvoProtocolTest, RelayBasesAreBareSecureWebSocketAddresses) {
  const auto bases = ZelvoProtocol::relayBases();
  ASSERT_FALSE(bases.empty());
  for (const auto& base : bases) {
    ASSERT_TRUE(base.starts_with("wss://")) << base;
    const auto host = std::string_view(base).substr(6);
    EXPECT_FALSE(host.empty()) << base;
    EXPECT_EQ(host.find_first_of("/:?#, \t"), std::string_view::npos) << base;
  }
  EXPECT_EQ(ZelvoProtocol::relayBase(), bases.front());
}

}  // namespace
}  // namespace zelvo
