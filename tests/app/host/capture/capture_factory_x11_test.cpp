#include "app/host/capture/capture_factory_x11.h"

#include "app/session/x11/x11_monitors.h"
#include "tests/support/x11/x11_test_support.h"
#include "tests/support/x11/xvfb_process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <utility>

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

// A server without RandR 1.5 offers its whole root window; that display is
// captured like any other.
TEST(CaptureFactoryX11Test, CapturesTheWholeScreenOfAServerWithoutRandr) {
  testing::XvfbProcess server({"-screen", "0", "640x480x24", "-extension", "RANDR"});
  ASSERT_TRUE(server.running());
  auto connection = testing::connectTo(server.display());
  ASSERT_TRUE(connection);
  const auto shareable = queryShareableMonitors(*connection);
  ASSERT_TRUE(shareable && shareable->size() == 1u);
  const DisplayInfo display = displayInfo(shareable->front());
  EXPECT_EQ(display.id, connection->root());
  constexpr std::uint32_t red = 0xff0000;
  testing::TestWindow window(*connection, {0, 0, 640, 480}, red);
  window.fill({0, 0, 640, 480}, red);

  CaptureFactoryX11 factory(server.display());
  auto source = factory.makeSource(display, [](const CaptureStop&) {});
  ASSERT_TRUE(source);
  // Shared with the capture queue, which may still deliver after stop().
  struct FirstFrame {
    std::promise<PixelBufferRef> promise;
    bool delivered = false;  // only on the capture queue
  };
  auto first = std::make_shared<FirstFrame>();
  auto frameFuture = first->promise.get_future();
  std::promise<StartResult> started;
  auto startedFuture = started.get_future();
  source->start(
      [first](PixelBufferRef picture, MediaTime) {
        if (!std::exchange(first->delivered, true)) {
          first->promise.set_value(std::move(picture));
        }
      },
      [&started](StartResult result) { started.set_value(std::move(result)); });
  ASSERT_EQ(startedFuture.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(startedFuture.get(), StartResult::started());
  ASSERT_EQ(frameFuture.wait_for(20s), std::future_status::ready);
  const PixelBufferRef picture = frameFuture.get();
  source->stop();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width(), 640);
  EXPECT_EQ(picture->height(), 480);
  // BGRX: the screen is the red window (away from the pointer, which starts
  // in the middle).
  const std::uint8_t* pixel = picture->row(100) + 100 * 4;
  EXPECT_EQ(pixel[0], 0);
  EXPECT_EQ(pixel[1], 0);
  EXPECT_EQ(pixel[2], 0xff);
}

// Where even the whole screen cannot be captured, the failure says what the
// server lacks.
TEST(CaptureFactoryX11Test, AScreenThatCannotBeCapturedSaysWhatTheServerLacks) {
  testing::XvfbProcess server({"-screen", "0", "640x480x24", "-extension", "RANDR", "-extension", "MIT-SHM"});
  ASSERT_TRUE(server.running());
  auto connection = testing::connectTo(server.display());
  ASSERT_TRUE(connection);
  const auto shareable = queryShareableMonitors(*connection);
  ASSERT_TRUE(shareable && shareable->size() == 1u);
  CaptureFactoryX11 factory(server.display());
  auto source = factory.makeSource(displayInfo(shareable->front()), [](const CaptureStop&) {});
  ASSERT_TRUE(source);
  std::promise<StartResult> started;
  auto startedFuture = started.get_future();
  source->start([](PixelBufferRef, MediaTime) {},
                [&started](StartResult result) { started.set_value(std::move(result)); });
  ASSERT_EQ(startedFuture.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(startedFuture.get(), StartResult::failed("the X server has no MIT-SHM"));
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
