/*
 * Checks that a ScreenSource records system audio only while it has an audio handler and its
 * capture runs. Both tests start a real capture, wait for the start result and attach an AudioTap,
 * whose counter shows whether buffers still arrive. One test then switches the handler and stops
 * the source, the other takes the X server away and watches the sound server's count of recording
 * streams. They need a running sound server, and the first also an X server at $DISPLAY.
 */
#include "app/session/capture/screen_source_x11.h"

#include "app/session/x11/x11_monitors.h"
#include "tests/app/session/audio/recording_streams.h"
#include "tests/support/x11/x11_test_support.h"
#include "tests/support/x11/xvfb_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// Counts the buffers one handler received and checks their format.
struct AudioTap {
  // Atomic because the test polls these values while buffers are still being delivered.
  std::atomic<int> buffers{0};
  std::atomic<bool> wrongFormat{false};
  FrameSource::AudioHandler handler() {
    // The handler holds a pointer to this tap, so the tap must outlive the last call.
    return [this](PcmBuffer buffer) {
      if (buffer.sampleRate != 48000.0 || buffer.channels.size() != 2 || buffer.frameCount() == 0) {
        // Set before the count goes up, so a test that has seen a buffer counted also sees its
        // verdict. It is never reset: one bad buffer is enough.
        wrongFormat = true;
      }
      ++buffers;
    };
  }
};

TEST(ScreenSourceAudioTest, SwitchesTheSystemAudioCaptureOnAndOff) {
  ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "the PulseAudio test service is not running";
  auto connection = testing::connectTo();
  ASSERT_TRUE(connection) << "no X server at $DISPLAY";
  auto monitors = queryMonitors(*connection);
  ASSERT_TRUE(monitors && !monitors->empty());

  auto source = std::make_shared<ScreenSource>(displayInfo(monitors->front()));
  std::promise<StartResult> started;
  source->start([](PixelBufferRef, MediaTime) {}, [&started](StartResult result) { started.set_value(result); });
  ASSERT_EQ(started.get_future().get(), StartResult::started());

  AudioTap first;
  ASSERT_TRUE(source->setAudio(first.handler()));
  // The null sink's monitor delivers (silent) sound continuously.
  ASSERT_TRUE(eventually([&] { return first.buffers > 3; }));
  EXPECT_FALSE(first.wrongFormat);

  ASSERT_TRUE(source->setAudio(nullptr));
  // Lets buffers already on their way arrive before the baseline is read; only the second pause
  // tests for silence.
  std::this_thread::sleep_for(300ms);
  const int afterOff = first.buffers;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(first.buffers, afterOff) << "buffers kept coming after the handler was removed";

  AudioTap second;
  ASSERT_TRUE(source->setAudio(second.handler()));
  ASSERT_TRUE(eventually([&] { return second.buffers > 3; }));
  EXPECT_EQ(first.buffers, afterOff);

  source->stop();
  EXPECT_FALSE(source->setAudio(second.handler()));
  std::this_thread::sleep_for(300ms);
  const int afterStop = second.buffers;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(second.buffers, afterStop) << "recording went on after stop()";
}

TEST(ScreenSourceAudioTest, ACaptureThatEndsByItselfStopsRecording) {
  ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "the PulseAudio test service is not running";
  // Starting from zero makes the later count of one this source's own stream.
  ASSERT_EQ(testing::recordingStreams(), 0) << "the sound server is not answering or another recording runs";
  // A server of its own, to lose.
  testing::XvfbProcess server({"-screen", "0", "640x480x24"});
  ASSERT_TRUE(server.running());
  auto connection = testing::connectTo(server.display());
  ASSERT_TRUE(connection);
  auto monitors = queryMonitors(*connection);
  ASSERT_TRUE(monitors && !monitors->empty());

  ScreenSource::Options options;
  options.xDisplay = server.display();
  auto source = std::make_shared<ScreenSource>(displayInfo(monitors->front()), options);
  std::promise<CaptureStop> stopped;
  // Set before the start so that no early end is missed. The promise takes a single value, so a
  // second report would throw.
  source->setOnStopped([&stopped](const CaptureStop& stop) { stopped.set_value(stop); });
  std::promise<StartResult> started;
  source->start([](PixelBufferRef, MediaTime) {}, [&started](StartResult result) { started.set_value(result); });
  ASSERT_EQ(started.get_future().get(), StartResult::started());

  AudioTap tap;
  ASSERT_TRUE(source->setAudio(tap.handler()));
  ASSERT_TRUE(eventually([&] { return tap.buffers > 3; }));
  // Without this check, the final wait for zero could pass although nothing had ever been
  // recorded.
  ASSERT_EQ(testing::recordingStreams(), 1);

  server.kill();
  auto stop = stopped.get_future();
  ASSERT_EQ(stop.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(stop.get().cause, CaptureStopCause::connectionLost);
  // Nobody called stop() or removed the handler, so the stream can only go away because the source
  // released it.
  EXPECT_TRUE(testing::waitForRecordingStreams(0)) << "system audio is still being recorded";
  EXPECT_FALSE(source->setAudio(tap.handler()));
}

}  // namespace
}  // namespace zelvo
