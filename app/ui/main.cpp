// The application `zelvo`: the host in the tray with its dashboard.
#include <QtQml/qqmlextensionplugin.h>
#include <dbus/dbus.h>
#include <QApplication>
#include <QIcon>

#include <csignal>
#include <memory>

#include "app/host/composition/host_controller_linux.h"
#include "app/host/host_controller.h"
#include "app/host/host_services.h"
#include "app/ui/app_start.h"
#include "app/ui/desktop/graphics_drivers.h"
#include "app/ui/desktop/single_instance.h"
#include "app/ui/texts/version_text.h"
#include "app/ui/theme/font_registry.h"
#include "app/ui/updater/app_updater.h"
#include "app/ui/updater/update_backend_package_manager.h"
#include "app/ui/zelvo_app.h"

Q_IMPORT_QML_PLUGIN(org_zelvo_DudazurerPlugin)

int main(int argc, char** argv) {
  // libdbus sets its locks up on first use; set them up here, before QtDBus's
  // and Avahi's threads start, so that neither has to do it while the other
  // may already be calling in.
  if (!dbus_threads_init_default()) {
    return 1;
  }
  // A write to a peer that has gone (an X server, the other instance's
  // socket, a pipe) fails with EPIPE, which its caller handles, rather than
  // ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Zelvo Dudazurer"));
  QApplication::setDesktopFileName(QStringLiteral("org.zelvo.Dudazurer"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/qt/qml/org/zelvo/Dudazurer/icons/org.zelvo.Dudazurer.svg")));

  zelvo::ui::SingleInstance instance(zelvo::ui::SingleInstance::defaultSocketPath());
  if (!zelvo::ui::beginStart(instance, zelvo::ui::fontFolders())) return 0;

  auto services = zelvo::makeLinuxHostServices();
  auto settings = services.settings;
  zelvo::HostController host(zelvo::makeLinuxHostParts(std::move(services)));
  zelvo::ui::AppUpdater updater(
      std::make_unique<zelvo::ui::UpdateBackendPackageManager>(settings),
      zelvo::ui::versionText(QStringLiteral(ZELVO_VERSION), QStringLiteral(ZELVO_BUILD_NUMBER)));
  zelvo::ui::ZelvoApp ui(host, updater);
  QObject::connect(&instance, &zelvo::ui::SingleInstance::activationRequested, &ui,
                   &zelvo::ui::ZelvoApp::openDashboard);
  const int status = application.exec();
#ifdef __SANITIZE_ADDRESS__
  // Until exit, so that the leak check there can tell the drivers' memory.
  zelvo::ui::keepGraphicsDriversLoaded();
#endif
  // Quit because nothing could be shown: say so to whoever started it.
  return ui.dashboard() || ui.trayMenu() ? status : 1;
}
