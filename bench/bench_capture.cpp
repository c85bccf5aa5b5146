// Screen capture on X at 1920x1080: the cost of one captured frame (change
// check, MIT-SHM grab, cursor, the picture lent out of the segment) against a bare
// MIT-SHM grab of the same area in the same run, and the CPU that capture
// uses over 10 s of a screen where nothing changes (goal: close to zero).
// Uses $DISPLAY, or a private Xvfb of 1920x1080 when none is set.
#include "app/session/capture/screen_grabber_x11.h"
#include "app/session/capture/screen_source_x11.h"
#include "app/session/x11/x11_connection.h"
#include "app/session/x11/x11_monitors.h"
#include "app/session/x11/x11_shm_image.h"
#include "bench/support/bench_display.h"
#include "tests/support/x11/xvfb_process.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

std::string gDisplay;
double gBareSeconds = 0;     // per grab
double gCaptureSeconds = 0;  // per frame
double gStaticCpuPercent = -1;
double gStaticFrames = 0;

std::optional<zelvo::X11Monitor> firstMonitor(zelvo::X11Connection& connection) {
  auto monitors = zelvo::queryMonitors(connection);
  if (!monitors || monitors->empty()) {
    return std::nullopt;
  }
  return monitors->front();
}

double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_BareShmGrab1080p(benchmark::State& state) {
  auto connection = zelvo::X11Connection::open(gDisplay);
  std::string failure;
  auto image = connection ? zelvo::X11ShmImage::create(*connection, kWidth, kHeight, &failure) : nullptr;
  if (!image) {
    state.SkipWithError(("no MIT-SHM image: " + failure).c_str());
    return;
  }
  const auto start = Clock::now();
  for (auto _ : state) {
    if (image->grab(connection->root(), 0, 0, kWidth, kHeight)) {
      state.SkipWithError("grab failed");
      return;
    }
    benchmark::DoNotOptimize(image->data());
  }
  gBareSeconds = std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
  state.counters["grabs_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareShmGrab1080p)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CaptureFrame1080p(benchmark::State& state) {
  auto connection = zelvo::X11Connection::open(gDisplay);
  auto monitor = connection ? firstMonitor(*connection) : std::nullopt;
  std::string failure;
  auto grabber = monitor ? zelvo::ScreenGrabber::open(gDisplay, monitor->name, &failure) : nullptr;
  if (!grabber || monitor->width != kWidth || monitor->height != kHeight) {
    state.SkipWithError(("needs a 1920x1080 monitor: " + failure).c_str());
    return;
  }
  // The pointer over the picture, so that the cursor is drawn every time.
  xcb_warp_pointer(connection->get(), XCB_NONE, connection->root(), 0, 0, 0, 0, kWidth / 2, kHeight / 2);
  connection->flush();
  const auto start = Clock::now();
  for (auto _ : state) {
    grabber->poll(Clock::now());
    auto picture = grabber->grab();
    if (!picture) {
      state.SkipWithError("grab failed");
      return;
    }
    benchmark::DoNotOptimize(picture);
  }
  gCaptureSeconds =
      std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CaptureFrame1080p)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);

// A running capture of a screen where nothing changes, for 10 s.
void BM_StaticScreenCpu10s(benchmark::State& state) {
  auto connection = zelvo::X11Connection::open(gDisplay);
  auto monitor = connection ? firstMonitor(*connection) : std::nullopt;
  if (!monitor) {
    state.SkipWithError("no monitor");
    return;
  }
  for (auto _ : state) {
    zelvo::ScreenSource::Options options;
    options.xDisplay = gDisplay;
    auto source = std::make_shared<zelvo::ScreenSource>(zelvo::displayInfo(*monitor), options);
    std::atomic<int> frames{0};
    std::promise<zelvo::StartResult> started;
    source->start([&frames](zelvo::PixelBufferRef, zelvo::MediaTime) { ++frames; },
                  [&started](zelvo::StartResult result) { started.set_value(result); });
    if (const auto result = started.get_future().get(); !result.ok()) {
      state.SkipWithError(result.reason.c_str());
      return;
    }
    // The first frame is due at start; the quiet time counts after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int before = frames;
    const double cpuBefore = processCpuSeconds();
    const auto wallBefore = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double cpu = processCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    source->stop();
    gStaticCpuPercent = 100 * cpu / wall;
    gStaticFrames = frames - before;
    state.SetIterationTime(wall);
    state.counters["cpu_percent"] = gStaticCpuPercent;
    state.counters["frames"] = gStaticFrames;
  }
}
BENCHMARK(BM_StaticScreenCpu10s)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // A private X server when the environment has none.
  std::unique_ptr<zelvo::testing::XvfbProcess> server;
  gDisplay = zelvo::bench::displayOrPrivateXvfb("bench_capture", "1920x1080x24", server);
  if (gDisplay.empty()) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gBareSeconds > 0 && gCaptureSeconds > 0) {
    std::printf(
        "Capture 1920x1080 (change check + grab + cursor): %.2f ms per frame, %.0f captures/s; bare MIT-SHM "
        "grab %.2f ms, %.0f grabs/s; cost ratio %.2f\n",
        gCaptureSeconds * 1e3, 1 / gCaptureSeconds, gBareSeconds * 1e3, 1 / gBareSeconds,
        gCaptureSeconds / gBareSeconds);
  }
  if (gStaticCpuPercent >= 0) {
    std::printf("Static screen, 10 s of capture: %.2f%% of one CPU, %.0f frames (goal: close to zero)\n",
                gStaticCpuPercent, gStaticFrames);
  }
  return 0;
}
