// The whole road from a change on an X screen to the decoded picture on a
// client, beside ffmpeg on the same screen in the same run. A private Xvfb
// (1920x1080 and 2560x1440) shows a scrolling page with a millisecond time
// code that changes every 33 ms; the host (a child process running real X
// capture, the stream pipeline and the real encoders behind a host server)
// streams it over loopback to a ClientLink that decodes every picture and
// reads its time code. For HEVC and JPEG it reports the latency from the
// change to the decoded picture (median, p95), the pictures decoded per
// second, the host's CPU (user + system over the window, % of one core) and
// peak resident memory; for a still screen the host's CPU and the pictures
// sent after the first. The yardstick is ffmpeg x11grab -> libx265 at the
// same settings (x265's pool as large as the host encoder's) -> a second
// ffmpeg decoding. Run under `taskset -c 0,1` for the two-core figures: both
// pools follow the CPUs the bench may use.
//
// Options besides Google Benchmark's: --e2e_window=<seconds> (default 10).
#include "app/session/encode/hevc_encoder_ffmpeg.h"
#include "bench/e2e/ffmpeg_stream.h"
#include "bench/e2e/process_usage.h"
#include "bench/e2e/screen_host.h"
#include "bench/e2e/stamp_painter.h"
#include "bench/e2e/stream_viewer.h"
#include "bench/support/summary_reporter.h"
#include "core/link/trust_store.h"
#include "tests/app/session/x11/xvfb_process.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace zelvo::bench {
namespace {

using namespace std::chrono_literals;

constexpr int outputLongSide = 1920;
constexpr std::size_t warmPictures = 30;
constexpr auto warmUp = 2s;

struct ScreenSize {
  int width;
  int height;
  std::string name() const { return std::to_string(width) + "x" + std::to_string(height); }
};

constexpr ScreenSize sizes[] = {{1920, 1080}, {2560, 1440}};

std::chrono::milliseconds window{10'000};

int allowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) {
    return static_cast<int>(std::thread::hardware_concurrency());
  }
  return CPU_COUNT(&set);
}

// A private X server and the painter on it, for one screen size; made on
// first use and kept for the runs of that size.
struct Screen {
  std::unique_ptr<testing::XvfbProcess> server;
  std::unique_ptr<StampPainter> painter;
};

std::map<std::string, Screen>& screens() {
  static std::map<std::string, Screen> all;
  return all;
}

Screen* screenFor(const ScreenSize& size, std::string* failure) {
  Screen& screen = screens()[size.name()];
  if (!screen.server) {
    screen.server =
        std::make_unique<testing::XvfbProcess>(std::vector<std::string>{"-screen", "0", size.name() + "x24"});
    if (screen.server->display().empty()) {
      *failure = "Xvfb did not start";
      return nullptr;
    }
    screen.painter = StampPainter::open(screen.server->display(), failure);
  }
  return screen.painter ? &screen : nullptr;
}

std::string tail(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    lines.push_back(line);
  }
  std::string text;
  for (std::size_t i = lines.size() > 8 ? lines.size() - 8 : 0; i < lines.size(); ++i) {
    text += "  host: " + lines[i] + "\n";
  }
  return text;
}

// One host child serving the screen, with a trusted client key.
class HostUnderTest {
public:
  explicit HostUnderTest(const std::string& display) {
    TrustStore trust(folder / "trusted-devices.json");
    const auto now = TrustedDevice::Date::fromTimePoint(std::chrono::system_clock::now());
    trust.upsert(TrustedDevice{"Bench", Bytes(clientKey.publicKey().begin(), clientKey.publicKey().end()), now, now});
    process = std::make_unique<ChildProcess>(
        ChildProcess::Options{{"/proc/self/exe", "--serve-screen", display, (folder / "trusted-devices.json").string(),
                               (folder / "host.log").string()},
                              -1,
                              output.writeEnd()},
        &failure);
    output.closeWrite();
    if (process->pid() <= 0) {
      return;
    }
    auto line = readLine(output.readEnd(), 20s);
    std::istringstream words(line.value_or(""));
    if (!(words >> port >> fingerprint)) {
      failure = "the host did not start\n" + tail(folder / "host.log");
    }
  }

  bool ready() const { return failure.empty(); }
  std::unique_ptr<StreamViewer> view(VideoCodec codec, const ScreenSize& size) const {
    auto viewer = std::make_unique<StreamViewer>(Route::host("127.0.0.1", port),
                                                 ClientLink::Config{clientKey, "Bench", fingerprint, std::nullopt},
                                                 codec, size.width, size.height);
    viewer->start();
    return viewer;
  }
  std::string log() const { return tail(folder / "host.log"); }

  TempFolder folder;
  Ed25519PrivateKey clientKey = Ed25519PrivateKey::generate();
  Pipe output;
  std::unique_ptr<ChildProcess> process;
  std::uint16_t port = 0;
  std::string fingerprint;
  std::string failure;
};

std::string runName(const ScreenSize& size, const char* what) { return "BM_E2E/" + size.name() + "/" + what; }

// The host's CPU by thread name, per run.
std::map<std::string, std::string>& threadSplits() {
  static std::map<std::string, std::string> all;
  return all;
}

void reportStream(benchmark::State& state, const FrameRecord::Summary& summary, double cpuSeconds, double peakRssMiB,
                  double seconds) {
  state.SetIterationTime(seconds);
  state.counters["latency_median_ms"] = summary.medianMs;
  state.counters["latency_p95_ms"] = summary.p95Ms;
  state.counters["fps"] = summary.framesPerSecond;
  state.counters["cpu_percent"] = 100 * cpuSeconds / seconds;
  if (summary.pictures > 0) {
    state.counters["cpu_ms_per_picture"] = 1000 * cpuSeconds / static_cast<double>(summary.pictures);
  }
  state.counters["peak_rss_mib"] = peakRssMiB;
  state.counters["unreadable"] = static_cast<double>(summary.unreadable);
  if (summary.captureMedianMs >= 0) {
    state.counters["capture_to_decoded_ms"] = summary.captureMedianMs;
  }
}

void runHost(benchmark::State& state, ScreenSize size, VideoCodec codec) {
  for (auto _ : state) {
    std::string failure;
    Screen* screen = screenFor(size, &failure);
    if (!screen) {
      state.SkipWithError(failure.c_str());
      return;
    }
    screen->painter->start();
    HostUnderTest host(screen->server->display());
    if (!host.ready()) {
      state.SkipWithError(host.failure.c_str());
      return;
    }
    auto viewer = host.view(codec, size);
    if (!viewer->waitForPictures(warmPictures, 30s, &failure)) {
      failure += "\n" + host.log();
      state.SkipWithError(failure.c_str());
      return;
    }
    if (viewer->codec() != codec) {
      state.SkipWithError("the host chose another codec");
      return;
    }
    std::this_thread::sleep_for(warmUp);
    const auto before = ProcessUsage::read(host.process->pid());
    const auto threadsBefore = ProcessUsage::threads(host.process->pid());
    const std::uint32_t from = StampPainter::nowMillis();
    std::this_thread::sleep_for(window);
    const std::uint32_t to = StampPainter::nowMillis();
    const auto after = ProcessUsage::read(host.process->pid());
    const auto threadsAfter = ProcessUsage::threads(host.process->pid());
    if (!before || !after) {
      state.SkipWithError("the host ended");
      return;
    }
    const double seconds = static_cast<double>(to - from) / 1000.0;
    reportStream(state, viewer->record().summarize(from, to), after->cpuSeconds - before->cpuSeconds, after->peakRssMiB,
                 seconds);
    // Where the host's time went, for the summary.
    std::string split;
    for (const auto& [name, cpu] : threadsAfter) {
      const auto earlier = threadsBefore.find(name);
      const double used = cpu - (earlier == threadsBefore.end() ? 0.0 : earlier->second);
      if (used > 0) {
        char part[96];
        std::snprintf(part, sizeof part, "%s%s %.1f%%", split.empty() ? "" : ", ", name.c_str(), 100 * used / seconds);
        split += part;
      }
    }
    threadSplits()[runName(size, codec == VideoCodec::hevc ? "hevc" : "jpeg")] = split;
  }
}

void runStill(benchmark::State& state, ScreenSize size) {
  for (auto _ : state) {
    std::string failure;
    Screen* screen = screenFor(size, &failure);
    if (!screen) {
      state.SkipWithError(failure.c_str());
      return;
    }
    screen->painter->stop();
    HostUnderTest host(screen->server->display());
    if (!host.ready()) {
      state.SkipWithError(host.failure.c_str());
      return;
    }
    auto viewer = host.view(VideoCodec::hevc, size);
    if (!viewer->waitForPictures(1, 30s, &failure)) {
      failure += "\n" + host.log();
      state.SkipWithError(failure.c_str());
      return;
    }
    const std::size_t first = viewer->packets();
    const auto before = ProcessUsage::read(host.process->pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(window);
    const auto after = ProcessUsage::read(host.process->pid());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!before || !after) {
      state.SkipWithError("the host ended");
      return;
    }
    state.SetIterationTime(seconds);
    state.counters["cpu_percent"] = 100 * (after->cpuSeconds - before->cpuSeconds) / seconds;
    state.counters["frames_after_first"] = static_cast<double>(viewer->packets() - first);
    state.counters["peak_rss_mib"] = after->peakRssMiB;
  }
}

void runFfmpeg(benchmark::State& state, ScreenSize size) {
  for (auto _ : state) {
    std::string failure;
    Screen* screen = screenFor(size, &failure);
    if (!screen) {
      state.SkipWithError(failure.c_str());
      return;
    }
    screen->painter->start();
    const double scale = std::min(1.0, static_cast<double>(outputLongSide) / std::max(size.width, size.height));
    FfmpegStream::Settings settings;
    settings.xDisplay = screen->server->display();
    settings.screenWidth = size.width;
    settings.screenHeight = size.height;
    settings.outputWidth = static_cast<int>(size.width * scale) & ~1;
    settings.outputHeight = static_cast<int>(size.height * scale) & ~1;
    // The same pool as the host's encoder: equal settings.
    settings.threads = HEVCEncoder::waveFrontThreads();
    FfmpegStream stream(settings, &failure);
    if (!stream.running()) {
      state.SkipWithError(failure.c_str());
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (stream.record().count() < warmPictures && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    if (stream.record().count() < warmPictures) {
      state.SkipWithError("ffmpeg delivered no pictures");
      return;
    }
    std::this_thread::sleep_for(warmUp);
    const auto before = ProcessUsage::read(stream.encoderPid());
    const auto decoderBefore = ProcessUsage::read(stream.decoderPid());
    const std::uint32_t from = StampPainter::nowMillis();
    std::this_thread::sleep_for(window);
    const std::uint32_t to = StampPainter::nowMillis();
    const auto after = ProcessUsage::read(stream.encoderPid());
    const auto decoderAfter = ProcessUsage::read(stream.decoderPid());
    if (!before || !after || !decoderBefore || !decoderAfter) {
      state.SkipWithError("ffmpeg ended");
      return;
    }
    const double seconds = static_cast<double>(to - from) / 1000.0;
    reportStream(state, stream.record().summarize(from, to), after->cpuSeconds - before->cpuSeconds, after->peakRssMiB,
                 seconds);
    state.counters["decoder_cpu_percent"] = 100 * (decoderAfter->cpuSeconds - decoderBefore->cpuSeconds) / seconds;
  }
}

void registerRuns() {
  for (const ScreenSize& size : sizes) {
    const auto add = [&](const char* what, auto function) {
      benchmark::RegisterBenchmark(runName(size, what).c_str(), function)
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kSecond);
    };
    add("hevc", [size](benchmark::State& state) { runHost(state, size, VideoCodec::hevc); });
    add("jpeg", [size](benchmark::State& state) { runHost(state, size, VideoCodec::jpeg); });
    add("ffmpeg_x265", [size](benchmark::State& state) { runFfmpeg(state, size); });
    add("hevc_still", [size](benchmark::State& state) { runStill(state, size); });
  }
}

void printSummary(const SummaryReporter& reporter) {
  // Run names carry Google Benchmark's suffixes ("/iterations:1/...").
  const auto figure = [&reporter](const std::string& run, const char* name) {
    return reporter.firstCounter(run + "/", name);
  };
  std::printf("\nEnd to end, %d CPU(s), window %.0f s; ours / ffmpeg (lower is better), fps / 30 (1 = held)\n",
              allowedCpus(), static_cast<double>(window.count()) / 1000.0);
  for (const ScreenSize& size : sizes) {
    const std::string reference = runName(size, "ffmpeg_x265");
    const auto ffMedian = figure(reference, "latency_median_ms");
    const auto ffP95 = figure(reference, "latency_p95_ms");
    const auto ffCpu = figure(reference, "cpu_percent");
    const auto ffCost = figure(reference, "cpu_ms_per_picture");
    for (const char* codec : {"hevc", "jpeg"}) {
      const std::string run = runName(size, codec);
      const auto median = figure(run, "latency_median_ms");
      const auto p95 = figure(run, "latency_p95_ms");
      const auto fps = figure(run, "fps");
      const auto cpu = figure(run, "cpu_percent");
      const auto rss = figure(run, "peak_rss_mib");
      if (!median || !fps || !cpu) {
        std::printf("  %s %-4s: no figures\n", size.name().c_str(), codec);
        continue;
      }
      std::printf("  %s %-4s: latency median %.1f ms, p95 %.1f ms; %.1f fps; host CPU %.1f%%, peak RSS %.0f MiB",
                  size.name().c_str(), codec, *median, p95.value_or(0), *fps, *cpu, rss.value_or(0));
      if (ffMedian && ffCpu && *ffMedian > 0 && *ffCpu > 0) {
        std::printf(" | latency %.2f, p95 %.2f, CPU %.2f of ffmpeg's", *median / *ffMedian,
                    p95 && ffP95 && *ffP95 > 0 ? *p95 / *ffP95 : 0.0, *cpu / *ffCpu);
      }
      std::printf(" | fps/30 %.2f\n", *fps / 30.0);
      if (const auto cost = figure(run, "cpu_ms_per_picture")) {
        std::printf("      host CPU per picture %.1f ms", *cost);
        if (ffCost) {
          std::printf(" (ffmpeg %.1f ms, ratio %.2f)", *ffCost, *cost / *ffCost);
        }
        std::printf("; host threads: %s\n", threadSplits()[run].c_str());
      }
    }
    if (ffMedian && ffCpu) {
      std::printf(
          "  %s ffmpeg: latency median %.1f ms, p95 %.1f ms; %.1f fps; x11grab+libx265 CPU %.1f%% "
          "(its decoder %.1f%%)\n",
          size.name().c_str(), *ffMedian, ffP95.value_or(0), figure(reference, "fps").value_or(0), *ffCpu,
          figure(reference, "decoder_cpu_percent").value_or(0));
    }
    const std::string still = runName(size, "hevc_still");
    if (const auto cpu = figure(still, "cpu_percent")) {
      std::printf("  %s still screen: host CPU %.2f%%, %.0f pictures after the first (goal: < 1%%, 0)\n",
                  size.name().c_str(), *cpu, figure(still, "frames_after_first").value_or(-1));
    }
  }
}

}  // namespace
}  // namespace zelvo::bench

int main(int argc, char** argv) {
  using namespace zelvo::bench;
  if (argc == 5 && std::strcmp(argv[1], "--serve-screen") == 0) {
    return runScreenHost(argv[2], argv[3], argv[4]);
  }
  // Our own options, taken out before Google Benchmark reads the rest.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    constexpr const char* windowFlag = "--e2e_window=";
    if (std::strncmp(argv[i], windowFlag, std::strlen(windowFlag)) == 0) {
      window = std::chrono::milliseconds(static_cast<long>(std::stod(argv[i] + std::strlen(windowFlag)) * 1000));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  registerRuns();
  SummaryReporter reporter;
  if (!reporter.run(argc, argv)) {
    return 2;
  }
  printSummary(reporter);
  screens().clear();
  return 0;
}
