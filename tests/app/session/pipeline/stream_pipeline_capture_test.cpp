// The pipeline fed by real capture of an X server of the test's own, whose
// screen does not change: a display change must still bring a picture.
#include "app/session/audio/audio_capture_pulse.h"
#include "app/session/capture/screen_source_x11.h"
#include "app/session/pipeline_feed.h"
#include "app/session/x11/x11_monitor_writer.h"
#include "app/session/x11/x11_monitors.h"
#include "tests/app/session/pipeline/keyboard_paced_sink.h"
#include "tests/app/session/pipeline/pipeline_harness.h"
#include "tests/support/x11/x11_test_support.h"
#include "tests/support/x11/xvfb_process.h"

#include <atomic>
#include <future>
#include <string>

namespace zelvo {
namespace {

using M = ControlMessage;
using namespace std::chrono_literals;

constexpr std::uint32_t red = 0xff0000;
constexpr std::uint32_t green = 0x00ff00;

std::uint32_t rgbAt(const PixelBuffer& picture, int x, int y) {
  const std::uint8_t* p = picture.row(y) + static_cast<std::size_t>(x) * 4;
  return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

bool shows(const FakeFrameEncoder::Request& request, std::uint32_t colour) {
  const PixelBuffer& picture = *request.picture;
  return rgbAt(picture, picture.width() / 2, picture.height() / 2) == colour;
}

// A screen of 1280x480 split into two monitors, the left one red and the
// right one green, with the pointer resting in the right one's far corner.
struct TwoDisplays {
  testing::XvfbProcess server{{"-screen", "0", "1280x480x24"}};
  std::unique_ptr<X11Connection> connection = server.running() ? testing::connectTo(server.display()) : nullptr;
  std::optional<DisplayInfo> left;
  std::optional<DisplayInfo> right;
  std::unique_ptr<testing::TestWindow> leftWindow;
  std::unique_ptr<testing::TestWindow> rightWindow;

  bool set() {
    if (!connection) {
      return false;
    }
    auto writer = X11MonitorWriter::open(server.display());
    if (!writer) {
      return false;
    }
    left = define(*writer, "zelvo left", 0);
    right = define(*writer, "zelvo right", 640);
    leftWindow = std::make_unique<testing::TestWindow>(*connection, X11Area{0, 0, 640, 480}, red);
    rightWindow = std::make_unique<testing::TestWindow>(*connection, X11Area{640, 0, 640, 480}, green);
    testing::warpPointer(*connection, 1279, 479);
    testing::roundTrip(*connection);
    return left && right;
  }

  std::optional<DisplayInfo> define(X11MonitorWriter& writer, const std::string& name, std::int32_t x) {
    X11MonitorSpec spec;
    spec.name = connection->internAtom(name);
    spec.x = x;
    spec.width = 640;
    spec.height = 480;
    if (writer.setMonitor(spec)) {
      return std::nullopt;
    }
    auto monitors = queryMonitors(*connection);
    auto monitor = monitors ? findMonitor(*monitors, spec.name) : std::nullopt;
    return monitor ? std::optional<DisplayInfo>(displayInfo(*monitor)) : std::nullopt;
  }
};

class PipelineCaptureTest : public PipelineHarness {
protected:
  void SetUp() override { ASSERT_TRUE(screen.set()) << "no private X server with two monitors"; }

  void TearDown() override {
    pipeline->configure(nullptr, nullptr, std::nullopt);
    settle();
    for (const auto& started : sources) {
      started->stop();
    }
  }

  // Configured and started as the controller does; counts what it
  // delivered, once the pipeline has it.
  std::shared_ptr<ScreenSource> startSource(const DisplayInfo& info) {
    ScreenSource::Options options;
    options.xDisplay = screen.server.display();
    options.makeAudioCapture = [] { return std::shared_ptr<AudioCapture>(); };
    auto started = std::make_shared<ScreenSource>(info, options);
    sources.push_back(started);
    delivered = std::make_shared<std::atomic<int>>(0);
    pipeline->configure(started, sink, std::nullopt);
    started->start(
        [feed = PipelineFeed::frameHandler(pipeline, started), count = delivered](PixelBufferRef picture,
                                                                                  MediaTime pts) {
          feed(std::move(picture), pts);
          ++*count;
        },
        nullptr);
    return started;
  }

  bool awaitDelivered() {
    return testing::eventually([counted = delivered] { return counted->load() > 0; });
  }

  // Completes and acknowledges whatever the current encoder was asked for,
  // until a request after the first `after` shows `colour`.
  std::optional<FakeFrameEncoder::Request> awaitPicture(std::uint32_t colour, std::size_t after = 0) {
    std::optional<FakeFrameEncoder::Request> found;
    testing::eventually([&] {
      settle();
      const auto current = encoder();
      const auto requests = current->requests();
      for (std::size_t i = 0; i < requests.size(); ++i) {
        if (current->complete(i, encoded(static_cast<std::uint8_t>(i), true))) {
          receive(M::FrameAck{0});
        }
        if (i >= after && shows(requests[i], colour)) {
          found = requests[i];
        }
      }
      return found.has_value();
    });
    return found;
  }

  // Holds the pipeline's queue until the result is set.
  std::promise<void> holdQueue() {
    std::promise<void> release;
    pipeline->detach(std::make_shared<FakeSessionLink>(), [held = release.get_future().share()] { held.wait(); });
    return release;
  }

  // Streaming the left display, control allowed, its picture sent.
  void streamLeft() {
    startSource(*screen.left);
    pipeline->attach(link);
    hello();
    ASSERT_TRUE(awaitPicture(red)) << "no picture of the first display";
    openInput();
  }

  TwoDisplays screen;
  std::shared_ptr<KeyboardPacedSink> sink = std::make_shared<KeyboardPacedSink>(*this);
  std::vector<std::shared_ptr<ScreenSource>> sources;
  std::shared_ptr<std::atomic<int>> delivered;
};

TEST_F(PipelineCaptureTest, ADisplayChangeBehindALongTextShowsTheNewDisplayAndKeepsItForAKeyframe) {
  streamLeft();
  std::promise<void> held = holdQueue();
  receive(M::Text{Uuid::random(), std::string(StreamPipeline::maxTextCharacters, 'a')});
  startSource(*screen.right);
  sources.front()->stop();
  // Its first picture, the only one of a still screen, reaches the pipeline
  // while the change still waits behind the text.
  ASSERT_TRUE(awaitDelivered());
  held.set_value();

  const auto shown = awaitPicture(green);
  ASSERT_TRUE(shown) << "no picture of the new display";
  EXPECT_EQ(sink->typedBytes(), StreamPipeline::maxTextCharacters);
  EXPECT_TRUE(shown->forceKeyframe);
  EXPECT_EQ(link->controlsOf<M::Geometry>().back().display, *screen.right);

  const std::size_t before = encoder()->requestCount();
  receive(M::RequestKeyframe{});
  const auto again = awaitPicture(green, before);
  ASSERT_TRUE(again) << "a keyframe request brought nothing";
  EXPECT_TRUE(again->forceKeyframe);
}

TEST_F(PipelineCaptureTest, ABurstOfSwitchesBetweenTwoDisplaysEndsWithAPictureOfTheLast) {
  streamLeft();
  const std::size_t encodersBefore = encodersMade();
  std::promise<void> held = holdQueue();
  receive(M::Text{Uuid::random(), std::string(200, 'a')});
  constexpr std::size_t switches = 9;
  for (std::size_t i = 0; i < switches; ++i) {
    const auto previous = sources.back();
    startSource(i % 2 == 0 ? *screen.right : *screen.left);
    previous->stop();
    ASSERT_TRUE(awaitDelivered()) << "switch " << i;
  }
  held.set_value();
  // One encoder for each change, the last one for the right display.
  ASSERT_TRUE(testing::eventually([&] {
    settle();
    return encodersMade() == encodersBefore + switches;
  }));
  EXPECT_TRUE(awaitPicture(green)) << "no picture of the last display";
  EXPECT_EQ(sink->typedBytes(), 200u);
  EXPECT_EQ(link->controlsOf<M::Geometry>().back().display, *screen.right);
}

}  // namespace
}  // namespace zelvo
