// One build of the application list on the main thread, as every pinned
// list, launch, quit and focus change makes one: 200 windows of 20
// applications on the X server ($DISPLAY, or a private Xvfb), read through
// the real EWMH adapter; ten of the applications are installed desktop
// entries (in a temporary XDG data folder read by GIO) whose themed icons are
// missing, ten have no entry and their windows no icon. So every icon is a
// miss: the worst case for a rebuild, since a found icon is rendered once.
//
// Reported: the first build (nothing cached yet) and each build after it,
// which is what a focus change costs; a frame at 30 Hz is 33 ms. Then what
// one openApp costs the main thread: for an application that runs with
// windows (brought forward), and for installed ones that do not run
// (launched).
#include "app/host/apps/app_catalog_gio.h"
#include "app/host/apps/app_list_control.h"
#include "app/host/apps/running_apps_ewmh.h"
#include "app/session/x11/x11_connection.h"
#include "bench/support/bench_display.h"
#include "bench/support/summary_reporter.h"
#include "tests/support/temp_folder.h"
#include "tests/support/x11/xvfb_process.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace zelvo;
using Clock = std::chrono::steady_clock;

constexpr int kApplications = 20;
constexpr int kWindowsEach = 10;
constexpr std::uint32_t kFirstPID = 70000;
// Installed entries that do not run.
constexpr int kIdleEntries = 8;

// The desktop entries: "org.zelvo.BenchN" for the first ten, matched to
// their windows by StartupWMClass, each with an icon name that no theme has.
void writeEntries(const std::filesystem::path& data) {
  const auto apps = data / "applications";
  std::filesystem::create_directories(apps);
  for (int i = 0; i < kApplications / 2; ++i) {
    std::ofstream(apps / ("org.zelvo.Bench" + std::to_string(i) + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=Bench " << i << "\nExec=true\nIcon=zelvo-bench-missing-" << i
        << "\nStartupWMClass=ZelvoBench" << i << "\n";
  }
  for (int i = 0; i < kIdleEntries; ++i) {
    std::ofstream(apps / ("org.zelvo.BenchIdle" + std::to_string(i) + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=Bench idle " << i << "\nExec=true\n";
  }
}

// 200 normal windows with pids and classes, listed on the root as a window
// manager would; gone with the connection.
class Windows {
public:
  explicit Windows(const std::string& display) : connection_(X11Connection::open(display)) {
    if (!connection_) return;
    auto* c = connection_->get();
    const xcb_atom_t pidAtom = connection_->internAtom("_NET_WM_PID");
    std::vector<xcb_window_t> windows;
    for (int app = 0; app < kApplications; ++app) {
      const std::uint32_t pid = kFirstPID + static_cast<std::uint32_t>(app);
      const std::string wmClass = std::string("bench\0ZelvoBench", 16) + std::to_string(app) + std::string(1, '\0');
      for (int w = 0; w < kWindowsEach; ++w) {
        const xcb_window_t window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, connection_->root(), 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, pidAtom, XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(wmClass.size()), wmClass.data());
        windows.push_back(window);
      }
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, connection_->root(), connection_->internAtom("_NET_CLIENT_LIST"),
                        XCB_ATOM_WINDOW, 32, static_cast<std::uint32_t>(windows.size()), windows.data());
    connection_->reply(xcb_get_input_focus_reply, xcb_get_input_focus(c));
  }
  ~Windows() {
    if (connection_) {
      xcb_delete_property(connection_->get(), connection_->root(), connection_->internAtom("_NET_CLIENT_LIST"));
      connection_->flush();
    }
  }
  bool ok() const { return connection_ != nullptr; }

private:
  std::unique_ptr<X11Connection> connection_;
};

std::string gDisplay;

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// The list's parts, on the real EWMH adapter and GIO catalog, over the 200
// windows; no control without an X server.
struct Desk {
  Desk() {
    if (windows.ok() && running) control.emplace(*running, catalog);
  }
  Windows windows{gDisplay};
  AppCatalogGio catalog;
  std::unique_ptr<RunningAppsEwmh> running = RunningAppsEwmh::open(catalog, gDisplay);
  std::optional<AppListControl> control;
};

void BM_AppListBuildWith200Windows(benchmark::State& state) {
  Desk desk;
  if (!desk.control) {
    state.SkipWithError("no X server");
    return;
  }
  AppListControl& control = *desk.control;
  auto started = Clock::now();
  auto list = control.build(false, Clock::now());
  const double first = milliseconds(Clock::now() - started);
  const auto matched =
      std::count_if(list.begin(), list.end(), [](const RunningApp& app) { return app.bundleID.has_value(); });
  if (list.size() != AppList::maxListedApps || matched != kApplications / 2) {
    state.SkipWithError("the list does not hold every application");
    return;
  }
  double longest = 0;
  for (auto _ : state) {
    started = Clock::now();
    list = control.build(false, Clock::now());
    const auto took = Clock::now() - started;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    longest = std::max(longest, milliseconds(took));
    benchmark::DoNotOptimize(list);
  }
  state.counters["first_ms"] = first;
  state.counters["longest_ms"] = longest;
}
BENCHMARK(BM_AppListBuildWith200Windows)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

// openApp on the main thread: the call itself, what follows goes on
// elsewhere (the window manager, the launch thread).
void openEach(benchmark::State& state, const std::function<std::string(int)>& id, AppListControl::Outcome expected) {
  Desk desk;
  if (!desk.control) {
    state.SkipWithError("no X server");
    return;
  }
  AppListControl& control = *desk.control;
  control.build(false, Clock::now());
  int i = 0;
  double longest = 0;
  for (auto _ : state) {
    const auto started = Clock::now();
    const auto outcome = control.open(id(i++), true, Clock::now());
    const auto took = Clock::now() - started;
    if (outcome != expected) {
      state.SkipWithError(("unexpected outcome " + std::to_string(static_cast<int>(outcome))).c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    longest = std::max(longest, milliseconds(took));
  }
  state.counters["longest_ms"] = longest;
}

void BM_OpenARunningApplication(benchmark::State& state) {
  openEach(
      state, [](int i) { return "org.zelvo.Bench" + std::to_string(i % (kApplications / 2)); },
      AppListControl::Outcome::raised);
}
BENCHMARK(BM_OpenARunningApplication)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_OpenAnApplicationThatDoesNotRun(benchmark::State& state) {
  openEach(
      state, [](int i) { return "org.zelvo.BenchIdle" + std::to_string(i); }, AppListControl::Outcome::opened);
}
BENCHMARK(BM_OpenAnApplicationThatDoesNotRun)->UseManualTime()->Iterations(kIdleEntries)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<zelvo::testing::XvfbProcess> server;
  gDisplay = zelvo::bench::displayOrPrivateXvfb("bench_app_list", "1280x800x24", server);
  if (gDisplay.empty()) {
    return 1;
  }
  // GIO reads the XDG folders once: only the benchmark's entries.
  zelvo::TempFolder folder;
  writeEntries(folder.path() / "data");
  setenv("XDG_DATA_DIRS", (folder.path() / "data").c_str(), 1);
  setenv("XDG_DATA_HOME", (folder.path() / "home-data").c_str(), 1);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  zelvo::bench::SummaryReporter reporter;
  if (!reporter.runWithoutLog(argc, argv)) {
    return 1;
  }
  const auto run = std::string("BM_AppListBuildWith200Windows/iterations:30/manual_time");
  const auto first = reporter.counter(run, "first_ms");
  const auto longest = reporter.counter(run, "longest_ms");
  const auto each = reporter.seconds(run);
  if (first && longest && each) {
    std::printf(
        "one application list of 200 windows, 20 applications, no icons: first %.1f ms, then %.1f ms each "
        "(at most %.1f ms)\n",
        *first, *each * 1000, *longest);
  }
  return 0;
}
