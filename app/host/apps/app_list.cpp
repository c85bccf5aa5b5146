#include "app/host/apps/app_list.h"

#include <algorithm>
#include <numeric>

namespace zelvo {

bool AppList::setPinned(const std::vector<std::string>& bundleIDs) {
  std::vector<std::string> shown;
  std::unordered_set<std::string> all;
  for (std::size_t i = 0; i < bundleIDs.size() && all.size() < maxPinnedSet; ++i) {
    const std::string& id = bundleIDs[i];
    if (id.size() > maxBundleIDLength) {
      continue;
    }
    if (i < maxPinnedApps) {
      shown.push_back(id);
    }
    all.insert(id);
  }
  if (shown == pinned_ && all == pinnedSet_) {
    return false;
  }
  pinned_ = std::move(shown);
  pinnedSet_ = std::move(all);
  return true;
}

void AppList::noteUsage(const AppSnapshot& snapshot, Clock::time_point now) {
  if (snapshot.frontPID) {
    lastUsed_[*snapshot.frontPID] = now;
  }
  std::erase_if(lastUsed_, [&](const auto& entry) {
    return std::none_of(snapshot.processes.begin(), snapshot.processes.end(),
                        [&](const RunningProcess& process) { return process.pid == entry.first; });
  });
}

bool AppList::precedes(std::size_t positionA, std::int32_t pidA, std::size_t positionB, std::int32_t pidB) const {
  const auto a = lastUsed_.find(pidA);
  const auto b = lastUsed_.find(pidB);
  const bool hasA = a != lastUsed_.end();
  const bool hasB = b != lastUsed_.end();
  if (hasA && hasB) {
    return a->second > b->second;
  }
  if (hasA != hasB) {
    return hasA;
  }
  return positionA < positionB;
}

std::string AppList::iconKey(const RunningProcess& process) {
  if (process.bundlePath) return *process.bundlePath;
  if (process.bundleID) return *process.bundleID;
  return "pid-" + std::to_string(process.pid);
}

RunningApp AppList::runningEntry(const RunningProcess& process, const AppSnapshot& snapshot,
                                 const Lookup& lookup) const {
  RunningApp app;
  app.pid = process.pid;
  app.name = process.name.empty() ? "App" : process.name;
  app.icon = lookup.runningIcon(process, iconKey(process));
  app.isActive = snapshot.frontPID == process.pid;
  app.bundleID = process.bundleID;
  app.isRunning = true;
  return app;
}

std::vector<RunningApp> AppList::build(const AppSnapshot& snapshot, const Lookup& lookup) {
  std::vector<const RunningProcess*> running;
  for (const auto& process : snapshot.processes) {
    if (process.regular && process.pid != snapshot.ownPID) {
      running.push_back(&process);
    }
  }

  std::vector<RunningApp> list;
  offered_.clear();
  for (const std::string& id : pinned_) {
    auto match = std::find_if(running.begin(), running.end(),
                              [&](const RunningProcess* process) { return process->bundleID == id; });
    if (match != running.end()) {
      auto app = runningEntry(**match, snapshot, lookup);
      app.bundleID = id;
      offered_.insert(app.pid);
      list.push_back(std::move(app));
    } else if (auto entry = lookup.installed(id)) {
      list.push_back({0, entry->name, lookup.installedIcon(id, *entry), false, id, false});
    }
  }

  std::vector<std::size_t> order(running.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return precedes(a, running[a]->pid, b, running[b]->pid); });
  for (std::size_t index : order) {
    const RunningProcess& process = *running[index];
    if (pinnedSet_.contains(process.bundleID.value_or(""))) {
      continue;
    }
    if (list.size() >= maxListedApps) {
      break;
    }
    offered_.insert(process.pid);
    list.push_back(runningEntry(process, snapshot, lookup));
  }
  return list;
}

std::vector<RunningApp> AppList::buildShowcase(const Lookup& lookup) {
  showcasePIDs_.clear();
  std::vector<RunningApp> list;
  for (std::size_t i = 0; i < showcaseIDs.size(); ++i) {
    const std::string id(showcaseIDs[i]);
    auto entry = lookup.installed(id);
    if (!entry) {
      continue;  // the others keep their own index
    }
    const auto pid = showcasePIDBase + static_cast<std::int32_t>(i);
    showcasePIDs_[pid] = id;
    list.push_back({pid, entry->name, lookup.installedIcon(id, *entry), i == showcaseActiveIndex, id, true});
  }
  return list;
}

std::optional<std::string> AppList::showcaseBundleID(std::int32_t pid, bool showcaseOn) const {
  if (!showcaseOn) {
    return std::nullopt;
  }
  auto found = showcasePIDs_.find(pid);
  if (found == showcasePIDs_.end()) {
    return std::nullopt;
  }
  return found->second;
}

bool AppList::offered(std::int32_t pid) const { return offered_.contains(pid); }

}  // namespace zelvo
