#include "core/session/bounded_backlog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zelvo {
namespace {

using Admission = BacklogAdmission;

// One step of a trace: push an item of this cost (or take the oldest one
// out when pop is set), and what the backlog holds afterwards.
struct Step {
  const char* name;
  bool pop = false;
  int item = 0;
  std::size_t cost = 0;
  Admission admission = Admission::ordinary;
  bool admitted = true;
  std::size_t charged = 0;
};

TEST(BoundedBacklogTest, ChargesWhatWaitsAndRefusesWhatDoesNotFit) {
  const Step steps[] = {
      {"fits the budget", false, 1, 60, Admission::ordinary, true, 60},
      {"beyond the budget", false, 2, 50, Admission::ordinary, false, 60},
      {"fills the budget exactly", false, 3, 40, Admission::ordinary, true, 100},
      {"anything more ordinary is refused", false, 4, 1, Admission::ordinary, false, 100},
      {"a reserved item takes the reserve", false, 5, 40, Admission::reserved, true, 140},
      {"beyond the reserve", false, 6, 20, Admission::reserved, false, 140},
      {"the owner's own always fits", false, 7, 500, Admission::always, true, 640},
      {"past both: even a reserved item is refused", false, 8, 1, Admission::reserved, false, 640},
      {"nor an ordinary one", false, 9, 0, Admission::ordinary, false, 640},
      {"the oldest goes", true, 0, 0, Admission::ordinary, true, 580},
      {"a cost that would wrap around", false, 10, SIZE_MAX, Admission::reserved, false, 580},
      {"the next two go", true, 0, 0, Admission::ordinary, true, 540},
      {"and the reserved one", true, 0, 0, Admission::ordinary, true, 500},
      {"the owner's item left alone", true, 0, 0, Admission::ordinary, true, 0},
      {"empty again: the budget is whole", false, 11, 100, Admission::ordinary, true, 100},
  };
  BoundedBacklog<int> backlog(BacklogLimits{100, 50});
  std::vector<int> expected;
  std::size_t popped = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.pop) {
      ASSERT_FALSE(backlog.empty());
      EXPECT_EQ(backlog.front(), expected.at(popped++));
      backlog.pop_front();
    } else {
      EXPECT_EQ(backlog.fits(step.cost, step.admission), step.admitted);
      EXPECT_EQ(backlog.push(step.item, step.cost, step.admission), step.admitted);
      if (step.admitted) {
        expected.push_back(step.item);
      }
    }
    EXPECT_EQ(backlog.charged(), step.charged);
    EXPECT_EQ(backlog.size(), expected.size() - popped);
  }
}

TEST(BoundedBacklogTest, RetainKeepsTheOrderAndReleasesWhatGoes) {
  BoundedBacklog<std::string> backlog(BacklogLimits{100, 0});
  for (const char* item : {"a1", "b2", "a3", "b4"}) {
    ASSERT_TRUE(backlog.push(item, 20, Admission::ordinary));
  }
  std::vector<std::string> dropped;
  backlog.retain([&](const std::string& item) {
    if (item.starts_with("a")) {
      return true;
    }
    dropped.push_back(item);
    return false;
  });
  EXPECT_EQ(dropped, (std::vector<std::string>{"b2", "b4"}));
  EXPECT_EQ(backlog.charged(), 40u);
  // The room they held is free again.
  EXPECT_TRUE(backlog.push("a5", 60, Admission::ordinary));
  std::vector<std::string> order;
  while (!backlog.empty()) {
    order.push_back(backlog.front());
    backlog.pop_front();
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "a3", "a5"}));
  EXPECT_EQ(backlog.charged(), 0u);
}

}  // namespace
}  // namespace zelvo
