#include "app/host/capture/capture_factory_x11.h"

#include "app/session/x11/x11_monitors.h"
#include "tests/support/x11/x11_test_support.h"
#include "tests/support/x11/xvfb_process.h"

#include <gtest/gtest.h>

#include <future>

namespace zelvo {
namespace {

using namespace std::chrono_literals;

DisplayInfo mainDisplayOf(const std::string& xDisplay) {
  auto connection = testing::connectTo(xDisplay);
  if (!connection) {
    return {};
  }
  const auto monitors = queryMonitors(*connection);
  if (!monitors || monitors->empty()) {
    return {};
  }
  return displayInfo(monitors->front());
}

TEST(CaptureFactoryX11Test, MakesASourceForTheDisplayThatReportsItsEndWithACause) {
  testing::XvfbProcess server({"-screen", "0", "640x480x24"});
  ASSERT_TRUE(server.running());
  const DisplayInfo display = mainDisplayOf(server.display());
  ASSERT_NE(display.id, 0u);

  CaptureFactoryX11 factory(server.display());
  std::promise<CaptureStop> stopped;
  auto source = factory.makeSource(display, [&stopped](const CaptureStop& stop) { stopped.set_value(stop); });
  ASSERT_TRUE(source);
  EXPECT_EQ(source->info(), display);
  EXPECT_EQ(source->outputSize(), (PixelSize{640, 480}));

  std::promise<StartResult> started;
  source->start([](PixelBufferRef, MediaTime) {},
                [&started](StartResult result) { started.set_value(std::move(result)); });
  auto startedFuture = started.get_future();
  ASSERT_EQ(startedFuture.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(startedFuture.get(), StartResult::started());

  server.kill();
  auto stoppedFuture = stopped.get_future();
  ASSERT_EQ(stoppedFuture.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(stoppedFuture.get().cause, CaptureStopCause::connectionLost);
  source->stop();
}

TEST(CaptureFactoryX11Test, MakesInputSinksThatStampTheFactorysInjectionTime) {
  testing::XvfbProcess server({"-screen", "0", "640x480x24"});
  ASSERT_TRUE(server.running());
  CaptureFactoryX11 factory(server.display());
  const auto never = std::chrono::steady_clock::time_point::min();
  EXPECT_EQ(factory.lastInjection()->read(), never);
  auto first = factory.makeInputSink(mainDisplayOf(server.display()));
  ASSERT_TRUE(first);
  first->handle(InputAction::MoveAbsolute{10, 10});
  const auto stamped = factory.lastInjection()->read();
  EXPECT_NE(stamped, never);
  // The time outlives the sink, and the next sink keeps it up to date.
  first.reset();
  EXPECT_EQ(factory.lastInjection()->read(), stamped);
  auto second = factory.makeInputSink(mainDisplayOf(server.display()));
  ASSERT_TRUE(second);
  second->handle(InputAction::MoveAbsolute{20, 20});
  EXPECT_GE(factory.lastInjection()->read(), stamped);
}

TEST(CaptureFactoryX11Test, NoInputSinkWithoutXtestOrAServer) {
  testing::XvfbProcess server({"-screen", "0", "640x480x24", "-extension", "XTEST"});
  ASSERT_TRUE(server.running());
  const DisplayInfo display = mainDisplayOf(server.display());
  EXPECT_FALSE(CaptureFactoryX11(server.display()).makeInputSink(display));
  EXPECT_FALSE(CaptureFactoryX11(testing::unusedDisplay()).makeInputSink(display));
}

}  // namespace
}  // namespace zelvo
