/*
 * Checks how a list of relay states is folded into one: online beats connecting, connecting beats
 * offline, offline beats off, and an empty list gives off.
 */
#include "core/link/host_server.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelvo {
namespace {

using State = RelayAgent::State;

TEST(HostServerTest, RelayStatesAggregateToTheBestOne) {
  struct Case {
    std::vector<State> states;
    State expected;
  };
  // With two offline states the first one's text, "a", is the one kept.
  const std::vector<Case> cases = {
      {{}, State::off()},
      {{State::offline("a"), State::connecting()}, State::connecting()},
      {{State::offline("a"), State::offline("b")}, State::offline("a")},
      {{State::connecting(), State::offline("b"), State::online()}, State::online()},
      {{State::off(), State::offline("b")}, State::offline("b")},
      {{State::off(), State::off()}, State::off()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostServer::summarize(c.states), c.expected) << c.expected.text();
  }
}

}  // namespace
}  // namespace zelvo
