#include "app/host/apps/app_list_control.h"

#include "core/protocol/diag.h"

namespace zelvo {

AppListControl::AppListControl(RunningApps& running, AppCatalog& catalog)
    : running_(running), catalog_(catalog), iconMissesGeneration_(catalog.generation()) {}

std::optional<QImage> AppListControl::catalogIcon(const std::string& bundleID) {
  // A missing themed icon costs dozens of file lookups: it is looked for
  // again only once something has been installed or removed.
  if (iconMissesGeneration_ != catalog_.generation() || iconMisses_.size() >= maxIconMisses) {
    iconMisses_.clear();
    iconMissesGeneration_ = catalog_.generation();
  }
  if (iconMisses_.contains(bundleID)) {
    return std::nullopt;
  }
  auto image = catalog_.icon(bundleID);
  if (!image) {
    iconMisses_.insert(bundleID);
  }
  return image;
}

AppList::Lookup AppListControl::lookup() {
  AppList::Lookup lookup;
  lookup.installed = [this](const std::string& bundleID) { return catalog_.find(bundleID); };
  lookup.runningIcon = [this](const RunningProcess& process, const std::string& key) {
    return icons_.png(key, [&]() -> std::optional<QImage> {
      if (process.bundleID) {
        if (auto image = catalogIcon(*process.bundleID)) return image;
      }
      return running_.windowIcon(process.pid);
    });
  };
  lookup.installedIcon = [this](const std::string& bundleID, const InstalledEntry& entry) {
    return icons_.png(entry.path, [&] { return catalogIcon(bundleID); });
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

AppListControl::Outcome AppListControl::activate(std::int32_t pid, bool allowInput, bool showcase,
                                                 AppList::Clock::time_point now) {
  if (!allowInput) {
    return Outcome::notAllowed;
  }
  if (auto bundleID = list_.showcaseBundleID(pid, showcase)) {
    return open(*bundleID, allowInput, now);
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

AppListControl::Outcome AppListControl::open(const std::string& bundleID, bool allowInput,
                                             AppList::Clock::time_point now) {
  if (!allowInput) {
    return Outcome::notAllowed;
  }
  if (!isPlainDesktopID(bundleID)) {
    return Outcome::refused;
  }
  if (!catalog_.find(bundleID)) {
    return Outcome::notInstalled;
  }
  // Running with a window (as the list counts it): to the front, the one
  // used last when there are several.
  const AppSnapshot current = running_.snapshot();
  const RunningProcess* running = nullptr;
  std::size_t runningAt = 0;
  for (std::size_t i = 0; i < current.processes.size(); ++i) {
    const auto& process = current.processes[i];
    if (process.regular && process.pid != current.ownPID && process.bundleID == bundleID &&
        (!running || list_.precedes(i, process.pid, runningAt, running->pid))) {
      running = &process;
      runningAt = i;
    }
  }
  if (running) {
    launches_.erase(bundleID);
    return running_.activate(running->pid) ? Outcome::raised : Outcome::failed;
  }
  std::erase_if(launches_, [&](const auto& launch) { return now - launch.second >= launchSettle; });
  if (launches_.contains(bundleID)) {
    return Outcome::launching;
  }
  if (launches_.size() >= maxLaunches) {
    Diag::log("openApp: too many launches under way; not opening " + bundleID);
    return Outcome::failed;
  }
  if (!catalog_.launch(bundleID)) {
    return Outcome::failed;
  }
  launches_.emplace(bundleID, now);
  return Outcome::opened;
}

}  // namespace zelvo
