#pragma once

#include "app/host/apps/app_catalog.h"
#include "app/host/apps/app_icon_cache.h"
#include "app/host/apps/app_list.h"
#include "app/host/apps/running_apps.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace zelvo {

// The controller's application list: builds the list to send from the
// desktop's running applications and the installed entries, with cached
// icons, and carries out the client's two requests. Main thread only.
class AppListControl {
public:
  enum class Outcome {
    notAllowed,    // the user does not allow control
    raised,        // a window was asked to come forward
    opened,        // an installed entry was launched
    launching,     // an earlier launch of the entry is still under way
    refused,       // the id is not one plain desktop-file id
    notInstalled,  // no installed entry has that id
    notListed,     // the pid is not a running application of the current list
    failed,        // the system could not do it
  };

  // The client's requests to bring an application to the front, of which
  // only the newest counts: `activateApp` by pid, `openApp` by id.
  struct Activate {
    std::int32_t pid = 0;
  };
  struct Open {
    std::string bundleID;
  };
  using Request = std::variant<Activate, Open>;

  // A launch counts as under way this long (unless the application shows
  // a window sooner): a burst of `openApp` starts one process.
  static constexpr std::chrono::seconds launchSettle{10};
  // At most this many launches under way at once.
  static constexpr std::size_t maxLaunches = 8;
  // Icons the catalog had none for, kept at most this many.
  static constexpr std::size_t maxIconMisses = 1024;

  AppListControl(RunningApps& running, AppCatalog& catalog);
  AppListControl(const AppListControl&) = delete;
  AppListControl& operator=(const AppListControl&) = delete;

  // The client's `pinnedApps` request; false when it changes nothing.
  bool setPinned(const std::vector<std::string>& bundleIDs) { return list_.setPinned(bundleIDs); }
  // The desktop's running applications now (one read of the window list).
  AppSnapshot snapshot() { return running_.snapshot(); }
  // The list to send now: the showcase list in showcase mode; otherwise the
  // frontmost application's use is recorded at `now` first. The second form
  // takes the desktop as the caller has just read it.
  std::vector<RunningApp> build(bool showcase, AppList::Clock::time_point now);
  std::vector<RunningApp> build(bool showcase, const AppSnapshot& current, AppList::Clock::time_point now);

  // The client's `activateApp`: a showcase pid (only in showcase mode) opens
  // its entry; otherwise the windows of a process offered in the current
  // list are brought forward.
  Outcome activate(std::int32_t pid, bool allowInput, bool showcase,
                   AppList::Clock::time_point now = AppList::Clock::now());
  // The client's `openApp`: only an installed desktop entry, by its id. An
  // application that runs with a window is brought forward rather than
  // started again, and one whose launch is under way is left to it.
  Outcome open(const std::string& bundleID, bool allowInput, AppList::Clock::time_point now = AppList::Clock::now());

  const AppList& rules() const { return list_; }
  const AppIconCache& icons() const { return icons_; }

private:
  AppList::Lookup lookup();
  // The catalog's icon for the id, unless it had none since the installed
  // applications last changed.
  std::optional<QImage> catalogIcon(const std::string& bundleID);

  RunningApps& running_;
  AppCatalog& catalog_;
  AppList list_;
  AppIconCache icons_;
  std::unordered_set<std::string> iconMisses_;
  std::uint64_t iconMissesGeneration_ = 0;
  // Launches under way by id, with their start.
  std::map<std::string, AppList::Clock::time_point> launches_;
};

}  // namespace zelvo
