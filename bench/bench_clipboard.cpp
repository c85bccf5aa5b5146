// The main thread's share of a large picture crossing the clipboard bridge,
// either way: a photo-like 6000 x 6600 PNG from the client, the event loop
// run until the picture is on the clipboard; and the same picture copied
// here while the client syncs, the event loop run until the bridge is done
// with it (its PNG is over the size the client takes, so it is not sent).
// What is counted is the main thread's own CPU time over that span (the loop
// sleeps while it waits for events, so waiting costs nothing), against the
// wall time until the bridge is done.
#include "app/session/clipboard/clipboard_bridge.h"
#include "bench/support/main_thread_span.h"
#include "bench/support/summary_reporter.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QByteArray>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QMimeData>

#include <cstdio>
#include <optional>
#include <random>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 6600;

QClipboard& clipboard() { return *QGuiApplication::clipboard(); }

bool pictureOnClipboard() {
  const QMimeData* contents = clipboard().mimeData();
  return contents != nullptr && contents->hasImage();
}

// Soft gradients with sensor-like noise, so that the PNG is of a photo's
// size, not a flat picture's.
const QImage& largeImage() {
  static const QImage image = [] {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    std::mt19937 random(19);
    std::uniform_int_distribution<int> noise(0, 3);
    for (int y = 0; y < kHeight; ++y) {
      auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < kWidth; ++x) {
        row[x] = qRgb(40 + x * 150 / kWidth + noise(random), 60 + y * 150 / kHeight + noise(random),
                      90 + (x + y) * 100 / (kWidth + kHeight) + noise(random));
      }
    }
    return image;
  }();
  return image;
}

const zelvo::Bytes& largePicture() {
  static const zelvo::Bytes png = [] {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(largeImage());
    return zelvo::Bytes(bytes.begin(), bytes.end());
  }();
  return png;
}

// Runs `measure` every iteration and reports the mean main-thread and wall
// times, the latter under `wallName`.
template <typename Prepare, typename Begin, typename Done>
void measureEach(benchmark::State& state, const char* wallName, Prepare prepare, Begin begin, Done done) {
  zelvo::bench::Span total;
  for (auto _ : state) {
    prepare();
    const auto span = zelvo::bench::measure(begin, done);
    if (!span) {
      state.SkipWithError("the bridge never finished with the picture");
      return;
    }
    total.mainSeconds += span->mainSeconds;
    total.wallSeconds += span->wallSeconds;
    state.SetIterationTime(span->mainSeconds);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["main_ms"] = total.mainSeconds / n * 1e3;
  state.counters[wallName] = total.wallSeconds / n * 1e3;
}

void BM_ClientPictureOnTheMainThread(benchmark::State& state) {
  const zelvo::Bytes& png = largePicture();
  zelvo::ClipboardBridge bridge;
  measureEach(
      state, "applied_ms",
      [] {
        clipboard().clear();
        QCoreApplication::processEvents();
      },
      [&] { bridge.apply(std::nullopt, png, false); }, pictureOnClipboard);
  state.counters["png_MB"] = static_cast<double>(png.size()) / 1e6;
}
BENCHMARK(BM_ClientPictureOnTheMainThread)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

void BM_ComputerPictureOnTheMainThread(benchmark::State& state) {
  const QImage& image = largeImage();
  zelvo::ClipboardBridge bridge;
  bridge.setSyncing(true);
  measureEach(
      state, "done_ms",
      [&] {
        clipboard().setImage(image);
        QCoreApplication::processEvents();
      },
      [&] { bridge.poll(); }, [&] { return !bridge.isEncoding(); });
}
BENCHMARK(BM_ComputerPictureOnTheMainThread)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The bridge's clipboard without a display: Qt's own in-process one.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QGuiApplication application(argc, argv);
  zelvo::bench::SummaryReporter reporter;
  if (!reporter.run(argc, argv)) {
    return 1;
  }
  const auto main = reporter.counter("BM_ClientPictureOnTheMainThread/iterations:8/manual_time", "main_ms");
  const auto applied = reporter.counter("BM_ClientPictureOnTheMainThread/iterations:8/manual_time", "applied_ms");
  if (main && applied) {
    std::printf("a %dx%d picture from the client: %.1f ms of the main thread, on the clipboard after %.1f ms\n", kWidth,
                kHeight, *main, *applied);
  }
  const auto mainOut = reporter.counter("BM_ComputerPictureOnTheMainThread/iterations:3/manual_time", "main_ms");
  const auto done = reporter.counter("BM_ComputerPictureOnTheMainThread/iterations:3/manual_time", "done_ms");
  if (mainOut && done) {
    std::printf("a %dx%d picture for the client: %.1f ms of the main thread, done after %.1f ms\n", kWidth, kHeight,
                *mainOut, *done);
  }
  return 0;
}
