/*
 * Checks that a StartResult is ok only when made by started(); one left at its default already
 * counts as a failure and says "not started", so a forgotten assignment cannot pass for success.
 */
#include "core/session/start_result.h"

#include <gtest/gtest.h>

#include <string>

namespace zelvo {
namespace {

struct StartResultCase {
  const char* what;
  StartResult result;
  bool ok;
  std::string reason;
};

TEST(StartResultTest, OnlyStartedClaimsSuccess) {
  const StartResultCase cases[] = {
      {"nobody set it", StartResult{}, false, "not started"},
      {"started", StartResult::started(), true, ""},
      {"failed", StartResult::failed("no shared memory"), false, "no shared memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.result.ok(), c.ok);
    EXPECT_EQ(c.result.reason, c.reason);
  }
  EXPECT_NE(StartResult{}, StartResult::started());
}

}  // namespace
}  // namespace zelvo
