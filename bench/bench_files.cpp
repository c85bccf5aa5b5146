// The main thread while a client floods file starts: the controller on a
// driven main scheduler, each start handed to the pipeline's file callback
// as the pipeline hands it over (empty files, saved at once), then a probe
// posted to the main thread. Reported: how long the probe waited for the
// main thread (what a new session's first messages would wait), the main
// thread's own CPU time in the controller's work until every file was saved
// and its answer served, and the wall time until then. Once with every file
// named alike, once with distinct names.
//
// Then the same flood as the application runs it: the controller on the Qt
// main thread, whose event loop runs, and a status line drawn by Qt Quick
// from the controller's last event, as the dashboard's is. Reported: the
// main thread's span (its own CPU time) until every file is saved and the
// line shows the newest, that span per saved file, and how often the line
// was told.
#include "app/host/host_controller.h"
#include "app/host/scheduler/main_scheduler_qt.h"
#include "bench/support/main_thread_span.h"
#include "bench/support/summary_reporter.h"
#include "tests/support/fake_capture_factory.h"
#include "tests/support/fake_display_service.h"
#include "tests/support/fake_display_sleeper.h"
#include "tests/support/fake_idle_clock.h"
#include "tests/support/fake_local_addresses.h"
#include "tests/support/fake_main_scheduler.h"
#include "tests/support/fake_permission_checker.h"
#include "tests/support/fake_power_inhibitor.h"
#include "tests/support/fake_relauncher.h"
#include "tests/support/fake_settings_store.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using zelvo::bench::threadSeconds;

std::size_t filesIn(const std::filesystem::path& folder) {
  std::error_code ignored;
  auto entries = std::filesystem::directory_iterator(folder, ignored);
  return static_cast<std::size_t>(std::distance(entries, std::filesystem::directory_iterator()));
}

std::unique_ptr<zelvo::HostController> makeController(const std::shared_ptr<zelvo::MainScheduler>& scheduler,
                                                      const std::filesystem::path& folder) {
  auto settings = std::make_shared<zelvo::FakeSettingsStore>();
  settings->setBool("shareOnLaunch", false);
  auto displays = std::make_shared<zelvo::FakeDisplayService>();
  displays->setDisplays({zelvo::FakeDisplayService::display(1, "Bench")});
  displays->setMainDisplayID(1);
  zelvo::HostController::Parts parts;
  parts.services.scheduler = scheduler;
  parts.services.settings = settings;
  parts.services.permissions = std::make_shared<zelvo::FakePermissionChecker>();
  parts.services.powerInhibitor = std::make_shared<zelvo::FakePowerInhibitor>();
  parts.services.idleClock = std::make_shared<zelvo::FakeIdleClock>();
  parts.services.displaySleeper = std::make_shared<zelvo::FakeDisplaySleeper>();
  parts.services.localAddresses = std::make_shared<zelvo::FakeLocalAddresses>();
  parts.services.relauncher = std::make_shared<zelvo::FakeRelauncher>();
  parts.services.displays = displays;
  parts.services.captures = std::make_shared<zelvo::FakeCaptureFactory>();
  parts.trustFile = folder / "trusted-devices.json";
  parts.link.listenAddress = "127.0.0.1";
  parts.receivedFilesFolder = folder / "Received";
  parts.quitApplication = [] {};
  return std::make_unique<zelvo::HostController>(std::move(parts));
}

void floodFileStarts(benchmark::State& state, bool sameName) {
  const auto count = static_cast<std::size_t>(state.range(0));
  double probeWait = 0;
  double mainCpu = 0;
  double untilSaved = 0;
  for (auto _ : state) {
    zelvo::TempFolder folder;
    auto scheduler = std::make_shared<zelvo::FakeMainScheduler>();
    auto controller = makeController(scheduler, folder.path());
    scheduler->runPending();
    const auto received = folder.path() / "Received";

    const auto start = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
      controller->pipeline()->onFileStart(zelvo::Uuid::random(), sameName ? "same.txt" : std::to_string(i) + ".txt", 0);
    }
    Clock::time_point probed;
    const auto posted = Clock::now();
    scheduler->post([&probed] { probed = Clock::now(); });
    double cpu = threadSeconds();
    scheduler->runPending();
    mainCpu += threadSeconds() - cpu;
    // The saving may go on off the main thread: once it is done, the main
    // thread serves what came back of it.
    controller->files().transferCount();
    cpu = threadSeconds();
    scheduler->runPending();
    mainCpu += threadSeconds() - cpu;
    const auto saved = Clock::now();
    if (filesIn(received) != count) {
      state.SkipWithError("not every file was saved");
      break;
    }
    probeWait += std::chrono::duration<double>(probed - posted).count();
    untilSaved += std::chrono::duration<double>(saved - start).count();
    controller.reset();
    scheduler->runPending();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["probe_wait_ms"] = probeWait / runs * 1e3;
  state.counters["main_cpu_ms"] = mainCpu / runs * 1e3;
  state.counters["saved_ms"] = untilSaved / runs * 1e3;
}

void BM_FileStartFloodSameName(benchmark::State& state) { floodFileStarts(state, true); }
void BM_FileStartFloodDistinctNames(benchmark::State& state) { floodFileStarts(state, false); }

BENCHMARK(BM_FileStartFloodSameName)->Arg(3000)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileStartFloodDistinctNames)->Arg(3000)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The dashboard's last-event line, alone in an offscreen window.
constexpr char kStatusLine[] = R"(
import QtQuick
Window {
  required property QtObject host
  width: 480; height: 40; visible: true
  Text { anchors.fill: parent; font.pixelSize: 12; elide: Text.ElideRight; text: host.lastEvent ?? "" }
}
)";

void BM_SavedFilesOnTheStatusLine(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::string newest = "Received " + std::to_string(count - 1) + ".txt in Downloads \u203A Zelvo";
  zelvo::bench::Span total;
  double longest = 0;
  double told = 0;
  for (auto _ : state) {
    zelvo::TempFolder folder;
    auto controller = makeController(std::make_shared<zelvo::MainSchedulerQt>(), folder.path());
    QQmlApplicationEngine engine;
    engine.setInitialProperties({{"host", QVariant::fromValue<QObject*>(controller.get())}});
    engine.loadData(kStatusLine);
    if (engine.rootObjects().isEmpty()) {
      state.SkipWithError("the status line did not load");
      return;
    }
    // The controller's own start-up work first.
    for (int i = 0; i < 10; ++i) {
      QCoreApplication::processEvents();
    }
    int changes = 0;
    QObject::connect(controller.get(), &zelvo::HostState::lastEventChanged, [&changes] { ++changes; });
    // The files are saved in the order they started: the newest is the last.
    const auto span = zelvo::bench::measure(
        [&] {
          for (std::size_t i = 0; i < count; ++i) {
            controller->pipeline()->onFileStart(zelvo::Uuid::random(), std::to_string(i) + ".txt", 0);
          }
        },
        [&] { return controller->lastEvent() == newest; });
    if (!span || filesIn(folder.path() / "Received") != count) {
      state.SkipWithError("not every file was saved and told");
      return;
    }
    total.mainSeconds += span->mainSeconds;
    total.wallSeconds += span->wallSeconds;
    longest = std::max(longest, span->longestSeconds);
    told += changes;
    state.SetIterationTime(span->mainSeconds);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["main_ms"] = total.mainSeconds / runs * 1e3;
  state.counters["main_ms_per_file"] = total.mainSeconds / runs * 1e3 / static_cast<double>(count);
  state.counters["longest_ms"] = longest * 1e3;
  state.counters["saved_ms"] = total.wallSeconds / runs * 1e3;
  state.counters["line_told"] = told / runs;
}

BENCHMARK(BM_SavedFilesOnTheStatusLine)->Arg(3000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QGuiApplication application(argc, argv);
  zelvo::bench::SummaryReporter reporter;
  return reporter.runWithoutLog(argc, argv) ? 0 : 1;
}
