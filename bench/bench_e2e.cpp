// The whole road from a change on an X screen to the decoded picture on a
// client, beside ffmpeg on the same screen in the same run. A private Xvfb
// (1920x1080 and 2560x1440) shows a scrolling page with a millisecond time
// code that changes every 33 ms; the host (a child process running real X
// capture, the stream pipeline and the real encoders behind a host server)
// streams it over loopback to a ClientLink that decodes every picture and
// reads its time code. For HEVC and JPEG it reports the latency from the
// change to the decoded picture (median, p95), from capture to the packet's
// arrival and to the decoded picture, the pictures decoded and the bits
// received per second, the host's CPU (user + system over the window, % of
// one core) and peak resident memory; for HEVC also with the screen
// changing only 10 times a second (the encoder never saturated); for a still
// screen the host's CPU and the pictures sent after the first. The
// yardstick is ffmpeg x11grab -> libx265 at the same settings (x265's pool
// as large as the host encoder's) whose packets this process decodes with
// the viewer's decoder, so that both are measured over the same legs. Run
// under `taskset -c 0,1` for the two-core figures: both pools follow the
// CPUs the bench may use, and ffmpeg's threads are held to them.
//
// Options besides Google Benchmark's: --e2e_window=<seconds> (default 10).
#include "app/session/encode/cpu_confinement.h"
#include "app/session/encode/hevc_encoder_ffmpeg.h"
#include "bench/e2e/ffmpeg_stream.h"
#include "bench/e2e/process_usage.h"
#include "bench/e2e/screen_host.h"
#include "bench/e2e/stamp_painter.h"
#include "bench/e2e/stream_viewer.h"
#include "bench/support/summary_reporter.h"
#include "core/link/trust_store.h"
#include "tests/support/temp_folder.h"
#include "tests/support/x11/xvfb_process.h"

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
// A pace of change the encoder keeps up with, even on two CPUs.
constexpr std::chrono::milliseconds unsaturatedPace{100};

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
  if (summary.capturePacketMedianMs >= 0) {
    state.counters["capture_to_packet_ms"] = summary.capturePacketMedianMs;
  }
  state.counters["bits_per_second"] = summary.bitsPerSecond;
}

void runHost(benchmark::State& state, ScreenSize size, VideoCodec codec, const std::string& run,
             std::chrono::milliseconds pace = StampPainter::interval) {
  for (auto _ : state) {
    std::string failure;
    Screen* screen = screenFor(size, &failure);
    if (!screen) {
      state.SkipWithError(failure.c_str());
      return;
    }
    screen->painter->start(pace);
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
    threadSplits()[run] = split;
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
    // libx265 gives its threads the whole NUMA node as they start; by now
    // they all have. Held to the bench's CPUs, as the host holds its own.
    const auto cpus = CpuConfinement::ofCallingThread();
    if (cpus) {
      cpus->confineThreadsOf(stream.encoderPid());
    }
    std::this_thread::sleep_for(warmUp);
    if (cpus) {
      cpus->confineThreadsOf(stream.encoderPid());
    }
    const auto before = ProcessUsage::read(stream.encoderPid());
    const std::uint32_t from = StampPainter::nowMillis();
    std::this_thread::sleep_for(window);
    const std::uint32_t to = StampPainter::nowMillis();
    const auto after = ProcessUsage::read(stream.encoderPid());
    if (!before || !after) {
      state.SkipWithError("ffmpeg ended");
      return;
    }
    const double seconds = static_cast<double>(to - from) / 1000.0;
    reportStream(state, stream.record().summarize(from, to), after->cpuSeconds - before->cpuSeconds, after->peakRssMiB,
                 seconds);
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
    add("hevc", [size](benchmark::State& state) { runHost(state, size, VideoCodec::hevc, runName(size, "hevc")); });
    add("hevc_10fps", [size](benchmark::State& state) {
      runHost(state, size, VideoCodec::hevc, runName(size, "hevc_10fps"), unsaturatedPace);
    });
    add("jpeg", [size](benchmark::State& state) { runHost(state, size, VideoCodec::jpeg, runName(size, "jpeg")); });
    add("ffmpeg_x265", [size](benchmark::State& state) { runFfmpeg(state, size); });
    add("hevc_still", [size](benchmark::State& state) { runStill(state, size); });
  }
}

// The machine the figures belong to: absolute figures do not carry to
// another one, ratios within one run do.
std::string machine() {
  std::ifstream info("/proc/cpuinfo");
  std::string model = "unknown CPU";
  std::string clock;
  for (std::string line; std::getline(info, line) && clock.empty();) {
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon + 2 > line.size()) {
      continue;
    }
    const std::string value = line.substr(colon + 2);
    if (line.rfind("model name", 0) == 0) {
      model = value;
    } else if (line.rfind("cpu MHz", 0) == 0) {
      clock = value.substr(0, value.find('.')) + " MHz";
    }
  }
  return model + (clock.empty() ? "" : " at " + clock);
}

std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  double one = 0;
  double five = 0;
  file >> one >> five;
  char text[64];
  std::snprintf(text, sizeof text, "%.1f (1 min), %.1f (5 min)", one, five);
  return text;
}

void printSummary(const SummaryReporter& reporter, const std::string& loadBefore) {
  // Run names carry Google Benchmark's suffixes ("/iterations:1/...").
  const auto figure = [&reporter](const std::string& run, const char* name) {
    return reporter.firstCounter(run + "/", name);
  };
  const auto ratio = [](std::optional<double> ours, std::optional<double> theirs) {
    return ours && theirs && *theirs > 0 ? *ours / *theirs : 0.0;
  };
  std::printf("\nEnd to end on %s, %d CPU(s), window %.0f s; load average before %s, after %s\n", machine().c_str(),
              allowedCpus(), static_cast<double>(window.count()) / 1000.0, loadBefore.c_str(), loadAverage().c_str());
  std::printf(
      "Legs: change = screen change -> decoded picture; capture -> packet / -> decoded, from the sender's capture "
      "time.\nRatios are ours / ffmpeg's in this run (lower is better); fps / 30 (1 = held).\n");
  for (const ScreenSize& size : sizes) {
    const std::string reference = runName(size, "ffmpeg_x265");
    const auto ffChange = figure(reference, "latency_median_ms");
    const auto ffPacket = figure(reference, "capture_to_packet_ms");
    const auto ffDecoded = figure(reference, "capture_to_decoded_ms");
    const auto ffCpu = figure(reference, "cpu_percent");
    const auto ffCost = figure(reference, "cpu_ms_per_picture");
    for (const char* codec : {"hevc", "hevc_10fps", "jpeg"}) {
      const std::string run = runName(size, codec);
      const auto change = figure(run, "latency_median_ms");
      const auto p95 = figure(run, "latency_p95_ms");
      const auto packet = figure(run, "capture_to_packet_ms");
      const auto decoded = figure(run, "capture_to_decoded_ms");
      const auto fps = figure(run, "fps");
      const auto cpu = figure(run, "cpu_percent");
      if (!change || !fps || !cpu) {
        std::printf("  %s %-10s: no figures\n", size.name().c_str(), codec);
        continue;
      }
      std::printf(
          "  %s %-10s: change %.1f ms (p95 %.1f), capture->packet %.1f ms, ->decoded %.1f ms; %.1f fps, "
          "%.2f Mbit/s; host CPU %.1f%%, peak RSS %.0f MiB\n",
          size.name().c_str(), codec, *change, p95.value_or(0), packet.value_or(-1), decoded.value_or(-1), *fps,
          figure(run, "bits_per_second").value_or(0) / 1e6, *cpu, figure(run, "peak_rss_mib").value_or(0));
      if (std::string(codec) == "hevc") {
        std::printf("      ratios: change %.2f, capture->packet %.2f, capture->decoded %.2f, CPU %.2f",
                    ratio(change, ffChange), ratio(packet, ffPacket), ratio(decoded, ffDecoded), ratio(cpu, ffCpu));
        const auto calm = figure(runName(size, "hevc_10fps"), "capture_to_packet_ms");
        std::printf("; capture->packet / at 10 changes a second %.2f; fps/30 %.2f\n", ratio(packet, calm), *fps / 30.0);
      }
      if (const auto cost = figure(run, "cpu_ms_per_picture")) {
        std::printf("      host CPU per picture %.1f ms", *cost);
        if (ffCost && std::string(codec) != "jpeg") {
          std::printf(" (ffmpeg %.1f ms, ratio %.2f)", *ffCost, *cost / *ffCost);
        }
        std::printf("; host threads: %s\n", threadSplits()[run].c_str());
      }
    }
    if (ffChange && ffCpu) {
      std::printf(
          "  %s ffmpeg    : change %.1f ms (p95 %.1f), grab->packet %.1f ms, ->decoded %.1f ms; %.1f fps, %.2f Mbit/s; "
          "x11grab+libx265 CPU %.1f%%\n",
          size.name().c_str(), *ffChange, figure(reference, "latency_p95_ms").value_or(0), ffPacket.value_or(-1),
          ffDecoded.value_or(-1), figure(reference, "fps").value_or(0),
          figure(reference, "bits_per_second").value_or(0) / 1e6, *ffCpu);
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
  const std::string loadBefore = loadAverage();
  SummaryReporter reporter;
  if (!reporter.run(argc, argv)) {
    return 2;
  }
  printSummary(reporter, loadBefore);
  screens().clear();
  return 0;
}
