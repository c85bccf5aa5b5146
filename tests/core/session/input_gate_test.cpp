#include "core/session/input_gate.h"

#include <gtest/gtest.h>

namespace zelvo {
namespace {

InputGate openGate(std::uint64_t revision) {
  InputGate gate(revision);
  gate.hostAllowsInput = true;
  gate.acknowledge(revision);
  return gate;
}

TEST(InputGateTest, NewGateRefusesUntilAcknowledgedAndAllowed) {
  InputGate gate(3);
  EXPECT_FALSE(gate.accept(3, 0));
  gate.hostAllowsInput = true;
  EXPECT_FALSE(gate.accept(3, 0));
  gate.acknowledge(2);
  EXPECT_FALSE(gate.acknowledgedRevision.has_value());
  EXPECT_FALSE(gate.accept(3, 0));
  gate.acknowledge(3);
  EXPECT_TRUE(gate.isOpen());
  EXPECT_TRUE(gate.accept(3, 0));
  EXPECT_EQ(gate.lastSequence, 0u);

  InputGate refused(3);
  refused.acknowledge(3);
  EXPECT_FALSE(refused.isOpen());  // acknowledged, but control not allowed
  EXPECT_FALSE(refused.accept(3, 5));
  EXPECT_FALSE(refused.lastSequence.has_value());
}

TEST(InputGateTest, AdvanceOnlyUpwardsAndClosesUntilReacknowledged) {
  InputGate gate = openGate(5);
  EXPECT_FALSE(gate.advance(5));
  EXPECT_FALSE(gate.advance(4));
  EXPECT_TRUE(gate.isOpen());
  EXPECT_EQ(gate.revision, 5u);

  EXPECT_TRUE(gate.advance(6));
  EXPECT_EQ(gate.revision, 6u);
  EXPECT_FALSE(gate.isOpen());
  EXPECT_FALSE(gate.accept(6, 10));
  EXPECT_FALSE(gate.accept(5, 10));
  gate.acknowledge(6);
  EXPECT_TRUE(gate.accept(6, 10));
}

TEST(InputGateTest, RestartForgetsTheSessionButKeepsTheAllowSwitch) {
  for (const bool allowed : {true, false}) {
    SCOPED_TRACE(allowed ? "allowed" : "not allowed");
    InputGate gate = openGate(5);
    gate.hostAllowsInput = allowed;
    ASSERT_EQ(gate.accept(5, 40), allowed);
    gate.restart(8);
    EXPECT_EQ(gate.revision, 8u);
    EXPECT_FALSE(gate.acknowledgedRevision.has_value());
    EXPECT_FALSE(gate.lastSequence.has_value());
    EXPECT_EQ(gate.hostAllowsInput, allowed);
    EXPECT_FALSE(gate.accept(8, 41));
    gate.acknowledge(8);
    // A new session may start its numbering anywhere.
    EXPECT_EQ(gate.accept(8, 0), allowed);
  }
}

struct AcceptCase {
  const char* name;
  std::uint64_t revision;
  std::uint64_t sequence;
  bool accepted;
};

// The gate is open at revision 7 and has accepted sequence 100.
TEST(InputGateTest, AcceptChecksRevisionAndRisingSequence) {
  const AcceptCase cases[] = {
      {"next sequence", 7, 101, true},   {"far higher sequence", 7, UINT64_MAX, true},
      {"equal sequence", 7, 100, false}, {"lower sequence", 7, 99, false},
      {"older revision", 6, 101, false}, {"newer revision", 8, 101, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InputGate gate = openGate(7);
    ASSERT_TRUE(gate.accept(7, 100));
    const InputGate before = gate;
    EXPECT_EQ(gate.accept(c.revision, c.sequence), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(gate.lastSequence, c.sequence);
    } else {
      EXPECT_EQ(gate, before);
    }
  }
}

TEST(InputGateTest, FirstEventMayCarrySequenceZero) {
  InputGate gate = openGate(0);
  EXPECT_TRUE(gate.accept(0, 0));
  EXPECT_FALSE(gate.accept(0, 0));
  EXPECT_TRUE(gate.accept(0, 1));
}

}  // namespace
}  // namespace zelvo
