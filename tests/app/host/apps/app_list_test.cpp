#include "app/host/apps/app_list.h"
#include "app/host/apps/app_list_control.h"
#include "tests/support/fake_app_catalog.h"
#include "tests/support/fake_running_apps.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <string>
#include <vector>

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using Clock = AppList::Clock;
using Outcome = AppListControl::Outcome;

std::string runningID(int i) { return "org.example.App" + std::to_string(i); }

RunningProcess process(std::int32_t pid, std::optional<std::string> bundleID = std::nullopt, bool regular = true) {
  RunningProcess result{pid, "Proc" + std::to_string(pid), bundleID, std::nullopt, regular};
  if (bundleID) result.bundlePath = "/apps/" + *bundleID + ".desktop";
  return result;
}

std::vector<std::int32_t> pids(const std::vector<RunningApp>& list) {
  std::vector<std::int32_t> result;
  for (const auto& app : list) result.push_back(app.pid);
  return result;
}

QImage solid(QColor colour, int size = 16) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

class AppListTest : public ::testing::Test {
protected:
  AppListTest() : control_(running_, catalog_) { running_.current.ownPID = 1; }

  std::vector<RunningApp> build(Clock::duration at = 0s, bool showcase = false) {
    return control_.build(showcase, Clock::time_point{} + 1h + at);
  }

  FakeRunningApps running_;
  FakeAppCatalog catalog_;
  AppListControl control_;
};

TEST_F(AppListTest, FifteenPinnedRunningAppsGiveTwelvePinnedAndTheRestNowhere) {
  std::vector<std::string> pinned;
  for (int i = 0; i < 15; ++i) {
    running_.current.processes.push_back(process(100 + i, runningID(i)));
    pinned.push_back(runningID(i));
  }
  for (int i = 0; i < 12; ++i) running_.current.processes.push_back(process(200 + i));
  control_.setPinned(pinned);

  const auto list = build();
  ASSERT_EQ(list.size(), AppList::maxListedApps);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(list[i].pid, 100 + i);
    EXPECT_EQ(list[i].bundleID, runningID(i));
    EXPECT_EQ(list[i].isRunning, std::optional<bool>(true));
  }
  // The three pinned beyond 12 appear nowhere; eight unpinned fill up to 20.
  const auto listed = pids(list);
  for (int i = 12; i < 15; ++i) EXPECT_EQ(std::count(listed.begin(), listed.end(), 100 + i), 0);
  for (int i = 12; i < 20; ++i) EXPECT_EQ(list[i].pid, 200 + (i - 12));
}

TEST_F(AppListTest, PinnedEntriesThatAreNotRunning) {
  catalog_.install("org.example.Installed", "Installed App");
  catalog_.install("org.example.Background", "Background App");
  running_.current.processes = {process(300, "org.example.Background", false), process(301)};
  control_.setPinned({"org.example.Installed", "org.example.Missing", "org.example.Background"});

  const auto list = build();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (RunningApp{0, "Installed App", {}, false, "org.example.Installed", false}));
  // A background-only process counts as not running; the missing id is skipped.
  EXPECT_EQ(list[1], (RunningApp{0, "Background App", {}, false, "org.example.Background", false}));
  EXPECT_EQ(list[2].pid, 301);
  EXPECT_FALSE(list[2].bundleID.has_value());
}

TEST_F(AppListTest, RecentPartFollowsLastUseAndSkipsThisProcess) {
  running_.current.processes = {process(1), process(10), process(11), process(12), process(13)};
  // Never frontmost: the desktop's order.
  EXPECT_EQ(pids(build()), (std::vector<std::int32_t>{10, 11, 12, 13}));

  running_.current.frontPID = 12;
  EXPECT_EQ(pids(build(1s)), (std::vector<std::int32_t>{12, 10, 11, 13}));
  running_.current.frontPID = 13;
  auto list = build(2s);
  EXPECT_EQ(pids(list), (std::vector<std::int32_t>{13, 12, 10, 11}));
  EXPECT_TRUE(list[0].isActive);
  EXPECT_FALSE(list[1].isActive);

  // An ended process is forgotten: if it comes back under the same pid it
  // has no recorded use.
  running_.current.frontPID.reset();
  running_.current.processes = {process(10), process(11), process(13)};
  build(3s);
  running_.current.processes = {process(10), process(11), process(12), process(13)};
  EXPECT_EQ(pids(build(4s)), (std::vector<std::int32_t>{13, 10, 11, 12}));
}

TEST_F(AppListTest, AFrontmostPinnedAppStaysInThePinnedPart) {
  running_.current.processes = {process(10), process(11, "org.example.Pinned")};
  running_.current.frontPID = 11;
  control_.setPinned({"org.example.Pinned"});
  const auto list = build();
  ASSERT_EQ(pids(list), (std::vector<std::int32_t>{11, 10}));
  EXPECT_TRUE(list[0].isActive);
}

TEST_F(AppListTest, IconsAreKeyedAndRenderedOnce) {
  catalog_.install("org.example.Entry", "Entry");
  catalog_.images["org.example.Entry"] = solid(Qt::blue);
  running_.current.processes = {process(10, "org.example.Entry"), process(11)};
  running_.icons[11] = solid(Qt::red, 32);
  running_.current.processes.push_back(process(12));  // no icon at all

  const auto list = build();
  ASSERT_EQ(list.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(list[i].icon.data(), static_cast<int>(list[i].icon.size()), "PNG")) << i;
    EXPECT_EQ(decoded.size(), QSize(64, 64));
    EXPECT_EQ(decoded.pixelColor(32, 32), i == 0 ? QColor(Qt::blue) : QColor(Qt::red));
  }
  EXPECT_TRUE(list[2].icon.empty());
  EXPECT_EQ(AppList::iconKey(running_.current.processes[0]), "/apps/org.example.Entry.desktop");
  EXPECT_EQ(AppList::iconKey(RunningProcess{10, "", "org.example.NoFile", std::nullopt, true}), "org.example.NoFile");
  EXPECT_EQ(AppList::iconKey(running_.current.processes[1]), "pid-11");
  EXPECT_EQ(control_.icons().size(), 2u);

  // Rebuilding reuses the cache: no picture is read again.
  const int catalogReads = catalog_.iconReads;
  const int windowReads = running_.iconReads;
  build(1s);
  EXPECT_EQ(catalog_.iconReads, catalogReads);
  EXPECT_EQ(running_.iconReads, windowReads + 1);  // only the one without icon asks again
  EXPECT_EQ(control_.icons().size(), 2u);
}

TEST_F(AppListTest, ShowcaseKeepsTheIndexOfEveryEntry) {
  for (std::size_t i = 0; i < AppList::showcaseIDs.size(); ++i) {
    if (i != 2) catalog_.install(std::string(AppList::showcaseIDs[i]), "Showcase " + std::to_string(i));
  }
  running_.current.processes = {process(10)};
  const auto list = build(0s, true);
  EXPECT_EQ(pids(list), (std::vector<std::int32_t>{90000, 90001, 90003, 90004, 90005, 90006, 90007}));
  for (const auto& app : list) {
    EXPECT_EQ(app.isActive, app.pid == 90003) << app.pid;
    EXPECT_EQ(app.isRunning, std::optional<bool>(true));
  }
  EXPECT_EQ(list[2].bundleID, std::string(AppList::showcaseIDs[3]));
  // Showcase lists record no use and read no windows.
  EXPECT_EQ(running_.snapshots, 0);

  // In showcase mode, pid 90001 opens the browser's entry.
  EXPECT_EQ(control_.activate(90001, true, true), Outcome::opened);
  EXPECT_EQ(catalog_.launched, std::vector<std::string>{std::string(AppList::showcaseIDs[1])});
  // Out of it, the same pid is just an unknown process.
  EXPECT_EQ(control_.activate(90001, true, false), Outcome::notListed);
  EXPECT_EQ(catalog_.launched.size(), 1u);
  EXPECT_TRUE(running_.activated.empty());
}

TEST_F(AppListTest, RequestsAreGatedByAllowControl) {
  catalog_.install("org.example.Entry", "Entry");
  running_.current.processes = {process(10)};
  build();
  EXPECT_EQ(control_.activate(10, false, false), Outcome::notAllowed);
  EXPECT_EQ(control_.open("org.example.Entry", false), Outcome::notAllowed);
  EXPECT_TRUE(running_.activated.empty());
  EXPECT_TRUE(catalog_.launched.empty());

  EXPECT_EQ(control_.activate(10, true, false), Outcome::raised);
  EXPECT_EQ(control_.open("org.example.Entry", true), Outcome::opened);
  EXPECT_EQ(running_.activated, std::vector<std::int32_t>{10});
  EXPECT_EQ(catalog_.launched, std::vector<std::string>{"org.example.Entry"});
}

TEST_F(AppListTest, ActivationOnlyRaisesProcessesOfTheCurrentList) {
  running_.current.processes = {process(10), process(11, std::nullopt, false)};
  build();
  struct Case {
    const char* name;
    std::int32_t pid;
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"listed", 10, Outcome::raised},
      {"background process", 11, Outcome::notListed},
      {"unknown process", 4242, Outcome::notListed},
      {"this process", 1, Outcome::notListed},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(control_.activate(test.pid, true, false), test.outcome) << test.name;
  }
  EXPECT_EQ(running_.activated, std::vector<std::int32_t>{10});
}

TEST_F(AppListTest, OnlyPlainInstalledIdsAreOpened) {
  catalog_.install("org.example.Entry", "Entry");
  struct Case {
    const char* name;
    std::string id;
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"installed", "org.example.Entry", Outcome::opened},
      {"not installed", "org.example.Other", Outcome::notInstalled},
      {"empty", "", Outcome::refused},
      {"a path", "/usr/share/applications/org.example.Entry", Outcome::refused},
      {"a slash", "kde/org.example.Entry", Outcome::refused},
      {"dot dot", "..org.example.Entry", Outcome::refused},
      {"dot dot inside", "org..example", Outcome::refused},
      {"hidden", ".Entry", Outcome::refused},
      {"control character", "org.example.Entry\n", Outcome::refused},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(control_.open(test.id, true), test.outcome) << test.name;
  }
  EXPECT_EQ(catalog_.launched, std::vector<std::string>{"org.example.Entry"});
}

// Opening brings an application that runs with a window forward, and a
// launch under way is not repeated; so a burst starts one process.
TEST_F(AppListTest, OpeningRaisesWhatRunsAndLaunchesOnceWhileALaunchIsUnderWay) {
  catalog_.install("org.example.Entry", "Entry");
  const auto at = [](Clock::duration offset) { return Clock::time_point{} + 1h + offset; };

  // Not running (a background-only process of it does not count): one
  // launch for a burst.
  running_.current.processes = {process(9, "org.example.Entry", false)};
  EXPECT_EQ(control_.open("org.example.Entry", true, at(0s)), Outcome::opened);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(control_.open("org.example.Entry", true, at(1s)), Outcome::launching);
  }
  EXPECT_EQ(catalog_.launched, std::vector<std::string>{"org.example.Entry"});
  EXPECT_TRUE(running_.activated.empty());

  // Its window shows: from then on it is brought forward, the one used last
  // of its processes.
  running_.current.processes = {process(9, "org.example.Entry", false), process(10, "org.example.Entry"),
                                process(11, "org.example.Entry"), process(12)};
  running_.current.frontPID = 11;
  build(2s);
  running_.current.frontPID = 12;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(control_.open("org.example.Entry", true, at(3s)), Outcome::raised);
  }
  EXPECT_EQ(running_.activated, std::vector<std::int32_t>(3, 11));
  EXPECT_EQ(catalog_.launched.size(), 1u);

  // It quit: opened again, once, and again only when that launch has had
  // its time.
  running_.current.processes = {process(12)};
  EXPECT_EQ(control_.open("org.example.Entry", true, at(4s)), Outcome::opened);
  EXPECT_EQ(control_.open("org.example.Entry", true, at(4s) + AppListControl::launchSettle - 1ms), Outcome::launching);
  EXPECT_EQ(control_.open("org.example.Entry", true, at(4s) + AppListControl::launchSettle), Outcome::opened);
  EXPECT_EQ(catalog_.launched.size(), 3u);
}

// Launches under way are bounded, whatever the number of ids.
TEST_F(AppListTest, LaunchesUnderWayAreBounded) {
  const auto now = Clock::time_point{} + 1h;
  for (std::size_t i = 0; i <= AppListControl::maxLaunches; ++i) {
    catalog_.install(runningID(static_cast<int>(i)), "App");
    EXPECT_EQ(control_.open(runningID(static_cast<int>(i)), true, now),
              i < AppListControl::maxLaunches ? Outcome::opened : Outcome::failed);
  }
  EXPECT_EQ(catalog_.launched.size(), AppListControl::maxLaunches);
  EXPECT_EQ(control_.open(runningID(0), true, now + AppListControl::launchSettle), Outcome::opened);
}

// An icon the catalog has not got is not looked for at every list, only
// again once the installed applications have changed.
TEST_F(AppListTest, AnIconNotFoundIsLookedForAgainOnlyOnceTheInstalledApplicationsChange) {
  catalog_.install("org.example.Entry", "Entry");
  catalog_.install("org.example.Pinned", "Pinned");
  running_.current.processes = {process(10, "org.example.Entry")};
  control_.setPinned({"org.example.Pinned"});
  auto list = build();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].icon.empty());
  EXPECT_TRUE(list[1].icon.empty());
  const int reads = catalog_.iconReads;
  EXPECT_EQ(reads, 2);
  for (int i = 1; i <= 5; ++i) build(i * 1s);
  EXPECT_EQ(catalog_.iconReads, reads);

  // Installed since: both icons are found.
  catalog_.images["org.example.Entry"] = solid(Qt::blue);
  catalog_.images["org.example.Pinned"] = solid(Qt::green);
  catalog_.changed();
  list = build(6s);
  ASSERT_EQ(list.size(), 2u);
  for (const auto& [index, colour] : std::vector<std::pair<std::size_t, QColor>>{{0, Qt::green}, {1, Qt::blue}}) {
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(list[index].icon.data(), static_cast<int>(list[index].icon.size()), "PNG"));
    EXPECT_EQ(decoded.pixelColor(32, 32), colour) << index;
  }
}

TEST(AppListRules, PinnedListIsReplacedWhole) {
  AppList list;
  EXPECT_TRUE(list.setPinned({"a", "b"}));
  EXPECT_TRUE(list.setPinned({"c"}));
  EXPECT_FALSE(list.setPinned({"c"}));
  EXPECT_EQ(list.pinned(), std::vector<std::string>{"c"});
  AppSnapshot snapshot;
  snapshot.processes = {{5, "A", "a", std::nullopt, true}, {6, "C", "c", std::nullopt, true}};
  AppList::Lookup lookup{[](const std::string&) { return std::nullopt; },
                         [](const RunningProcess&, const std::string&) { return Bytes{}; },
                         [](const std::string&, const InstalledEntry&) { return Bytes{}; }};
  // "a" is no longer pinned: it shows in the recent part.
  EXPECT_EQ(pids(list.build(snapshot, lookup)), (std::vector<std::int32_t>{6, 5}));
}

// What is kept of a pinned list is bounded: its first 12 ids, and for
// leaving pinned applications out of the recent part a set of at most 1,024
// ids of at most 255 bytes; the rest of a longer list is not kept.
TEST(AppListRules, APinnedListIsKeptBounded) {
  AppList list;
  std::vector<std::string> ids;
  const std::string overlong(AppList::maxBundleIDLength + 1, 'x');
  ids.push_back(overlong);
  for (int i = 0; i < 20000; ++i) ids.push_back("id" + std::to_string(i));
  EXPECT_TRUE(list.setPinned(ids));
  // The overlong id takes one of the first 12 places and matches nothing.
  std::vector<std::string> shown;
  for (int i = 0; i < 11; ++i) shown.push_back("id" + std::to_string(i));
  EXPECT_EQ(list.pinned(), shown);
  // The same list, and one that differs only past the bound, change nothing.
  EXPECT_FALSE(list.setPinned(ids));
  ids.back() = "changed";
  EXPECT_FALSE(list.setPinned(ids));

  AppSnapshot snapshot;
  snapshot.processes = {{5, "Kept", "id1023", std::nullopt, true},
                        {6, "Beyond", "id1024", std::nullopt, true},
                        {7, "Long", overlong, std::nullopt, true}};
  AppList::Lookup lookup{[](const std::string&) { return std::nullopt; },
                         [](const RunningProcess&, const std::string&) { return Bytes{}; },
                         [](const std::string&, const InstalledEntry&) { return Bytes{}; }};
  EXPECT_EQ(pids(list.build(snapshot, lookup)), (std::vector<std::int32_t>{6, 7}));
}

}  // namespace
}  // namespace zelvo
