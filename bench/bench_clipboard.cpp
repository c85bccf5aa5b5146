// The main thread's share of what crosses the clipboard bridge, on a real X
// server with xclip as the other program: a photo-like 6000 x 6600 PNG from
// the client, the event loop run until it is on the clipboard; a smooth one
// (small enough for the client to send) read off the clipboard by another
// program; a photo-like one copied in another program while the client
// syncs, the event loop run until the bridge is done with it (its PNG is
// over the size the client takes, so it is not sent); 20 quick copies of
// texts and pictures in other programs; a burst of the client's pictures and
// texts; and, for the machine's noise, nothing at all. What is counted is
// the main thread's own CPU time over that span (the loop sleeps while it
// waits for events, so waiting costs nothing), the longest the main thread
// went without serving its event loop (a heartbeat timer ticks every 2 ms;
// blocking waits count here, waits for a processor that other threads hold
// do not) and the CPU time it spent in that longest stretch, and the wall
// time until the bridge is done. On a loaded machine a sleeping loop may
// also wake late: a long stretch with little CPU time and no blocking call
// of the code under test is that.
#include "app/session/clipboard/clipboard_bridge.h"
#include "bench/support/bench_display.h"
#include "bench/support/main_thread_span.h"
#include "bench/support/summary_reporter.h"
#include "tests/support/x11/xvfb_process.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QByteArray>
#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 6000;
constexpr int kHeight = 6600;
// The quick copies and the burst: pictures of about 3 MB as PNG.
constexpr int kSmallWidth = 1400;
constexpr int kSmallHeight = 1000;
constexpr int kQuickChanges = 20;

QClipboard& clipboard() { return *QGuiApplication::clipboard(); }

bool pictureOnClipboard() {
  const QMimeData* contents = clipboard().mimeData();
  return contents != nullptr && clipboard().ownsClipboard() &&
         (contents->hasImage() || contents->hasFormat(QStringLiteral("image/png")));
}

// Soft gradients with sensor-like noise, so that the PNG is of a photo's
// size, not a flat picture's.
QImage photoLike(int width, int height, unsigned seed) {
  QImage image(width, height, QImage::Format_RGB32);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(0, 3);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      row[x] = qRgb(40 + x * 150 / width + noise(random), 60 + y * 150 / height + noise(random),
                    90 + (x + y) * 100 / (width + height) + noise(random));
    }
  }
  return image;
}

QByteArray pngOf(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  writer.write(image);
  return bytes;
}

zelvo::Bytes bytesOf(const QByteArray& bytes) { return zelvo::Bytes(bytes.begin(), bytes.end()); }

const QByteArray& largePng() {
  static const QByteArray png = pngOf(photoLike(kWidth, kHeight, 19));
  return png;
}

// A picture of that size that a client can send: smooth, so that its PNG
// stays within the client's message size.
const QByteArray& largeSmoothPng() {
  static const QByteArray png = [] {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y) {
      auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < kWidth; ++x) {
        row[x] = qRgb(40 + x * 150 / kWidth, 60 + y * 150 / kHeight, 90 + (x + y) * 100 / (kWidth + kHeight));
      }
    }
    return pngOf(image);
  }();
  return png;
}

const std::vector<QByteArray>& smallPngs() {
  static const std::vector<QByteArray> pngs = [] {
    std::vector<QByteArray> pngs;
    for (unsigned i = 0; i < 4; ++i) {
      pngs.push_back(pngOf(photoLike(kSmallWidth, kSmallHeight, 23 + i)));
    }
    return pngs;
  }();
  return pngs;
}

// Files for xclip to copy from, gone with the process.
QTemporaryDir& scratch() {
  static QTemporaryDir dir;
  return dir;
}

QString fileWith(const QString& name, const QByteArray& contents) {
  const QString path = scratch().filePath(name);
  QFile file(path);
  if (!file.exists() && file.open(QIODevice::WriteOnly)) {
    file.write(contents);
  }
  return path;
}

// Another program that owns the clipboard with the file's contents as
// `target` until it loses it or this object goes.
class Copier {
public:
  Copier(const QString& path, const QString& target) {
    // Not waited for: that would hold the main thread.
    process_.start("xclip", {"-quiet", "-selection", "clipboard", "-t", target, "-i", path});
  }
  ~Copier() {
    process_.kill();
    process_.waitForFinished();
  }
  Copier(const Copier&) = delete;
  Copier& operator=(const Copier&) = delete;

private:
  QProcess process_;
};

// Runs `measure` every iteration and reports the mean main-thread and wall
// times, the latter under `wallName`, and the longest stall of all.
template <typename Prepare, typename Begin, typename Done>
void measureEach(benchmark::State& state, const char* wallName, Prepare prepare, Begin begin, Done done) {
  zelvo::bench::Span total;
  double longest = 0;
  double longestCpu = 0;
  for (auto _ : state) {
    prepare();
    const auto span = zelvo::bench::measure(begin, done);
    if (!span) {
      state.SkipWithError("the bridge never finished");
      return;
    }
    total.mainSeconds += span->mainSeconds;
    total.wallSeconds += span->wallSeconds;
    if (span->longestSeconds > longest) {
      longest = span->longestSeconds;
      longestCpu = span->longestCpuSeconds;
    }
    state.SetIterationTime(span->mainSeconds);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["main_ms"] = total.mainSeconds / n * 1e3;
  state.counters["longest_ms"] = longest * 1e3;
  state.counters["longest_cpu_ms"] = longestCpu * 1e3;
  state.counters[wallName] = total.wallSeconds / n * 1e3;
}

// Runs the event loop until `done`, outside any measure.
template <typename Done>
void settle(Done done) {
  const auto start = Clock::now();
  while (!done() && Clock::now() - start < std::chrono::minutes(1)) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
}

void takeClipboardBack() {
  clipboard().setText(QStringLiteral("reset"));
  settle([] { return clipboard().ownsClipboard(); });
}

// The client's pictures reach the bridge as the controller hands them over,
// moved: copies for each run are made before it.
void BM_ClientPictureOnTheMainThread(benchmark::State& state) {
  const zelvo::Bytes png = bytesOf(largePng());
  zelvo::ClipboardBridge bridge;
  std::optional<zelvo::Bytes> sent;
  measureEach(
      state, "applied_ms",
      [&] {
        takeClipboardBack();
        sent = png;
      },
      [&] { bridge.apply(std::nullopt, std::move(sent), std::nullopt); }, pictureOnClipboard);
  state.counters["png_MB"] = static_cast<double>(png.size()) / 1e6;
}
BENCHMARK(BM_ClientPictureOnTheMainThread)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

// Another program reads the client's picture off the clipboard.
void BM_ClientPictureReadByAnotherProgram(benchmark::State& state) {
  const zelvo::Bytes png = bytesOf(largeSmoothPng());
  zelvo::ClipboardBridge bridge;
  takeClipboardBack();
  bridge.apply(std::nullopt, png, std::nullopt);
  settle([&] { return !bridge.isDecoding(); });
  QProcess reader;
  reader.setStandardOutputFile(QProcess::nullDevice());
  measureEach(
      state, "read_ms", [] {},
      [&] {
        reader.start("xclip", {"-selection", "clipboard", "-t", "image/png", "-o"});
      },
      [&] { return reader.state() == QProcess::NotRunning && reader.exitStatus() == QProcess::NormalExit; });
  state.counters["png_MB"] = static_cast<double>(png.size()) / 1e6;
}
BENCHMARK(BM_ClientPictureReadByAnotherProgram)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ComputerPictureOnTheMainThread(benchmark::State& state) {
  const QString path = fileWith("large.png", largePng());
  zelvo::ClipboardBridge bridge;
  bridge.setSyncing(true);
  std::unique_ptr<Copier> copier;
  measureEach(
      state, "done_ms",
      [&] {
        copier.reset();
        takeClipboardBack();
        bridge.poll();
      },
      [&] { copier = std::make_unique<Copier>(path, "image/png"); },
      // Polled until the copy is seen and the bridge is done with it.
      [&, seen = false]() mutable {
        bridge.poll();
        seen = seen || bridge.isEncoding();
        return seen && !bridge.isEncoding();
      });
  state.counters["png_MB"] = static_cast<double>(largePng().size()) / 1e6;
}
BENCHMARK(BM_ComputerPictureOnTheMainThread)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Twenty copies in other programs, pictures and texts by turns, each made
// as soon as the one before has the clipboard; then a last text, which the
// bridge sends once it is done with the rest.
void BM_QuickChangesOnTheMainThread(benchmark::State& state) {
  QString script = "set -e\n";
  for (int i = 0; i < kQuickChanges; ++i) {
    if (i % 2 == 0) {
      const QString path = fileWith(QString("small%1.png").arg(i / 2 % 4), smallPngs()[i / 2 % 4]);
      script += "xclip -selection clipboard -t image/png -i " + path + "\n";
    } else {
      script += QString("echo -n 'text %1' | xclip -selection clipboard\n").arg(i);
    }
  }
  script += "echo -n last | xclip -selection clipboard\n";
  zelvo::ClipboardBridge bridge;
  bool last = false;
  bridge.send = [&](const zelvo::ControlMessage& message) {
    const auto* clip = std::get_if<zelvo::ControlMessage::Clipboard>(&message);
    last = last || (clip && clip->text == "last");
  };
  bridge.setSyncing(true);
  QProcess copies;
  measureEach(
      state, "done_ms",
      [&] {
        takeClipboardBack();
        bridge.poll();
        last = false;
      },
      [&] {
        copies.start("sh", {"-c", script});
      },
      [&] {
        bridge.poll();
        return last && copies.state() == QProcess::NotRunning && !bridge.isEncoding();
      });
}
BENCHMARK(BM_QuickChangesOnTheMainThread)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The client sends pictures and texts by turns, as fast as they come.
void BM_ClientBurstOnTheMainThread(benchmark::State& state) {
  std::vector<zelvo::Bytes> pngs;
  for (const QByteArray& png : smallPngs()) {
    pngs.push_back(bytesOf(png));
  }
  zelvo::ClipboardBridge bridge;
  std::vector<std::optional<zelvo::Bytes>> sent;
  measureEach(
      state, "applied_ms",
      [&] {
        takeClipboardBack();
        sent.clear();
        for (int i = 0; i <= kQuickChanges; i += 2) {
          sent.emplace_back(pngs[i / 2 % pngs.size()]);
        }
      },
      [&] {
        for (int i = 0; i < kQuickChanges; ++i) {
          if (i % 2 == 0) {
            bridge.apply(std::nullopt, std::move(sent[i / 2]), std::nullopt);
          } else {
            bridge.apply("text " + std::to_string(i), std::nullopt, std::nullopt);
          }
        }
        bridge.apply(std::nullopt, std::move(sent.back()), std::nullopt);
      },
      [&] { return !bridge.isDecoding() && pictureOnClipboard(); });
}
BENCHMARK(BM_ClientBurstOnTheMainThread)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The event loop alone for two seconds: the floor that the machine's own
// load puts under the longest stretches above.
void BM_NothingOnTheMainThread(benchmark::State& state) {
  Clock::time_point until;
  measureEach(
      state, "done_ms", [] {}, [&] { until = Clock::now() + std::chrono::seconds(2); },
      [&] { return Clock::now() >= until; });
}
BENCHMARK(BM_NothingOnTheMainThread)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The bridge on a real X server with xclip as the other program: $DISPLAY,
  // or a private Xvfb when none is set.
  std::unique_ptr<zelvo::testing::XvfbProcess> server;
  const std::string display = zelvo::bench::displayOrPrivateXvfb("bench_clipboard", "1280x800x24", server);
  if (display.empty()) {
    return 1;
  }
  setenv("DISPLAY", display.c_str(), 1);
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication application(argc, argv);
  zelvo::bench::SummaryReporter reporter;
  if (!reporter.runWithoutLog(argc, argv)) {
    return 1;
  }
  const struct {
    const char* run;
    const char* wall;
    const char* what;
  } lines[] = {
      {"BM_ClientPictureOnTheMainThread", "applied_ms", "a 6000x6600 picture from the client, on the clipboard"},
      {"BM_ClientPictureReadByAnotherProgram", "read_ms",
       "a smooth 6000x6600 picture of the client's read by another program"},
      {"BM_ComputerPictureOnTheMainThread", "done_ms", "a 6000x6600 picture copied in another program, done"},
      {"BM_QuickChangesOnTheMainThread", "done_ms", "20 quick copies of pictures and texts in other programs, done"},
      {"BM_ClientBurstOnTheMainThread", "applied_ms", "a burst of 21 pictures and texts from the client, applied"},
      {"BM_NothingOnTheMainThread", "done_ms", "nothing at all for 2 s"},
  };
  for (const auto& line : lines) {
    const auto main = reporter.firstCounter(line.run, "main_ms");
    const auto longest = reporter.firstCounter(line.run, "longest_ms");
    const auto longestCpu = reporter.firstCounter(line.run, "longest_cpu_ms");
    const auto wall = reporter.firstCounter(line.run, line.wall);
    if (main && longest && longestCpu && wall) {
      std::printf("%s: %.1f ms of the main thread, at most %.1f ms at a stretch (%.1f ms of CPU), after %.1f ms\n",
                  line.what, *main, *longest, *longestCpu, *wall);
    }
  }
  return 0;
}
