// The application list on the real facilities: windows made by the test on
// the X server in $DISPLAY with the EWMH properties a window manager would
// set, and desktop entries in the fixture's XDG data folder read by GIO.
#include "app/host/apps/app_catalog_gio.h"
#include "app/host/apps/app_list_control.h"
#include "app/host/apps/running_apps_ewmh.h"
#include "app/session/x11/x11_connection.h"
#include "tests/app/host/apps/desktop_fixture.h"
#include "tests/support/qt_event_wait.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace zelvo {
namespace {

using Outcome = AppListControl::Outcome;

// Runs the Qt event loop until `done` holds; false when it never did.
// Desktop launches are slower than bus calls: a longer patience.
bool await(const std::function<bool()>& done) { return processEventsUntil(done, 15'000); }

std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void roundTrip(X11Connection& connection) {
  connection.reply(xcb_get_input_focus_reply, xcb_get_input_focus(connection.get()));
}

// The test's side of the desktop: windows with their properties, and the
// root's client list and active window, as a window manager keeps them.
class FakeDesktop {
public:
  FakeDesktop() : connection_(X11Connection::open("")) {}
  ~FakeDesktop() {
    if (!connection_) return;
    auto* c = connection_->get();
    xcb_delete_property(c, connection_->root(), atom("_NET_CLIENT_LIST"));
    xcb_delete_property(c, connection_->root(), atom("_NET_ACTIVE_WINDOW"));
    xcb_delete_property(c, connection_->root(), atom("_ZELVO_TEST_OTHER"));
    for (auto window : windows_) xcb_destroy_window(c, window);
    roundTrip(*connection_);
  }

  bool ok() const { return connection_ != nullptr; }
  X11Connection& connection() { return *connection_; }

  struct Window {
    std::uint32_t pid = 0;
    std::string wmClass;  // "instance\0Class\0"
    std::string applicationID;
    std::vector<std::string> types;
    std::vector<std::string> states;
    std::vector<std::uint32_t> icon;  // _NET_WM_ICON data
  };

  xcb_window_t add(const Window& wanted) {
    auto* c = connection_->get();
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, connection_->root(), 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    windows_.push_back(window);
    if (wanted.pid) set(window, "_NET_WM_PID", XCB_ATOM_CARDINAL, 32, std::vector<std::uint32_t>{wanted.pid});
    if (!wanted.wmClass.empty()) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                          static_cast<std::uint32_t>(wanted.wmClass.size()), wanted.wmClass.data());
    }
    if (!wanted.applicationID.empty()) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_GTK_APPLICATION_ID"), atom("UTF8_STRING"), 8,
                          static_cast<std::uint32_t>(wanted.applicationID.size()), wanted.applicationID.data());
    }
    if (!wanted.types.empty()) set(window, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, 32, atoms(wanted.types));
    if (!wanted.states.empty()) set(window, "_NET_WM_STATE", XCB_ATOM_ATOM, 32, atoms(wanted.states));
    if (!wanted.icon.empty()) set(window, "_NET_WM_ICON", XCB_ATOM_CARDINAL, 32, wanted.icon);
    return window;
  }

  void setClientList(const std::vector<xcb_window_t>& windows) {
    set(connection_->root(), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW, 32, windows);
  }
  void setActive(xcb_window_t window) {
    set(connection_->root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, 32, std::vector<std::uint32_t>{window});
  }
  void sync() { roundTrip(*connection_); }

  xcb_atom_t atom(const std::string& name) { return connection_->internAtom(name); }

private:
  std::vector<std::uint32_t> atoms(const std::vector<std::string>& names) {
    std::vector<std::uint32_t> result;
    for (const auto& name : names) result.push_back(atom(name));
    return result;
  }
  void set(xcb_window_t window, const std::string& name, xcb_atom_t type, std::uint8_t format,
           const std::vector<std::uint32_t>& values) {
    xcb_change_property(connection_->get(), XCB_PROP_MODE_REPLACE, window, atom(name), type, format,
                        static_cast<std::uint32_t>(values.size()), values.data());
    connection_->flush();
  }

  std::unique_ptr<X11Connection> connection_;
  std::vector<xcb_window_t> windows_;
};

// The test as the window manager: it receives the requests sent to the
// root with substructure redirect.
class WindowManagerSeat {
public:
  WindowManagerSeat() : connection_(X11Connection::open("")) {
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    ok_ = connection_ && !connection_->check(xcb_change_window_attributes_checked(
                             connection_->get(), connection_->root(), XCB_CW_EVENT_MASK, &mask));
    if (ok_) activeWindow_ = connection_->internAtom("_NET_ACTIVE_WINDOW");
  }
  bool ok() const { return ok_; }
  X11Connection& connection() { return *connection_; }

  // The windows asked to come forward so far, in order.
  std::vector<xcb_window_t> activations() {
    while (auto event = connection_->pollEvent()) {
      if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
        if (message->type == activeWindow_) asked_.push_back(message->window);
      }
    }
    return asked_;
  }

private:
  std::unique_ptr<X11Connection> connection_;
  bool ok_ = false;
  xcb_atom_t activeWindow_ = XCB_ATOM_NONE;
  std::vector<xcb_window_t> asked_;
};

class AppListDesktopTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(desktop_.ok()) << "needs the test X server";

    // An editor matched by StartupWMClass, notes by application id, an
    // unknown program with a window icon, a tool window skipped by the task
    // bar, a dialog-only process, and a window without a pid.
    editor_ = desktop_.add({4001, std::string("zelvo-editor\0ZelvoFixtureEditor\0", 32), "", {}, {}, {}});
    notes_ = desktop_.add({4002, std::string("notes\0Notes\0", 12), "org.zelvo.FixtureNotes", {}, {}, {}});
    std::vector<std::uint32_t> icon = {2, 2, 0xffff0000, 0xffff0000, 0xffff0000, 0xffff0000};
    unknown_ = desktop_.add({4003, std::string("tool\0Tool\0", 10), "", {"_NET_WM_WINDOW_TYPE_NORMAL"}, {}, icon});
    const auto skipped = desktop_.add({4004, "", "", {}, {"_NET_WM_STATE_SKIP_TASKBAR"}, {}});
    const auto dialog = desktop_.add({4005, "", "", {"_NET_WM_WINDOW_TYPE_DIALOG"}, {}, {}});
    const auto anonymous = desktop_.add({0, "", "", {}, {}, {}});
    desktop_.setClientList({editor_, notes_, unknown_, skipped, dialog, anonymous});
    desktop_.setActive(notes_);
    desktop_.sync();
    // Made after the desktop is set up: what it hears is the test's doing.
    running_ = RunningAppsEwmh::open(catalog_);
    ASSERT_TRUE(running_);
    control_ = std::make_unique<AppListControl>(*running_, catalog_);
  }

  std::filesystem::path marker(const std::string& name) const { return testing::desktopFixture() / ("marker-" + name); }

  AppCatalogGio catalog_;
  FakeDesktop desktop_;
  std::unique_ptr<RunningAppsEwmh> running_;
  std::unique_ptr<AppListControl> control_;
  xcb_window_t editor_ = 0, notes_ = 0, unknown_ = 0;
};

TEST_F(AppListDesktopTest, SnapshotGroupsWindowsAndMatchesEntries) {
  const auto snapshot = running_->snapshot();
  EXPECT_EQ(snapshot.ownPID, static_cast<std::int32_t>(getpid()));
  EXPECT_EQ(snapshot.frontPID, std::optional<std::int32_t>(4002));
  const auto data = (testing::desktopFixture() / "data/applications").string();
  const std::vector<RunningProcess> expected = {
      {4001, "Fixture Editor", "org.zelvo.FixtureEditor", data + "/org.zelvo.FixtureEditor.desktop", true},
      {4002, "Fixture Notes", "org.zelvo.FixtureNotes", data + "/org.zelvo.FixtureNotes.desktop", true},
      {4003, "Tool", std::nullopt, std::nullopt, true},
      {4004, "", std::nullopt, std::nullopt, false},
      {4005, "", std::nullopt, std::nullopt, false},
  };
  EXPECT_EQ(snapshot.processes, expected);
}

TEST_F(AppListDesktopTest, ListHasPinnedRecentAndIconsFromEntriesAndWindows) {
  control_->setPinned({"org.zelvo.FixtureShell", "org.zelvo.FixtureHidden", "org.zelvo.FixtureEditor"});
  const auto list = control_->build(false, AppList::Clock::now());
  std::vector<std::int32_t> pids;
  for (const auto& app : list) pids.push_back(app.pid);
  // Pinned: the shell entry is installed but not running; the hidden one
  // is not installed; the editor runs. Then notes (frontmost), the tool.
  ASSERT_EQ(pids, (std::vector<std::int32_t>{0, 4001, 4002, 4003}));
  EXPECT_EQ(list[0].name, "Fixture Shell");
  EXPECT_EQ(list[0].isRunning, std::optional<bool>(false));
  EXPECT_EQ(list[1].bundleID, std::optional<std::string>("org.zelvo.FixtureEditor"));
  EXPECT_TRUE(list[2].isActive);
  EXPECT_FALSE(list[3].bundleID.has_value());

  struct IconCase {
    std::size_t index;
    QColor colour;
  };
  // Editor: themed icon; notes: icon file; tool: its window's icon.
  for (const auto& test : std::vector<IconCase>{{1, Qt::green}, {2, Qt::blue}, {3, Qt::red}}) {
    QImage decoded;
    const auto& png = list[test.index].icon;
    ASSERT_TRUE(decoded.loadFromData(png.data(), static_cast<int>(png.size()), "PNG")) << test.index;
    EXPECT_EQ(decoded.size(), QSize(64, 64));
    EXPECT_EQ(decoded.pixelColor(40, 40), test.colour) << test.index;
  }
  EXPECT_TRUE(list[0].icon.empty());  // the shell entry has no icon
}

TEST_F(AppListDesktopTest, ShowcaseSkipsEntriesNotInstalledAndKeepsIndexes) {
  const auto list = control_->build(true, AppList::Clock::now());
  ASSERT_EQ(list.size(), 1u);  // only the text editor is installed here
  EXPECT_EQ(list[0].pid, 90003);
  EXPECT_EQ(list[0].name, "Text Editor");
  EXPECT_TRUE(list[0].isActive);
}

TEST_F(AppListDesktopTest, FocusLaunchAndQuitAreReported) {
  int changes = 0;
  running_->onChanged = [&] { ++changes; };
  desktop_.setActive(editor_);
  desktop_.sync();
  ASSERT_TRUE(await([&] { return changes >= 1; }));
  EXPECT_EQ(running_->snapshot().frontPID, std::optional<std::int32_t>(4001));

  const int seen = changes;
  desktop_.setClientList({editor_, notes_});  // the tool quit
  desktop_.sync();
  ASSERT_TRUE(await([&] { return changes > seen; }));
  EXPECT_EQ(running_->snapshot().processes.size(), 2u);

  // A property the list does not follow tells nothing.
  const int before = changes;
  xcb_change_property(desktop_.connection().get(), XCB_PROP_MODE_REPLACE, desktop_.connection().root(),
                      desktop_.atom("_ZELVO_TEST_OTHER"), XCB_ATOM_CARDINAL, 32, 1, &before);
  desktop_.setActive(notes_);  // then one it does, as the marker
  desktop_.sync();
  ASSERT_TRUE(await([&] { return changes > before; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(changes, before + 1);
}

// A window manager that changes the active window again while the list is
// read (as one busy restacking does) is followed a turn of the event loop at
// a time: the main thread never reads several snapshots at a stretch.
TEST_F(AppListDesktopTest, ChangesThatComeWithTheReadsWaitForTheNextTurnOfTheEventLoop) {
  QObject turns;
  int changes = 0;
  int backToBack = 0;
  bool turned = true;
  running_->onChanged = [&] {
    ++changes;
    backToBack += turned ? 0 : 1;
    turned = false;
    QTimer::singleShot(0, &turns, [&turned] { turned = true; });
    if (changes < 20) {
      // The change is on the server before the reads below are answered,
      // so its notice comes in with their replies.
      desktop_.setActive(changes % 2 == 1 ? notes_ : editor_);
      desktop_.sync();
      running_->snapshot();
    }
  };
  desktop_.setActive(editor_);
  desktop_.sync();
  const bool followed = await([&] { return changes >= 20; });
  running_->onChanged = nullptr;
  ASSERT_TRUE(followed);
  EXPECT_EQ(backToBack, 0);
}

TEST_F(AppListDesktopTest, ActivationAsksTheWindowManagerForTheListedWindowOnly) {
  // The test plays the window manager: it receives the requests sent to the
  // root with substructure redirect.
  auto manager = X11Connection::open("");
  ASSERT_TRUE(manager);
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
  ASSERT_FALSE(
      manager->check(xcb_change_window_attributes_checked(manager->get(), manager->root(), XCB_CW_EVENT_MASK, &mask)))
      << "another window manager runs on the test X server";
  const xcb_atom_t activeWindow = manager->internAtom("_NET_ACTIVE_WINDOW");

  control_->build(false, AppList::Clock::now());
  EXPECT_EQ(control_->activate(4001, true, false), Outcome::raised);
  EXPECT_EQ(control_->activate(4004, true, false), Outcome::notListed);  // not offered
  EXPECT_EQ(control_->activate(4001, false, false), Outcome::notAllowed);

  std::vector<xcb_window_t> requested;
  ASSERT_TRUE(await([&] {
    while (auto event = manager->pollEvent()) {
      if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
        if (message->type == activeWindow) requested.push_back(message->window);
      }
    }
    return !requested.empty();
  }));
  // Then one more round trip: nothing else was asked for.
  roundTrip(desktop_.connection());
  roundTrip(*manager);
  QCoreApplication::processEvents();
  while (auto event = manager->pollEvent()) {
    if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) requested.push_back(0);
  }
  EXPECT_EQ(requested, std::vector<xcb_window_t>{editor_});
}

TEST_F(AppListDesktopTest, OpeningLaunchesTheInstalledEntryWithoutAShell) {
  // Neither runs: each is started.
  desktop_.setClientList({unknown_});
  desktop_.sync();
  std::filesystem::remove(marker("notes"));
  EXPECT_EQ(control_->open("org.zelvo.FixtureNotes", false), Outcome::notAllowed);
  EXPECT_EQ(control_->open("org.zelvo.FixtureNotes", true), Outcome::opened);
  ASSERT_TRUE(await([&] { return std::filesystem::exists(marker("notes")) && !readFile(marker("notes")).empty(); }));
  EXPECT_EQ(readFile(marker("notes")), "notes\n");

  // Field codes for files expand to nothing: the client gives no argument.
  EXPECT_EQ(control_->open("org.zelvo.FixtureEditor", true), Outcome::opened);
  ASSERT_TRUE(await([&] { return std::filesystem::exists(marker("editor")) && !readFile(marker("editor")).empty(); }));
  EXPECT_EQ(readFile(marker("editor")), "editor\n");
}

TEST_F(AppListDesktopTest, ShellSyntaxInAnEntryIsNeverExpanded) {
  const auto dir = testing::desktopFixture();
  EXPECT_EQ(control_->open("org.zelvo.FixtureShell", true), Outcome::opened);
  ASSERT_TRUE(await([&] { return std::filesystem::exists(marker("shell")) && !readFile(marker("shell")).empty(); }));
  EXPECT_EQ(readFile(marker("shell")), "shell\n$(touch " + (dir / "pwned").string() + ")\n;\ntouch\n" +
                                           (dir / "pwned2").string() + "\n`touch\n" + (dir / "pwned3").string() +
                                           "`\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned2"));
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned3"));
}

TEST_F(AppListDesktopTest, IdsThatAreNotPlainOrNotInstalledOpenNothing) {
  const auto data = (testing::desktopFixture() / "data/applications").string();
  struct Case {
    const char* name;
    std::string id;
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"absolute path", data + "/org.zelvo.FixtureNotes", Outcome::refused},
      {"relative path", "../applications/org.zelvo.FixtureNotes", Outcome::refused},
      {"subfolder", "applications/org.zelvo.FixtureNotes", Outcome::refused},
      {"hidden entry", "org.zelvo.FixtureHidden", Outcome::notInstalled},
      {"unknown", "org.zelvo.Nothing", Outcome::notInstalled},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(control_->open(test.id, true), test.outcome) << test.name;
  }
  EXPECT_FALSE(std::filesystem::exists(marker("hidden")));
}

// Opening an application that runs with a window brings that window
// forward and starts nothing.
TEST_F(AppListDesktopTest, OpeningARunningApplicationBringsItForwardInsteadOfStartingIt) {
  WindowManagerSeat manager;
  ASSERT_TRUE(manager.ok()) << "another window manager runs on the test X server";
  std::filesystem::remove(marker("notes"));
  std::filesystem::remove(marker("shell"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(control_->open("org.zelvo.FixtureNotes", true), Outcome::raised);
  }
  // Launches are started in order: once the next entry's program has run,
  // one of the first would have too.
  EXPECT_EQ(control_->open("org.zelvo.FixtureShell", true), Outcome::opened);
  ASSERT_TRUE(await([&] { return std::filesystem::exists(marker("shell")) && !readFile(marker("shell")).empty(); }));
  EXPECT_FALSE(std::filesystem::exists(marker("notes")));
  roundTrip(desktop_.connection());
  roundTrip(manager.connection());
  ASSERT_TRUE(await([&] { return manager.activations().size() >= 3; }));
  EXPECT_EQ(manager.activations(), std::vector<xcb_window_t>(3, notes_));
}

// Reaps every process this one has started, and their orphans (this
// process is their subreaper), until none is left.
bool reapAll() {
  return await([] {
    int status = 0;
    while (waitpid(-1, &status, WNOHANG) > 0) {
    }
    return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
  });
}

std::size_t lines(const std::filesystem::path& path) {
  const auto text = readFile(path);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A burst of openApp for an installed application that is not running:
// one process is started, the rest is left to that launch; the calls
// themselves only hand the launch over.
TEST_F(AppListDesktopTest, ABurstOfOpeningStartsOneProcess) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ASSERT_TRUE(reapAll());
  desktop_.setClientList({});
  desktop_.sync();
  const auto launches = testing::desktopFixture() / "launches";
  std::filesystem::remove(launches);
  std::filesystem::remove(marker("notes"));
  std::vector<Outcome> outcomes;
  for (int i = 0; i < 30; ++i) outcomes.push_back(control_->open("org.zelvo.FixtureCounter", true));
  EXPECT_EQ(outcomes.front(), Outcome::opened);
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), Outcome::launching), 29);
  // Launched after the burst's: once its program has run and every program
  // started has ended, the count is final.
  EXPECT_EQ(control_->open("org.zelvo.FixtureNotes", true), Outcome::opened);
  ASSERT_TRUE(await([&] { return std::filesystem::exists(marker("notes")) && !readFile(marker("notes")).empty(); }));
  ASSERT_TRUE(reapAll());
  EXPECT_EQ(lines(launches), 1u);
}

// What the catalog did not find is looked for again once the installed
// applications change: an icon installed later is shown.
TEST_F(AppListDesktopTest, AnIconInstalledLaterIsFoundOnceTheInstalledApplicationsChange) {
  const auto data = testing::desktopFixture() / "data";
  control_->setPinned({"org.zelvo.FixtureLater"});
  auto list = control_->build(false, AppList::Clock::now());
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].bundleID, std::optional<std::string>("org.zelvo.FixtureLater"));
  EXPECT_TRUE(list[0].icon.empty());

  // An installation: its icon, then its entry.
  const auto generation = catalog_.generation();
  QImage yellow(48, 48, QImage::Format_ARGB32);
  yellow.fill(Qt::yellow);
  std::filesystem::create_directories(data / "icons/hicolor/48x48/apps");
  ASSERT_TRUE(
      yellow.save(QString::fromStdString((data / "icons/hicolor/48x48/apps/zelvo-fixture-later.png").string())));
  std::ofstream(data / "applications/org.zelvo.FixtureInstalled.desktop")
      << "[Desktop Entry]\nType=Application\nName=Fixture Installed\nExec=true\n";
  ASSERT_TRUE(await([&] {
    catalog_.find("org.zelvo.FixtureInstalled");  // GIO tells of a change once looked up again
    return catalog_.generation() != generation;
  }));
  list = control_->build(false, AppList::Clock::now());
  ASSERT_FALSE(list.empty());
  QImage decoded;
  ASSERT_TRUE(decoded.loadFromData(list[0].icon.data(), static_cast<int>(list[0].icon.size()), "PNG"));
  EXPECT_EQ(decoded.pixelColor(32, 32), QColor(Qt::yellow));
  std::filesystem::remove(data / "icons/hicolor/48x48/apps/zelvo-fixture-later.png");
  std::filesystem::remove(data / "applications/org.zelvo.FixtureInstalled.desktop");
}

}  // namespace
}  // namespace zelvo
