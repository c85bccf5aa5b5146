#include "app/host/apps/app_list_control.h"

#include "core/protocol/diag.h"

namespace zelvo {

AppListControl::AppListControl(RunningApps& running, AppCatalog& catalog) : running_(running), catalog_(catalog) {}

AppList::Lookup AppListControl::lookup() {
  AppList::Lookup lookup;
  lookup.installed = [this](const std::string& bundleID) { return catalog_.find(bundleID); };
  lookup.runningIcon = [this](const RunningProcess& process, const std::string& key) {
    return icons_.png(key, [&]() -> std::optional<QImage> {
      if (process.bundleID) {
        if (auto image = catalog_.icon(*process.bundleID)) return image;
      }
      return running_.windowIcon(process.pid);
    });
  };
  lookup.installedIcon = [this](const std::string& bundleID, const InstalledEntry& entry) {
    return icons_.png(entry.path, [&] { return catalog_.icon(bundleID); });
  };
  return lookup;
}

std::vector<RunningApp> AppListControl::build(bool showcase, AppList::Clock::time_point now) {
  if (showcase) {
    return list_.buildShowcase(lookup());
  }
  return build(showcase, running_.snapshot(), now);
}

std::vector<RunningApp> AppListControl::build(bool showcase, const AppSnapshot& current,
                                              AppList::Clock::time_point now) {
  if (showcase) {
    return list_.buildShowcase(lookup());
  }
  list_.noteUsage(current, now);
  return list_.build(current, lookup());
}

AppListControl::Outcome AppListControl::activate(std::int32_t pid, bool allowInput, bool showcase) {
  if (!allowInput) {
    return Outcome::notAllowed;
  }
  if (auto bundleID = list_.showcaseBundleID(pid, showcase)) {
    return open(*bundleID, allowInput);
  }
  if (!list_.offered(pid)) {
    Diag::log("activateApp: no running app for pid " + std::to_string(pid));
    return Outcome::notListed;
  }
  if (!running_.activate(pid)) {
    Diag::log("activateApp: no running app for pid " + std::to_string(pid));
    return Outcome::failed;
  }
  return Outcome::raised;
}

AppListControl::Outcome AppListControl::open(const std::string& bundleID, bool allowInput) {
  if (!allowInput) {
    return Outcome::notAllowed;
  }
  if (!isPlainDesktopID(bundleID)) {
    return Outcome::refused;
  }
  if (!catalog_.find(bundleID)) {
    return Outcome::notInstalled;
  }
  return catalog_.launch(bundleID) ? Outcome::opened : Outcome::failed;
}

}  // namespace zelvo
