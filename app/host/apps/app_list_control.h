#pragma once

#include "app/host/apps/app_catalog.h"
#include "app/host/apps/app_icon_cache.h"
#include "app/host/apps/app_list.h"
#include "app/host/apps/running_apps.h"

#include <cstdint>
#include <string>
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
    refused,       // the id is not one plain desktop-file id
    notInstalled,  // no installed entry has that id
    notListed,     // the pid is not a running application of the current list
    failed,        // the system could not do it
  };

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
  Outcome activate(std::int32_t pid, bool allowInput, bool showcase);
  // The client's `openApp`: only an installed desktop entry, by its id.
  Outcome open(const std::string& bundleID, bool allowInput);

  const AppList& rules() const { return list_; }
  const AppIconCache& icons() const { return icons_; }

private:
  AppList::Lookup lookup();

  RunningApps& running_;
  AppCatalog& catalog_;
  AppList list_;
  AppIconCache icons_;
};

}  // namespace zelvo
