#include "app/session/capture/screen_source_x11.h"

#include "app/session/audio/audio_capture_pulse.h"
#include "app/session/x11/x11_cursor.h"
#include "app/session/x11/x11_monitor_writer.h"
#include "app/session/x11/x11_monitors.h"
#include "app/session/x11/xlib_display.h"
#include "tests/support/silent_unix_server.h"
#include "tests/support/x11/x11_test_support.h"
#include "tests/support/x11/xvfb_process.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using testing::connectTo;
using testing::eventually;
using testing::ScreenStateGuard;
using testing::SilentUnixServer;
using testing::TestWindow;

constexpr std::uint32_t red = 0xff0000;
constexpr std::uint32_t green = 0x00ff00;
constexpr std::uint32_t blue = 0x0000ff;
constexpr std::uint32_t yellow = 0xffff00;
constexpr std::uint32_t grey = 0x808080;

struct Frame {
  PixelBufferRef picture;
  MediaTime pts;
};

std::uint32_t rgbAt(const PixelBuffer& picture, int x, int y) {
  const std::uint8_t* p = picture.row(y) + static_cast<std::size_t>(x) * 4;
  return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// The frames a source delivered, in order.
class FrameLog {
public:
  FrameSource::FrameHandler handler() {
    return [this](PixelBufferRef picture, MediaTime pts) {
      std::lock_guard guard(lock_);
      frames_.push_back(Frame{std::move(picture), pts});
    };
  }
  std::size_t count() const {
    std::lock_guard guard(lock_);
    return frames_.size();
  }
  std::vector<Frame> frames() const {
    std::lock_guard guard(lock_);
    return frames_;
  }
  std::optional<Frame> last() const {
    std::lock_guard guard(lock_);
    if (frames_.empty()) {
      return std::nullopt;
    }
    return frames_.back();
  }
  // Waits for a frame after the first `seen` that satisfies `wanted`.
  std::optional<Frame> awaitAfter(std::size_t seen, const std::function<bool(const PixelBuffer&)>& wanted) const {
    std::optional<Frame> found;
    eventually([&] {
      auto all = frames();
      for (std::size_t i = seen; i < all.size(); ++i) {
        if (wanted(*all[i].picture)) {
          found = all[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }

private:
  mutable std::mutex lock_;
  std::vector<Frame> frames_;
};

// An X server of the test's own at 1024x768, a connection to it and its
// monitor, for tests that the shared server's state could upset.
struct PrivateScreen {
  testing::XvfbProcess server{{"-screen", "0", "1024x768x24"}};
  std::unique_ptr<X11Connection> connection = server.running() ? connectTo(server.display()) : nullptr;
  std::optional<DisplayInfo> display = [this]() -> std::optional<DisplayInfo> {
    auto monitors = connection ? queryMonitors(*connection) : std::nullopt;
    if (!monitors || monitors->empty()) {
      return std::nullopt;
    }
    return displayInfo(monitors->front());
  }();

  bool ready() const { return display.has_value(); }
  ScreenSource::Options options() const {
    ScreenSource::Options result;
    result.xDisplay = server.display();
    return result;
  }
};

// Starts the source and waits for the outcome.
std::optional<std::string> startAndWait(ScreenSource& source, FrameSource::FrameHandler handler) {
  std::promise<std::optional<std::string>> outcome;
  auto result = outcome.get_future();
  source.start(std::move(handler), [&outcome](StartResult result) {
    outcome.set_value(result.ok() ? std::nullopt : std::optional<std::string>(result.reason));
  });
  if (result.wait_for(20s) != std::future_status::ready) {
    return std::string("start did not complete");
  }
  return result.get();
}

// Gives the monitor named in `monitor` the rectangle of `monitor`. The server
// refuses to redefine a monitor in place, so it is deleted and defined again
// under a server grab: other clients never see it missing.
bool resizeMonitor(const X11MonitorSpec& monitor) {
  auto xlib = XlibDisplay::open({});
  if (!xlib) {
    return false;
  }
  Display* display = xlib->get();
  std::unique_ptr<XRRMonitorInfo, decltype(&XRRFreeMonitors)> info(XRRAllocateMonitor(display, 0), XRRFreeMonitors);
  if (!info) {
    return false;
  }
  info->name = monitor.name;
  info->x = monitor.x;
  info->y = monitor.y;
  info->width = static_cast<int>(monitor.width);
  info->height = static_cast<int>(monitor.height);
  XGrabServer(display);
  XRRDeleteMonitor(display, DefaultRootWindow(display), monitor.name);
  XRRSetMonitor(display, DefaultRootWindow(display), info.get());
  XUngrabServer(display);
  return !xlib->sync();
}

// Asks for a crop and waits for the time from which frames carry it.
std::optional<MediaTime> cropAndWait(ScreenSource& source, std::optional<Rect> region) {
  auto from = std::make_shared<std::promise<MediaTime>>();
  auto result = from->get_future();
  if (!source.setRegion(region, [from](MediaTime pts) { from->set_value(pts); })) {
    return std::nullopt;
  }
  if (result.wait_for(10s) != std::future_status::ready) {
    return std::nullopt;
  }
  return result.get();
}

// Records the end a source reports by itself.
class StopLog {
public:
  ScreenSource::StoppedHandler handler() {
    return [this](const CaptureStop& stop) { stopped_.set_value(stop); };
  }
  std::optional<CaptureStop> await() {
    auto result = stopped_.get_future();
    if (result.wait_for(10s) != std::future_status::ready) {
      return std::nullopt;
    }
    return result.get();
  }

private:
  std::promise<CaptureStop> stopped_;
};

// An audio capture whose sound server accepts and never answers: it stays
// connecting until it is released.
ScreenSource::AudioFactory silentAudio(const SilentUnixServer& server) {
  return [address = server.address()] { return AudioCapture::create(address, std::chrono::minutes(1)); };
}

class ScreenSourceTest : public ::testing::Test {
protected:
  void SetUp() override {
    connection_ = connectTo();
    ASSERT_TRUE(connection_) << "no X server at $DISPLAY";
    guard_ = std::make_unique<ScreenStateGuard>(*connection_);
    auto monitors = queryMonitors(*connection_);
    ASSERT_TRUE(monitors && !monitors->empty());
    screen_ = displayInfo(monitors->front());
    ASSERT_EQ(screen_.pixelWidth, 1920);
    ASSERT_EQ(screen_.pixelHeight, 1080);
    // Out of the way of what the tests look at.
    testing::warpPointer(*connection_, 1915, 1075);
  }

  // A 640x480 monitor at (200, 200) of the shared server.
  X11MonitorSpec testMonitor() const {
    X11MonitorSpec spec;
    spec.name = connection_->internAtom("zelvo capture test monitor");
    spec.x = 200;
    spec.y = 200;
    spec.width = 640;
    spec.height = 480;
    return spec;
  }

  // Defines `spec` and reads it back as the server lists it.
  std::optional<X11Monitor> define(X11MonitorWriter& writer, const X11MonitorSpec& spec) const {
    if (writer.setMonitor(spec)) {
      return std::nullopt;
    }
    auto monitors = queryMonitors(*connection_);
    return monitors ? findMonitor(*monitors, spec.name) : std::nullopt;
  }

  std::shared_ptr<ScreenSource> makeSource(DisplayInfo info, ScreenSource::Options options = {}) {
    if (!options.makeAudioCapture) {
      options.makeAudioCapture = [this] {
        ++audioCaptures_;
        return std::shared_ptr<AudioCapture>();
      };
    }
    return std::make_shared<ScreenSource>(std::move(info), std::move(options));
  }

  std::unique_ptr<X11Connection> connection_;
  std::unique_ptr<ScreenStateGuard> guard_;
  DisplayInfo screen_;
  int audioCaptures_ = 0;
};

TEST_F(ScreenSourceTest, CapturesAPaintedWindowPixelForPixel) {
  TestWindow window(*connection_, X11Area{100, 100, 400, 300}, grey);
  window.fill({0, 0, 200, 150}, red);
  window.fill({200, 0, 200, 150}, green);
  window.fill({0, 150, 200, 150}, blue);

  auto source = makeSource(screen_);
  FrameLog log;
  ASSERT_EQ(startAndWait(*source, log.handler()), std::nullopt);
  ASSERT_TRUE(eventually([&] { return log.count() > 0; }));
  const Frame first = *log.last();
  ASSERT_EQ(first.picture->width(), 1920);
  ASSERT_EQ(first.picture->height(), 1080);
  // At the output size nothing is scaled: every pixel is exact.
  for (int y = 100; y < 400; y += 7) {
    for (int x = 100; x < 500; x += 7) {
      const std::uint32_t expected = y < 250 ? (x < 300 ? red : green) : (x < 300 ? blue : grey);
      ASSERT_EQ(rgbAt(*first.picture, x, y), expected) << x << "," << y;
    }
  }
  // The window's edges are where the server put them.
  EXPECT_NE(rgbAt(*first.picture, 99, 120), red);
  EXPECT_NE(rgbAt(*first.picture, 500, 120), green);
  EXPECT_NE(rgbAt(*first.picture, 120, 99), red);
  EXPECT_NE(rgbAt(*first.picture, 120, 400), blue);
  source->stop();
}

TEST_F(ScreenSourceTest, PicturesKeptByTheConsumerAreNeverWrittenOver) {
  // More changes than there are shared-memory segments to lend, while every
  // picture is kept: each must still show what was on the screen when it
  // was taken.
  TestWindow window(*connection_, X11Area{100, 100, 400, 300}, grey);
  auto source = makeSource(screen_);
  FrameLog log;
  ASSERT_EQ(startAndWait(*source, log.handler()), std::nullopt);
  ASSERT_TRUE(log.awaitAfter(0, [](const PixelBuffer& p) { return rgbAt(p, 200, 200) == grey; }));
  const std::uint32_t colours[] = {red, green, blue, yellow, red, green, blue, yellow, grey};
  std::vector<Frame> kept;
  for (const std::uint32_t colour : colours) {
    const std::size_t seen = log.count();
    window.fill({0, 0, 400, 300}, colour);
    auto frame = log.awaitAfter(seen, [colour](const PixelBuffer& p) { return rgbAt(p, 200, 200) == colour; });
    ASSERT_TRUE(frame) << std::hex << colour;
    kept.push_back(*frame);
  }
  source->stop();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(rgbAt(*kept[i].picture, 200, 200), colours[i]) << "picture " << i;
    EXPECT_EQ(rgbAt(*kept[i].picture, 499, 399), colours[i]) << "picture " << i;
  }
}

TEST_F(ScreenSourceTest, DrawsTheCursorOverThePicture) {
  // A server of its own: on the shared one the cursor image has been refused
  // (BadAccess) after other tests ran, which is not what this test is about.
  PrivateScreen screen;
  ASSERT_TRUE(screen.ready());
  X11Connection* connection = screen.connection.get();
  TestWindow window(*connection, X11Area{100, 100, 400, 300}, red);
  auto source = makeSource(*screen.display, screen.options());
  FrameLog log;
  ASSERT_EQ(startAndWait(*source, log.handler()), std::nullopt);
  ASSERT_TRUE(eventually([&] { return log.count() > 0; }));

  const std::size_t seen = log.count();
  testing::warpPointer(*connection, 300, 250);
  auto cursor = X11Cursor::create(*connection);
  ASSERT_TRUE(cursor);
  std::optional<X11Error> error;
  auto snapshot = cursor->snapshot(&error);
  ASSERT_TRUE(snapshot) << "no cursor image: " << (error ? error->describe() : std::string("no reply"));
  ASSERT_EQ(snapshot->position, (X11Point{300, 250}));
  const X11CursorImage& image = snapshot->image;
  ASSERT_GT(image.width, 0);

  // The moved pointer alone brings a new frame.
  auto moved = log.awaitAfter(seen, [](const PixelBuffer&) { return true; });
  ASSERT_TRUE(moved);
  // Every cursor pixel is the cursor blended over red.
  int opaque = 0;
  for (int cy = 0; cy < image.height; ++cy) {
    for (int cx = 0; cx < image.width; ++cx) {
      const std::uint32_t argb = image.pixels[static_cast<std::size_t>(cy) * image.width + cx];
      const std::uint32_t alpha = argb >> 24;
      std::uint32_t expected = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        const std::uint32_t under = (red >> shift) & 0xff;
        const std::uint32_t over = (argb >> shift) & 0xff;
        expected |= std::min<std::uint32_t>(over + (under * (255 - alpha) + 127) / 255, 255) << shift;
      }
      opaque += alpha == 255 && (argb & 0xffffff) != red ? 1 : 0;
      const int x = 300 - image.hotX + cx;
      const int y = 250 - image.hotY + cy;
      ASSERT_EQ(rgbAt(*moved->picture, x, y), expected) << "cursor pixel " << cx << "," << cy;
    }
  }
  EXPECT_GT(opaque, 0) << "the cursor must be visible over red";
  source->stop();
}

TEST_F(ScreenSourceTest, AnUnchangedScreenProducesNoFrames) {
  // A server of its own: a pointer move brings a frame only while the cursor
  // image can be read, and the shared server has refused it after other
  // tests.
  PrivateScreen screen;
  ASSERT_TRUE(screen.ready());
  X11Connection* connection = screen.connection.get();
  testing::warpPointer(*connection, 1000, 740);
  TestWindow window(*connection, X11Area{100, 100, 400, 300}, grey);
  auto source = makeSource(*screen.display, screen.options());
  FrameLog log;
  ASSERT_EQ(startAndWait(*source, log.handler()), std::nullopt);
  ASSERT_TRUE(eventually([&] { return log.count() > 0; }));
  const std::size_t first = log.count();

  // Long enough for capture to slow down while the screen is quiet.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(log.count(), first) << "nothing changed, yet frames came";

  // Drawing brings a frame, with the new colour.
  window.fill({0, 0, 50, 50}, yellow);
  auto drawn = log.awaitAfter(first, [](const PixelBuffer& p) { return rgbAt(p, 120, 120) == yellow; });
  ASSERT_TRUE(drawn);

  // So does a pointer move alone, after another quiet spell.
  std::this_thread::sleep_for(1500ms);
  const std::size_t quiet = log.count();
  testing::warpPointer(*connection, 300, 250);
  EXPECT_TRUE(log.awaitAfter(quiet, [](const PixelBuffer&) { return true; }));
  source->stop();
}

TEST_F(ScreenSourceTest, PacedByDemandAChangeIsGrabbedWhenAFrameIsWantedNotBefore) {
  TestWindow window(*connection_, X11Area{100, 100, 400, 300}, grey);
  auto source = makeSource(screen_);
  source->paceByDemand();
  FrameLog log;
  ASSERT_EQ(startAndWait(*source, log.handler()), std::nullopt);
  // The first frame needs no wish.
  ASSERT_TRUE(log.awaitAfter(0, [](const PixelBuffer& p) { return rgbAt(p, 200, 200) == grey; }));
  const std::size_t first = log.count();
  ASSERT_EQ(first, 1u);

  for (const std::uint32_t colour : {red, green}) {
    const std::size_t seen = log.count();
    window.fill({0, 0, 400, 300}, colour);
    // Several frame intervals: a source on its own clock would have grabbed
    // the change by now, and the picture would wait for the consumer.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log.count(), seen) << "grabbed while no frame was wanted";
    const MediaTime wantedAt = monotonicNow();
    source->frameWanted();
    auto frame = log.awaitAfter(seen, [colour](const PixelBuffer& p) { return rgbAt(p, 200, 200) == colour; });
    ASSERT_TRUE(frame) << std::hex << colour;
    EXPECT_GE(frame->pts, wantedAt) << "the picture was older than the wish";
  }
  source->stop();
}

TEST_F(ScreenSourceTest, DrawingOutsideTheCropProducesNoFrames) {
  TestWindow window(*connection_, X11Area{0, 0, 1920, 1080}, grey);
  auto source = makeSource(screen_);
  FrameLog log;
  ASSERT_EQ(startAndWait(*source, log.handler()), std::nullopt);
  std::promise<MediaTime> from;
  ASSERT_TRUE(source->setRegion(Rect{0, 0, 0.5, 1}, [&](MediaTime pts) { from.set_value(pts); }));
  auto fromFuture = from.get_future();
  ASSERT_EQ(fromFuture.wait_for(10s), std::future_status::ready);
  const MediaTime cropped = fromFuture.get();
  ASSERT_TRUE(eventually([&] { return log.count() > 0 && log.last()->pts >= cropped; }));
  std::this_thread::sleep_for(200ms);
  const std::size_t before = log.count();

  window.fill({1200, 100, 300, 300}, yellow);  // right half: not captured
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(log.count(), before);

  window.fill({100, 100, 300, 300}, yellow);  // left half: captured
  auto drawn = log.awaitAfter(before, [](const PixelBuffer& p) { return rgbAt(p, 200, 250) == yellow; });
  ASSERT_TRUE(drawn);
  // The crop at its own size: the encoder scales it.
  EXPECT_EQ(drawn->picture->width(), 960);
  EXPECT_EQ(drawn->picture->height(), 1080);
  source->stop();
}

TEST_F(ScreenSourceTest, ACropShowsTheCroppedAreaFromItsPresentationTimeOn) {
  // Four coloured quadrants over the whole screen.
  TestWindow window(*connection_, X11Area{0, 0, 1920, 1080}, grey);
  window.fill({0, 0, 960, 540}, red);
  window.fill({960, 0, 960, 540}, green);
  window.fill({0, 540, 960, 540}, blue);
  window.fill({960, 540, 960, 540}, yellow);

  auto source = makeSource(screen_);
  FrameLog log;
  ASSERT_EQ(startAndWait(*source, log.handler()), std::nullopt);
  ASSERT_TRUE(eventually([&] { return log.count() > 0; }));

  // The middle of the screen: each quadrant of the picture shows a quarter
  // of one screen quadrant, pixel for pixel.
  std::promise<MediaTime> from;
  ASSERT_TRUE(source->setRegion(Rect{0.25, 0.25, 0.5, 0.5}, [&](MediaTime pts) { from.set_value(pts); }));
  auto fromFuture = from.get_future();
  ASSERT_EQ(fromFuture.wait_for(10s), std::future_status::ready);
  const MediaTime cropped = fromFuture.get();

  ASSERT_TRUE(eventually([&] { return log.last()->pts >= cropped; }));
  bool sawTheCropsFrame = false;
  for (const Frame& frame : log.frames()) {
    const PixelBuffer& p = *frame.picture;
    if (frame.pts < cropped) {
      // Still the whole screen.
      ASSERT_EQ(p.width(), 1920);
      EXPECT_EQ(rgbAt(p, 100, 100), red);
      EXPECT_EQ(rgbAt(p, 1800, 1000), yellow);
      continue;
    }
    sawTheCropsFrame = sawTheCropsFrame || frame.pts == cropped;
    ASSERT_EQ(p.width(), 960);
    ASSERT_EQ(p.height(), 540);
    EXPECT_EQ(rgbAt(p, 240, 135), red);
    EXPECT_EQ(rgbAt(p, 720, 135), green);
    EXPECT_EQ(rgbAt(p, 240, 405), blue);
    EXPECT_EQ(rgbAt(p, 720, 405), yellow);
    // The edge between quadrants is in the middle of the picture.
    EXPECT_EQ(rgbAt(p, 479, 135), red);
    EXPECT_EQ(rgbAt(p, 480, 135), green);
  }
  EXPECT_TRUE(sawTheCropsFrame) << "the completion's time is that of a delivered frame";

  // Back to the whole screen.
  std::promise<MediaTime> whole;
  ASSERT_TRUE(source->setRegion(std::nullopt, [&](MediaTime pts) { whole.set_value(pts); }));
  auto wholeFuture = whole.get_future();
  ASSERT_EQ(wholeFuture.wait_for(10s), std::future_status::ready);
  const MediaTime uncropped = wholeFuture.get();
  ASSERT_TRUE(eventually([&] { return log.last()->pts >= uncropped; }));
  EXPECT_EQ(rgbAt(*log.last()->picture, 100, 100), red);
  EXPECT_EQ(rgbAt(*log.last()->picture, 1800, 1000), yellow);
  source->stop();
}

TEST_F(ScreenSourceTest, ADegenerateCropMeansTheWholeDisplay) {
  TestWindow window(*connection_, X11Area{0, 0, 1920, 1080}, grey);
  window.fill({0, 0, 960, 1080}, red);
  window.fill({960, 0, 960, 1080}, blue);
  auto source = makeSource(screen_);
  FrameLog log;
  ASSERT_EQ(startAndWait(*source, log.handler()), std::nullopt);
  for (const Rect& degenerate : {Rect{0.5, 0.5, 0, 0}, Rect{2, 2, 1, 1}}) {
    // A quiet screen first: the crop must still get its frame.
    std::this_thread::sleep_for(1200ms);
    std::promise<MediaTime> from;
    ASSERT_TRUE(source->setRegion(degenerate, [&](MediaTime pts) { from.set_value(pts); }));
    auto fromFuture = from.get_future();
    ASSERT_EQ(fromFuture.wait_for(10s), std::future_status::ready);
    const MediaTime at = fromFuture.get();
    ASSERT_TRUE(eventually([&] { return log.count() > 0 && log.last()->pts >= at; }));
    EXPECT_EQ(rgbAt(*log.last()->picture, 10, 540), red);
    EXPECT_EQ(rgbAt(*log.last()->picture, 1900, 540), blue);
  }
  source->stop();
}

TEST_F(ScreenSourceTest, RegionAndAudioAreRefusedBeforeStartAndAfterStop) {
  auto source = makeSource(screen_);
  const auto handler = [](PcmBuffer) {};
  EXPECT_FALSE(source->setRegion(Rect{0, 0, 0.5, 0.5}, [](MediaTime) {}));
  EXPECT_FALSE(source->setAudio(handler));
  EXPECT_FALSE(source->setAudio(nullptr));
  EXPECT_EQ(audioCaptures_, 0);

  FrameLog log;
  ASSERT_EQ(startAndWait(*source, log.handler()), std::nullopt);
  EXPECT_TRUE(source->setRegion(Rect{0, 0, 0.5, 0.5}, [](MediaTime) {}));
  EXPECT_TRUE(source->setAudio(nullptr));
  EXPECT_EQ(audioCaptures_, 0) << "removing a handler needs no sound server";
  // No sound server: this source cannot deliver audio now.
  EXPECT_FALSE(source->setAudio(handler));
  EXPECT_EQ(audioCaptures_, 1);

  source->stop();
  EXPECT_FALSE(source->setRegion(Rect{0, 0, 0.5, 0.5}, [](MediaTime) {}));
  EXPECT_FALSE(source->setRegion(std::nullopt, [](MediaTime) {}));
  EXPECT_FALSE(source->setAudio(handler));
  EXPECT_FALSE(source->setAudio(nullptr));
  EXPECT_EQ(audioCaptures_, 1);
}

TEST_F(ScreenSourceTest, AnUnknownDisplayFailsToStart) {
  DisplayInfo unknown = screen_;
  unknown.id = connection_->internAtom("zelvo display that is not there");
  auto source = makeSource(unknown);
  FrameLog log;
  auto failure = startAndWait(*source, log.handler());
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("not connected"), std::string::npos) << *failure;
  EXPECT_FALSE(source->setRegion(std::nullopt, [](MediaTime) {}));
  EXPECT_FALSE(source->setAudio([](PcmBuffer) {}));
}

TEST_F(ScreenSourceTest, AStopBeforeTheStartCompletesWins) {
  auto source = makeSource(screen_);
  FrameLog log;
  source->stop();
  auto failure = startAndWait(*source, log.handler());
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("stopped"), std::string::npos) << *failure;
  EXPECT_FALSE(source->setRegion(std::nullopt, [](MediaTime) {}));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(log.count(), 0u);
}

TEST_F(ScreenSourceTest, FramesStopWithStop) {
  TestWindow window(*connection_, X11Area{100, 100, 400, 300}, grey);
  auto source = makeSource(screen_);
  FrameLog log;
  ASSERT_EQ(startAndWait(*source, log.handler()), std::nullopt);
  ASSERT_TRUE(eventually([&] { return log.count() > 0; }));
  source->stop();
  std::this_thread::sleep_for(100ms);
  const std::size_t stopped = log.count();
  window.fill({0, 0, 400, 300}, yellow);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(log.count(), stopped);
}

// A source that ended by itself takes no crop or audio switch and has let go
// of its sound server connection.
void expectEndedForGood(ScreenSource& source, SilentUnixServer& soundServer) {
  EXPECT_FALSE(source.setRegion(Rect{0, 0, 0.5, 0.5}, [](MediaTime) {}));
  EXPECT_FALSE(source.setRegion(std::nullopt, [](MediaTime) {}));
  EXPECT_FALSE(source.setAudio([](PcmBuffer) {}));
  EXPECT_FALSE(source.setAudio(nullptr));
  EXPECT_TRUE(soundServer.awaitAllClosed()) << "system audio is still being recorded";
}

TEST_F(ScreenSourceTest, ARemovedMonitorStopsCaptureForGood) {
  auto writer = X11MonitorWriter::open({});
  ASSERT_TRUE(writer);
  X11MonitorSpec definition = testMonitor();
  const auto monitor = define(*writer, definition);
  ASSERT_TRUE(monitor);

  TestWindow window(*connection_, X11Area{200, 200, 640, 480}, green);
  SilentUnixServer soundServer;
  ASSERT_TRUE(soundServer.listening());
  ScreenSource::Options options;
  options.makeAudioCapture = silentAudio(soundServer);
  auto source = makeSource(displayInfo(*monitor), options);
  EXPECT_EQ(source->outputSize(), (PixelSize{640, 480}));
  StopLog stops;
  source->setOnStopped(stops.handler());
  FrameLog log;
  ASSERT_EQ(startAndWait(*source, log.handler()), std::nullopt);
  ASSERT_TRUE(eventually([&] { return log.count() > 0; }));
  EXPECT_EQ(log.last()->picture->width(), 640);
  EXPECT_EQ(rgbAt(*log.last()->picture, 320, 240), green);
  ASSERT_TRUE(source->setAudio([](PcmBuffer) {}));
  ASSERT_TRUE(soundServer.awaitConnections(1));

  ASSERT_FALSE(writer->deleteMonitor(definition.name));
  const auto stop = stops.await();
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->cause, CaptureStopCause::monitorRemoved);
  EXPECT_NE(stop->message.find("disconnected"), std::string::npos) << stop->message;
  expectEndedForGood(*source, soundServer);
}

TEST_F(ScreenSourceTest, ALostXServerStopsCaptureForGood) {
  testing::XvfbProcess server({"-screen", "0", "640x480x24"});
  ASSERT_TRUE(server.running());
  auto connection = connectTo(server.display());
  ASSERT_TRUE(connection);
  auto monitors = queryMonitors(*connection);
  ASSERT_TRUE(monitors && !monitors->empty());

  SilentUnixServer soundServer;
  ASSERT_TRUE(soundServer.listening());
  ScreenSource::Options options;
  options.xDisplay = server.display();
  options.makeAudioCapture = silentAudio(soundServer);
  auto source = makeSource(displayInfo(monitors->front()), options);
  StopLog stops;
  source->setOnStopped(stops.handler());
  FrameLog log;
  ASSERT_EQ(startAndWait(*source, log.handler()), std::nullopt);
  ASSERT_TRUE(eventually([&] { return log.count() > 0; }));
  ASSERT_TRUE(source->setAudio([](PcmBuffer) {}));
  ASSERT_TRUE(soundServer.awaitConnections(1));

  server.kill();
  const auto stop = stops.await();
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->cause, CaptureStopCause::connectionLost);
  EXPECT_NE(stop->message.find("X connection lost"), std::string::npos) << stop->message;
  expectEndedForGood(*source, soundServer);
}

TEST_F(ScreenSourceTest, NoRegionAfterAZoomCapturesAGrowingMonitorWhole) {
  auto writer = X11MonitorWriter::open({});
  ASSERT_TRUE(writer);
  X11MonitorSpec definition = testMonitor();
  const auto monitor = define(*writer, definition);
  ASSERT_TRUE(monitor);

  // Green where the monitor is now, red where it will grow to.
  TestWindow window(*connection_, X11Area{200, 200, 800, 600}, red);
  window.fill({0, 0, 640, 480}, green);
  auto source = makeSource(displayInfo(*monitor));
  FrameLog log;
  ASSERT_EQ(startAndWait(*source, log.handler()), std::nullopt);
  ASSERT_TRUE(log.awaitAfter(0, [](const PixelBuffer& p) { return rgbAt(p, 320, 240) == green; }));

  ASSERT_TRUE(cropAndWait(*source, Rect{0, 0, 0.5, 0.5}));
  const auto whole = cropAndWait(*source, std::nullopt);
  ASSERT_TRUE(whole);
  ASSERT_TRUE(eventually([&] { return log.last()->pts >= *whole; }));
  EXPECT_EQ(rgbAt(*log.last()->picture, 635, 475), green);

  const std::size_t seen = log.count();
  definition.width = 800;
  definition.height = 600;
  ASSERT_TRUE(resizeMonitor(definition));
  // All of the grown monitor: red at the far edges, green in the middle.
  auto grown = log.awaitAfter(seen, [](const PixelBuffer& p) {
    return p.width() == 800 && p.height() == 600 && rgbAt(p, 795, 240) == red && rgbAt(p, 320, 595) == red &&
           rgbAt(p, 320, 240) == green;
  });
  EXPECT_TRUE(grown) << "the crop stayed at the old size";
  EXPECT_FALSE(writer->deleteMonitor(definition.name));
  source->stop();
}

TEST_F(ScreenSourceTest, SetAudioNeverWaitsForTheSoundServer) {
  SilentUnixServer soundServer;
  ASSERT_TRUE(soundServer.listening());
  ScreenSource::Options options;
  options.makeAudioCapture = silentAudio(soundServer);
  auto source = makeSource(screen_, options);
  FrameLog log;
  ASSERT_EQ(startAndWait(*source, log.handler()), std::nullopt);

  const auto handler = [](PcmBuffer) {};
  ASSERT_TRUE(source->setAudio(handler));
  ASSERT_TRUE(soundServer.awaitConnections(1));
  // The server has not answered and the client has not given up on it:
  // setAudio() returned while the connection was still on its way.
  EXPECT_TRUE(soundServer.allOpen());
  // Switching off and on again while it hangs does not wait either, and
  // reuses the connection on its way.
  EXPECT_TRUE(source->setAudio(nullptr));
  EXPECT_TRUE(source->setAudio(handler));
  EXPECT_TRUE(soundServer.allOpen());

  // Nor does stopping, which lets go of the connection.
  source->stop();
  EXPECT_TRUE(soundServer.awaitAllClosed());
}

}  // namespace
}  // namespace zelvo
