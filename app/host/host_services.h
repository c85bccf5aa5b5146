#pragma once

#include "app/host/apps/app_catalog.h"
#include "app/host/apps/running_apps.h"
#include "app/host/capture/capture_factory.h"
#include "app/host/display/display_service.h"
#include "app/host/network/local_addresses.h"
#include "app/host/network/network_watch.h"
#include "app/host/observers/application_events.h"
#include "app/host/observers/login_session_events.h"
#include "app/host/permissions/permission_checker.h"
#include "app/host/power/display_sleeper.h"
#include "app/host/power/idle_clock.h"
#include "app/host/power/power_inhibitor.h"
#include "app/host/power/sleep_delay.h"
#include "app/host/relaunch/relauncher.h"
#include "app/host/settings/settings_store.h"
#include "core/session/main_scheduler.h"

#include <functional>
#include <memory>

namespace zelvo {

// Everything the host controller asks of the system, one of each role: the
// Linux adapters in the application (makeLinuxHostServices), fakes in tests.
// Each member is used on the main thread only; the scheduler is shared with
// the pipeline, which posts to it from its own queue.
struct HostServices {
  std::shared_ptr<MainScheduler> scheduler;
  std::shared_ptr<SettingsStore> settings;
  std::shared_ptr<PermissionChecker> permissions;
  std::shared_ptr<PowerInhibitor> powerInhibitor;
  std::shared_ptr<IdleClock> idleClock;
  std::shared_ptr<DisplaySleeper> displaySleeper;
  std::shared_ptr<LocalAddresses> localAddresses;
  std::shared_ptr<Relauncher> relauncher;
  std::shared_ptr<DisplayService> displays;
  std::shared_ptr<CaptureFactory> captures;
  // The desktop integration. Any of them may be missing: that part of the
  // desktop is then not followed (no application list, no session events,
  // no network watch, no sleep delay).
  std::shared_ptr<AppCatalog> appCatalog;
  std::shared_ptr<RunningApps> runningApps;  // uses appCatalog: declared after it
  std::shared_ptr<LoginSessionEvents> loginSessionEvents;
  std::shared_ptr<SleepDelay> sleepDelay;
  std::shared_ptr<ApplicationEvents> applicationEvents;
  // Made at the first start of sharing; runs until the process ends.
  std::function<std::unique_ptr<NetworkWatch>()> makeNetworkWatch;
};

// The Linux adapters, for the X display in $DISPLAY and the session bus.
// Call on the main thread, with the Qt application made.
HostServices makeLinuxHostServices();

}  // namespace zelvo
