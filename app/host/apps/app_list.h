#pragma once

#include "core/protocol/bytes.h"
#include "core/protocol/running_app.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zelvo {

// One running process with windows, as the desktop lists it.
struct RunningProcess {
  std::int32_t pid = 0;
  std::string name;                       // empty: unknown
  std::optional<std::string> bundleID;    // its desktop-file id, when matched
  std::optional<std::string> bundlePath;  // that entry's file
  bool regular = false;                   // has a normal window shown in the task bar
  friend bool operator==(const RunningProcess&, const RunningProcess&) = default;
};

// The running processes in the desktop's order, the frontmost one and this
// process itself.
struct AppSnapshot {
  std::vector<RunningProcess> processes;
  std::optional<std::int32_t> frontPID;
  std::int32_t ownPID = 0;
};

// An installed desktop entry.
struct InstalledEntry {
  std::string name;
  std::string path;  // its file: the icon key
  friend bool operator==(const InstalledEntry&, const InstalledEntry&) = default;
};

// The application list offered to the client, as plain rules with time
// passed in: the client's pinned ids (at most 12 considered), then running
// applications by recent use up to 20 entries, and the showcase list. Kept
// by the controller on the main thread for the life of the process.
class AppList {
public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t maxPinnedApps = 12;
  // What is kept of the client's list beyond its first 12 ids, which only
  // leaves pinned applications out of the recent part: at most this many
  // distinct ids, each no longer than a file name (a longer one names no
  // desktop entry and so no application).
  static constexpr std::size_t maxPinnedSet = 1024;
  static constexpr std::size_t maxBundleIDLength = 255;
  static constexpr std::size_t maxListedApps = 20;
  static constexpr std::int32_t showcasePIDBase = 90000;
  static constexpr std::size_t showcaseActiveIndex = 3;
  // A file manager, a web browser, notes, a text editor, mail, music, a
  // calendar, photos.
  static constexpr std::array<std::string_view, 8> showcaseIDs = {
      "org.gnome.Nautilus", "firefox-esr",          "org.gnome.Notes",    "org.gnome.TextEditor",
      "thunderbird",        "org.gnome.Rhythmbox3", "org.gnome.Calendar", "org.gnome.Shotwell",
  };

  // What the list needs from the system: installed entries by id, and the
  // (cached) PNG icons.
  struct Lookup {
    std::function<std::optional<InstalledEntry>(const std::string& bundleID)> installed;
    std::function<Bytes(const RunningProcess& process, const std::string& key)> runningIcon;
    std::function<Bytes(const std::string& bundleID, const InstalledEntry& entry)> installedIcon;
  };

  // The client's `pinnedApps` list, replaced whole; false when that leaves
  // what is kept of it as it was.
  bool setPinned(const std::vector<std::string>& bundleIDs);
  const std::vector<std::string>& pinned() const { return pinned_; }

  // Records the frontmost process's use now and forgets processes that ended.
  void noteUsage(const AppSnapshot& snapshot, Clock::time_point now);
  // The list to send (usage is not recorded here).
  std::vector<RunningApp> build(const AppSnapshot& snapshot, const Lookup& lookup);
  // The showcase list; its pids replace the showcase pids known so far.
  std::vector<RunningApp> buildShowcase(const Lookup& lookup);

  // The id a showcase pid stands for, only while showcase mode is on.
  std::optional<std::string> showcaseBundleID(std::int32_t pid, bool showcaseOn) const;
  // The pid was offered as running in the last list built.
  bool offered(std::int32_t pid) const;

  // Ordering by recent use of two (position, process) pairs.
  bool precedes(std::size_t positionA, std::int32_t pidA, std::size_t positionB, std::int32_t pidB) const;

  // The icon key of a running process: its entry's file, else its id, else
  // "pid-" and the pid.
  static std::string iconKey(const RunningProcess& process);

private:
  RunningApp runningEntry(const RunningProcess& process, const AppSnapshot& snapshot, const Lookup& lookup) const;

  // The first 12 ids (longer ones left out: they match nothing).
  std::vector<std::string> pinned_;
  // The list's ids for lookups, bounded as above.
  std::unordered_set<std::string> pinnedSet_;
  std::map<std::int32_t, Clock::time_point> lastUsed_;
  std::map<std::int32_t, std::string> showcasePIDs_;
  std::unordered_set<std::int32_t> offered_;
};

}  // namespace zelvo
