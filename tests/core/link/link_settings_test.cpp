/*
 * Checks what a default LinkSettings holds, and that relayBase() follows the relayBases list when
 * it is replaced, reassigned or emptied.
 */
#include "core/link/link_settings.h"

#include <gtest/gtest.h>

namespace zelvo {
namespace {

TEST(LinkSettingsTest, DefaultsAreTheDeploymentsRelaysAndZoomRegions) {
  const LinkSettings settings;
  EXPECT_EQ(settings.relayBases, ZelvoProtocol::relayBases());
  EXPECT_EQ(settings.relayBase(), ZelvoProtocol::relayBase());
  EXPECT_EQ(settings.features, std::vector<std::string>{"zoomRegions"});
  EXPECT_EQ(settings.discovery, nullptr);
}

TEST(LinkSettingsTest, SettingRelayBaseReplacesTheList) {
  LinkSettings settings;
  settings.setRelayBase("ws://127.0.0.1:9001");
  EXPECT_EQ(settings.relayBases, std::vector<std::string>{"ws://127.0.0.1:9001"});
  EXPECT_EQ(settings.relayBase(), "ws://127.0.0.1:9001");

  // Assigning the list directly must show as well: relayBase() gives the first entry, so port 9002
  // is expected and not 9003.
  settings.relayBases = {"ws://127.0.0.1:9002", "ws://127.0.0.1:9003"};
  EXPECT_EQ(settings.relayBase(), "ws://127.0.0.1:9002");

  // An empty list gives an empty string instead of reading a first entry that isn't there.
  settings.relayBases.clear();
  EXPECT_EQ(settings.relayBase(), "");

  // Each value is its own: the deployment's list is untouched.
  EXPECT_EQ(LinkSettings{}.relayBases, ZelvoProtocol::relayBases());
  EXPECT_FALSE(ZelvoProtocol::relayBases().empty());
}

}  // namespace
}  // namespace zelvo
