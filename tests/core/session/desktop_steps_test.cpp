#include "core/session/desktop_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvo {
namespace {

// One step of a trace: the window manager reports `reported` of `count`
// desktops and the next step starts from `from`, which is then asked for
// plus `move` (0: nothing asked).
struct Step {
  std::uint32_t reported;
  std::uint32_t from;
  int move = 0;
  std::uint32_t count = 4;
};

struct Trace {
  const char* name;
  std::vector<Step> steps;
};

TEST(DesktopStepsTest, StepsFromTheLastOneAskedForUntilTheWindowManagerChangesOnItsOwn) {
  const Trace traces[] = {
      {"nothing asked: what it reports", {{0, 0}, {2, 2}, {2, 2}}},
      {"quick steps before it shows any", {{0, 0, +1}, {0, 1, +1}, {0, 2, -1}, {0, 1}}},
      {"it shows them one by one", {{0, 0, +1}, {0, 1, +1}, {1, 2, -1}, {2, 1}, {1, 1}}},
      {"it shows the last at once", {{0, 0, +1}, {0, 1, +1}, {2, 2}, {2, 2}}},
      {"a change of its own starts again from there", {{0, 0, +1}, {0, 1, +1}, {3, 3, -1}, {3, 2}, {2, 2}}},
      {"its own change after ours were shown", {{0, 0, +1}, {1, 1}, {0, 0}}},
      {"back where it was after showing ours", {{0, 0, +1}, {0, 1, -1}, {0, 0}, {3, 3}}},
      {"fewer desktops: what it reports", {{2, 2, +1}, {2, 3}, {2, 2, 0, 3}}},
  };
  for (const Trace& trace : traces) {
    SCOPED_TRACE(trace.name);
    DesktopSteps steps;
    for (std::size_t i = 0; i < trace.steps.size(); ++i) {
      const Step& step = trace.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      const std::uint32_t from = steps.from(step.reported, step.count);
      EXPECT_EQ(from, step.from);
      if (step.move != 0) {
        steps.asked(static_cast<std::uint32_t>(static_cast<int>(from) + step.move));
      }
    }
  }
}

}  // namespace
}  // namespace zelvo
