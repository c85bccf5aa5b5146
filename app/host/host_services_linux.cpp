#include "app/host/host_services.h"

#include "app/host/apps/app_catalog_gio.h"
#include "app/host/apps/running_apps_ewmh.h"
#include "app/host/capture/capture_factory_x11.h"
#include "app/host/display/display_service_randr.h"
#include "app/host/network/local_addresses_getifaddrs.h"
#include "app/host/network/network_watch_netlink.h"
#include "app/host/observers/application_events_qt.h"
#include "app/host/observers/login_session_events_logind.h"
#include "app/host/permissions/permission_checker_x11.h"
#include "app/host/power/display_sleeper_dpms.h"
#include "app/host/power/idle_clock_x11.h"
#include "app/host/power/power_inhibitor_linux.h"
#include "app/host/power/sleep_delay_logind.h"
#include "app/host/relaunch/relauncher_exec.h"
#include "app/host/scheduler/main_scheduler_qt.h"
#include "app/host/settings/settings_store_json.h"

namespace zelvo {

HostServices makeLinuxHostServices() {
  HostServices services;
  services.scheduler = std::make_shared<MainSchedulerQt>();
  services.settings = std::make_shared<SettingsStoreJson>();
  services.permissions = std::make_shared<PermissionCheckerX11>();
  services.powerInhibitor = std::make_shared<PowerInhibitorLinux>();
  services.idleClock = std::make_shared<IdleClockX11>();
  services.displaySleeper = std::make_shared<DisplaySleeperDpms>();
  services.localAddresses = std::make_shared<LocalAddressesGetifaddrs>();
  services.relauncher = std::make_shared<RelauncherExec>();
  services.displays = std::make_shared<DisplayServiceRandr>(services.scheduler);
  services.captures = std::make_shared<CaptureFactoryX11>();
  auto catalog = std::make_shared<AppCatalogGio>();
  services.appCatalog = catalog;
  services.runningApps = RunningAppsEwmh::open(*catalog);
  services.loginSessionEvents =
      std::make_shared<LoginSessionEventsLogind>(QDBusConnection::systemBus(), QDBusConnection::sessionBus());
  services.sleepDelay = std::make_shared<SleepDelayLogind>(QDBusConnection::systemBus());
  services.applicationEvents = std::make_shared<ApplicationEventsQt>();
  services.makeNetworkWatch = [] { return std::make_unique<NetworkWatchNetlink>(); };
  return services;
}

}  // namespace zelvo
