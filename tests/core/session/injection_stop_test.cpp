#include "core/session/injection_stop.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelvo {
namespace {

// A paste's ticket taken while control lasts, then what happens to the
// stop before the paste: the paste goes down only when no halt came at all.
struct TicketCase {
  const char* name;
  std::function<void(InjectionStop& stop)> meanwhile;
  bool pressed;
};

TEST(InjectionStopTest, ATicketPressesOnlyWhenNoHaltCameSinceItWasTaken) {
  const TicketCase cases[] = {
      {"nothing happened", [](InjectionStop&) {}, true},
      {"halted", [](InjectionStop& stop) { stop.halt(); }, false},
      {"halted and resumed (control back on)", [](InjectionStop& stop) { stop.resume(stop.halt()); }, false},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    auto stop = std::make_shared<InjectionStop>();
    stop->resume(stop->halt());
    const std::optional<InjectionTicket> ticket = InjectionTicket::take(stop);
    ASSERT_TRUE(ticket.has_value());
    t.meanwhile(*stop);
    bool ran = false;
    EXPECT_EQ(ticket->press([&] { ran = true; }), t.pressed);
    EXPECT_EQ(ran, t.pressed);
  }
}

TEST(InjectionStopTest, NoTicketWhileHaltedAndPressesWaitForNone) {
  auto stop = std::make_shared<InjectionStop>();
  const std::uint64_t halt = stop->halt();
  EXPECT_FALSE(InjectionTicket::take(stop).has_value());
  int presses = 0;
  EXPECT_FALSE(stop->unlessHalted([&] { ++presses; }));
  // A later halt stays after an earlier one is handled.
  const std::uint64_t later = stop->halt();
  stop->resume(halt);
  EXPECT_TRUE(stop->halted());
  stop->resume(later);
  EXPECT_TRUE(stop->unlessHalted([&] { ++presses; }));
  EXPECT_EQ(presses, 1);
  EXPECT_TRUE(InjectionTicket::take(stop).has_value());
}

}  // namespace
}  // namespace zelvo
