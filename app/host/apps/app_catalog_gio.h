#pragma once

#include "app/host/apps/app_catalog.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelvo {

class SerialQueue;

// The catalog over GIO's GDesktopAppInfo: the XDG data folders' desktop
// entries as GIO lists them (hidden entries and ones whose TryExec is
// missing count as not installed). Launching uses GIO's own launcher, which
// splits Exec into arguments without a shell and expands no field code with
// anything from the caller; it runs on "zelvo.launch", since starting a
// process forks this one. GIO's monitor of the installed applications moves
// the generation on (delivered on the main thread's GLib context, which Qt's
// event loop runs). Main thread only.
class AppCatalogGio final : public AppCatalog {
public:
  AppCatalogGio();
  ~AppCatalogGio() override;

  std::optional<InstalledEntry> find(const std::string& bundleID) override;
  std::optional<QImage> icon(const std::string& bundleID) override;
  std::optional<std::string> match(const WindowIdentity& window) override;
  bool launch(const std::string& bundleID) override;
  std::uint64_t generation() const override { return generation_; }

private:
  struct Monitor;
  // The entries' StartupWMClass with their ids, in GIO's order.
  const std::vector<std::pair<std::string, std::string>>& startupClasses();

  std::unique_ptr<SerialQueue> launches_;
  std::unique_ptr<Monitor> monitor_;
  std::uint64_t generation_ = 0;
  std::optional<std::vector<std::pair<std::string, std::string>>> startupClasses_;
  std::uint64_t startupClassesGeneration_ = 0;
};

}  // namespace zelvo
