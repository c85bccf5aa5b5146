#pragma once

#include "app/host/apps/app_catalog.h"

#include <map>
#include <string>
#include <vector>

namespace zelvo {

// Installed entries set by the test: `entries` by id, `images` by id.
// Launches are recorded (and succeed for installed ids). install() moves
// the generation on, as an installation does; a test that changes the
// fields by hand says so with changed().
class FakeAppCatalog final : public AppCatalog {
public:
  std::optional<InstalledEntry> find(const std::string& bundleID) override {
    ++finds;
    auto found = entries.find(bundleID);
    return found == entries.end() ? std::nullopt : std::optional<InstalledEntry>(found->second);
  }
  std::optional<QImage> icon(const std::string& bundleID) override {
    ++iconReads;
    auto found = images.find(bundleID);
    return found == images.end() ? std::nullopt : std::optional<QImage>(found->second);
  }
  std::optional<std::string> match(const WindowIdentity& window) override {
    return entries.contains(window.applicationID) ? std::optional<std::string>(window.applicationID) : std::nullopt;
  }
  bool launch(const std::string& bundleID) override {
    launched.push_back(bundleID);
    return entries.contains(bundleID);
  }
  std::uint64_t generation() const override { return generation_; }

  // Adds an entry whose file is "/apps/<id>.desktop".
  void install(const std::string& id, const std::string& name) {
    entries[id] = {name, "/apps/" + id + ".desktop"};
    changed();
  }
  void changed() { ++generation_; }

  std::map<std::string, InstalledEntry> entries;
  std::map<std::string, QImage> images;
  std::vector<std::string> launched;
  int finds = 0;
  int iconReads = 0;

private:
  std::uint64_t generation_ = 0;
};

}  // namespace zelvo
