// Bursts of the client's requests of which only the newest counts, handed to
// the controller as the pipeline hands them over, back to back from its own
// thread, while the controller runs on the Qt main thread of an application
// with a client session over loopback: 1,000 display choices back and forth
// between two monitors, 200 virtual displays on and off, 1,000 sound
// switches on and off, and 150 pinned lists of 20,000 ids. Capture, the
// display list and the virtual display are the real ones on the test X
// server (a second monitor defined on its right half, removed at the end);
// sound is the real relay on that capture (with the test sound server when
// there is one); the application list reads fakes.
//
// Reported for each: the main thread's longest stretch away from its event
// loop (a frame at 30 Hz is 33 ms) with its CPU time, the main thread's CPU
// time in all and the wall time until the client was told the last
// message's outcome and every hop of the burst had run, how many answers
// of the kind the client got, and the resident memory kept after the burst
// and at its peak.
#include "app/host/capture/capture_factory_x11.h"
#include "app/host/display/display_service_randr.h"
#include "app/host/display/virtual_display_randr.h"
#include "app/host/host_controller.h"
#include "app/host/scheduler/main_scheduler_qt.h"
#include "app/session/x11/x11_connection.h"
#include "app/session/x11/x11_monitor_writer.h"
#include "app/session/x11/x11_monitors.h"
#include "bench/support/main_thread_span.h"
#include "bench/support/summary_reporter.h"
#include "tests/e2e/link_peers.h"
#include "tests/support/control_cases.h"
#include "tests/support/fake_app_catalog.h"
#include "tests/support/fake_display_sleeper.h"
#include "tests/support/fake_idle_clock.h"
#include "tests/support/fake_local_addresses.h"
#include "tests/support/fake_permission_checker.h"
#include "tests/support/fake_power_inhibitor.h"
#include "tests/support/fake_relauncher.h"
#include "tests/support/fake_running_apps.h"
#include "tests/support/fake_settings_store.h"
#include "tests/support/temp_folder.h"
#include "tests/support/x11/x11_test_support.h"
#include "tests/support/x11/xvfb_process.h"

#include <benchmark/benchmark.h>
#include <QGuiApplication>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zelvo;

std::string gDisplay;
std::vector<DisplayInfo> gMonitors;

// Resident memory now and at its peak since the last reset, in MB.
double statusMB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key + ":")) {
      return std::stod(line.substr(key.size() + 1)) / 1024.0;
    }
  }
  return 0;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A client on loopback that keeps the control messages it receives.
class Phone {
public:
  Phone(std::uint16_t port, const Ed25519PrivateKey& key, const std::string& fingerprint) {
    queue_->sync([&] {
      link_ =
          ClientLink::create(Route::host("127.0.0.1", port), clientConfig(key, fingerprint), queue_, testSettings());
      link_->onMessage = [this](WireMessage message) {
        if (auto* control = std::get_if<ControlMessage>(&message)) {
          std::lock_guard lock(mutex_);
          messages_.push_back(*control);
        }
      };
      link_->start(std::chrono::seconds(20));
    });
  }
  ~Phone() {
    queue_->sync([&] { link_.reset(); });
  }
  template <typename Case>
  std::vector<Case> received() {
    std::lock_guard lock(mutex_);
    return casesOf<Case>(messages_);
  }

private:
  std::shared_ptr<SerialQueue> queue_ = std::make_shared<SerialQueue>("bench.phone");
  std::shared_ptr<ClientLink> link_;
  std::mutex mutex_;
  std::vector<ControlMessage> messages_;
};

// The controller as the application makes it on the private server, with a
// trusted client connected.
struct Host {
  TempFolder folder;
  std::shared_ptr<MainSchedulerQt> scheduler = std::make_shared<MainSchedulerQt>();
  std::shared_ptr<FakeRunningApps> running = std::make_shared<FakeRunningApps>();
  std::shared_ptr<FakeAppCatalog> catalog = std::make_shared<FakeAppCatalog>();
  Ed25519PrivateKey clientKey = Ed25519PrivateKey::generate();
  std::unique_ptr<HostController> controller;
  std::unique_ptr<Phone> phone;

  bool make() {
    TrustStore trust(folder.path() / "trusted-devices.json");
    const auto now = TrustedDevice::Date::fromTimePoint(std::chrono::system_clock::now());
    trust.upsert(TrustedDevice{"Phone", Bytes(clientKey.publicKey().begin(), clientKey.publicKey().end()), now, now});
    // Twenty running applications, each with an icon, and the pinned one
    // installed.
    for (int i = 0; i < 20; ++i) {
      const std::string id = "org.example.App" + std::to_string(i);
      catalog->install(id, "App " + std::to_string(i));
      QImage icon(128, 128, QImage::Format_ARGB32);
      icon.fill(QColor::fromRgb(static_cast<QRgb>(0xff000000u | (static_cast<unsigned>(i) * 0x0a0b0cu))));
      catalog->images[id] = icon;
      running->current.processes.push_back({100 + i, "App", id, "/apps/" + id + ".desktop", true});
    }
    running->current.frontPID = 100;

    HostController::Parts parts;
    parts.services.scheduler = scheduler;
    parts.services.settings = std::make_shared<FakeSettingsStore>();
    parts.services.permissions = std::make_shared<FakePermissionChecker>();
    parts.services.powerInhibitor = std::make_shared<FakePowerInhibitor>();
    parts.services.idleClock = std::make_shared<FakeIdleClock>();
    parts.services.displaySleeper = std::make_shared<FakeDisplaySleeper>();
    parts.services.localAddresses = std::make_shared<FakeLocalAddresses>();
    parts.services.relauncher = std::make_shared<FakeRelauncher>();
    parts.services.displays = std::make_shared<DisplayServiceRandr>(scheduler, gDisplay);
    parts.services.captures = std::make_shared<CaptureFactoryX11>(gDisplay);
    parts.services.runningApps = running;
    parts.services.appCatalog = catalog;
    parts.makePhoneDisplay = [] { return std::make_unique<VirtualDisplayRandr>(gDisplay); };
    parts.trustFile = folder.path() / "trusted-devices.json";
    parts.receivedFilesFolder = folder.path() / "Received";
    parts.link = testSettings();
    parts.quitApplication = [] {};
    controller = std::make_unique<HostController>(std::move(parts));
    if (!runUntil([&] { return controller->state() == HostState::SharingState::sharing && controller->port(); })) {
      return false;
    }
    phone = std::make_unique<Phone>(*controller->port(), clientKey, controller->server()->fingerprint());
    return runUntil([&] {
      return controller->activeDeviceName() && !phone->received<ControlMessage::Apps>().empty() && controller->source();
    });
  }

  ~Host() {
    phone.reset();
    controller.reset();
    QCoreApplication::processEvents();
  }

  static bool runUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
  }
};

struct Burst {
  std::size_t count;
  // The i-th message, on the sending thread.
  std::function<void(HostController&, std::size_t i)> request;
  // The answers of the kind the client has got.
  std::function<std::size_t(Phone&)> told;
  // The last message's outcome holds and has been told.
  std::function<bool(Host&, std::size_t toldBefore)> outcome;
};

void runBurst(benchmark::State& state, const Burst& burst) {
  for (auto _ : state) {
    Host host;
    if (!host.make()) {
      state.SkipWithError("the host or its client did not come up");
      return;
    }
    const auto toldBefore = burst.told(*host.phone);
    const double rssBefore = statusMB("VmRSS");
    resetPeak();
    std::atomic<bool> probed{false};
    std::thread sender;
    const auto span = bench::measure(
        [&] {
          sender = std::thread([&] {
            for (std::size_t i = 0; i < burst.count; ++i) burst.request(*host.controller, i);
            // Every hop of the burst has run once this has.
            host.scheduler->post([&probed] { probed = true; });
          });
        },
        [&] { return probed && burst.outcome(host, toldBefore); });
    sender.join();
    if (!span) {
      state.SkipWithError("the last message's outcome never came");
      return;
    }
    state.SetIterationTime(span->wallSeconds);
    state.counters["longest_ms"] = span->longestSeconds * 1e3;
    state.counters["longest_cpu_ms"] = span->longestCpuSeconds * 1e3;
    state.counters["main_ms"] = span->mainSeconds * 1e3;
    state.counters["told"] = static_cast<double>(burst.told(*host.phone) - toldBefore);
    state.counters["rss_kept_mb"] = statusMB("VmRSS") - rssBefore;
    state.counters["rss_peak_mb"] = statusMB("VmHWM") - rssBefore;
  }
}

void BM_SelectDisplayBurst(benchmark::State& state) {
  runBurst(state,
           {1000, [](HostController& c, std::size_t i) { c.pipeline()->onRemoteSelectDisplay(gMonitors[i % 2].id); },
            [](Phone& p) { return p.received<ControlMessage::Displays>().size(); },
            [](Host& h, std::size_t) {
              const auto lists = h.phone->received<ControlMessage::Displays>();
              const auto& source = h.controller->source();
              return source && source->info().id == gMonitors[1].id && !lists.empty() &&
                     lists.back().selected == gMonitors[1].id;
            }});
}

void BM_PhoneDisplayBurst(benchmark::State& state) {
  runBurst(state, {200, [](HostController& c, std::size_t i) { c.pipeline()->onPhoneDisplay(i % 2 == 1, 2.1667); },
                   [](Phone& p) { return p.received<ControlMessage::PhoneDisplayState>().size(); },
                   [](Host& h, std::size_t toldBefore) {
                     // Made and selected, or refused by the server: told so.
                     const auto states = h.phone->received<ControlMessage::PhoneDisplayState>();
                     const bool active = h.controller->phoneDisplayActive();
                     const auto selected = h.controller->selectedDisplayID();
                     return states.size() > toldBefore && states.back().active == active &&
                            (!active || (selected != gMonitors[0].id && selected != gMonitors[1].id));
                   }});
}

void BM_AudioListenBurst(benchmark::State& state) {
  runBurst(state,
           {1000, [](HostController& c, std::size_t i) { c.pipeline()->onAudioListen(i % 2 == 1); },
            [](Phone& p) { return p.received<ControlMessage::AudioState>().size(); },
            [](Host& h, std::size_t) {
              // Told whether the sound came on: with or without a
              // sound server, the answer to listening.
              const auto states = h.phone->received<ControlMessage::AudioState>();
              return h.controller->audioWanted() && !states.empty() &&
                     (states.back().active || states.back().reason == std::string(HostController::soundUnavailable));
            }});
}

void BM_PinnedAppsBurst(benchmark::State& state) {
  runBurst(state, {150,
                   [](HostController& c, std::size_t i) {
                     // Every list differs; the last pins App 19 first.
                     std::vector<std::string> ids;
                     ids.reserve(20000);
                     ids.push_back(i + 1 == 150 ? "org.example.App19" : "org.example.Other" + std::to_string(i));
                     for (int k = 1; k < 20000; ++k) ids.push_back("org.example.Pinned" + std::to_string(k));
                     c.pipeline()->onPinnedApps(std::move(ids));
                   },
                   [](Phone& p) { return p.received<ControlMessage::Apps>().size(); },
                   [](Host& h, std::size_t) {
                     const auto lists = h.phone->received<ControlMessage::Apps>();
                     return !lists.empty() && !lists.back().apps.empty() &&
                            lists.back().apps.front().bundleID == std::optional<std::string>("org.example.App19");
                   }});
}

BENCHMARK(BM_SelectDisplayBurst)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhoneDisplayBurst)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AudioListenBurst)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PinnedAppsBurst)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A second monitor on the right half of the server's one.
bool defineMonitors(X11Connection& connection) {
  auto writer = X11MonitorWriter::open(gDisplay);
  auto monitors = queryMonitors(connection);
  if (!writer || !monitors || monitors->size() != 1) return false;
  const DisplayInfo whole = displayInfo(monitors->front());
  X11MonitorSpec right;
  right.name = connection.internAtom("bench right half");
  right.x = static_cast<std::int32_t>(whole.bounds.width / 2);
  right.width = static_cast<std::uint32_t>(whole.bounds.width / 2);
  right.height = static_cast<std::uint32_t>(whole.bounds.height);
  right.widthMm = 254;
  right.heightMm = 286;
  if (writer->setMonitor(right)) return false;
  monitors = queryMonitors(connection);
  if (!monitors) return false;
  gMonitors = displayInfos(*monitors);
  return gMonitors.size() == 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The test X server (scripts/with-services), whose screen can grow for the
  // virtual display; else a private one of fixed size, which refuses it.
  std::unique_ptr<zelvo::testing::XvfbProcess> server;
  if (const char* display = std::getenv("DISPLAY"); display && *display) {
    gDisplay = display;
  } else {
    server = std::make_unique<zelvo::testing::XvfbProcess>(std::vector<std::string>{"-screen", "0", "1920x1080x24"});
    if (!server->running()) {
      std::fprintf(stderr, "bench_requests: no X server\n");
      return 1;
    }
    gDisplay = server->display();
  }
  auto connection = zelvo::testing::connectTo(gDisplay);
  if (!connection) {
    std::fprintf(stderr, "bench_requests: no connection to %s\n", gDisplay.c_str());
    return 1;
  }
  // The server is left as it was found.
  zelvo::testing::ScreenStateGuard guard(*connection);
  if (!defineMonitors(*connection)) {
    std::fprintf(stderr, "bench_requests: the two monitors could not be defined\n");
    return 1;
  }
  setenv("DISPLAY", gDisplay.c_str(), 1);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  zelvo::bench::SummaryReporter reporter;
  if (!reporter.runWithoutLog(argc, argv)) {
    return 1;
  }
  const struct {
    const char* run;
    const char* what;
  } lines[] = {
      {"BM_SelectDisplayBurst", "1,000 display choices back and forth"},
      {"BM_PhoneDisplayBurst", "200 virtual displays on and off"},
      {"BM_AudioListenBurst", "1,000 sound switches on and off"},
      {"BM_PinnedAppsBurst", "150 pinned lists of 20,000 ids"},
  };
  for (const auto& line : lines) {
    const auto counter = [&](const char* name) { return reporter.firstCounter(line.run, name).value_or(-1); };
    std::printf(
        "%s: main thread held at most %.1f ms (%.1f ms of CPU; a frame is 33 ms), %.0f ms of CPU in all; "
        "%.0f answers; memory kept %+.1f MB, peak %+.1f MB\n",
        line.what, counter("longest_ms"), counter("longest_cpu_ms"), counter("main_ms"), counter("told"),
        counter("rss_kept_mb"), counter("rss_peak_mb"));
  }
  return 0;
}
