#pragma once

#include "app/host/apps/app_catalog.h"

namespace zelvo {

// The catalog over GIO's GDesktopAppInfo: the XDG data folders' desktop
// entries as GIO lists them (hidden entries and ones whose TryExec is
// missing count as not installed). Launching uses GIO's own launcher, which
// splits Exec into arguments without a shell and expands no field code with
// anything from the caller. Main thread only.
class AppCatalogGio final : public AppCatalog {
public:
  std::optional<InstalledEntry> find(const std::string& bundleID) override;
  std::optional<QImage> icon(const std::string& bundleID) override;
  std::optional<std::string> match(const WindowIdentity& window) override;
  bool launch(const std::string& bundleID) override;
};

}  // namespace zelvo
