/*
 * Checks the kind and text of a default ListenerState and of those made by ready, failed and
 * cancelled.
 */
#include "core/link/net/listener_state.h"

#include <gtest/gtest.h>

#include <string>

namespace zelvo {
namespace {

using Kind = ListenerState::Kind;

struct ListenerStateCase {
  const char* what;
  ListenerState state;
  Kind kind;
  std::string text;
};

TEST(ListenerStateTest, OnlyAReportedReadyClaimsToAccept) {
  // The default must read as setup, so that a listener is not taken for accepting before it says
  // so. The failed row also expects its reason in parentheses.
  const ListenerStateCase cases[] = {
      {"nobody set it", ListenerState{}, Kind::setup, "setup"},
      {"ready", ListenerState::ready(), Kind::ready, "ready"},
      {"failed", ListenerState::failed("Address already in use"), Kind::failed, "failed(Address already in use)"},
      {"cancelled", ListenerState::cancelled(), Kind::cancelled, "cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.state.kind, c.kind);
    EXPECT_EQ(c.state.text(), c.text);
  }
  EXPECT_NE(ListenerState{}, ListenerState::ready());
}

}  // namespace
}  // namespace zelvo
