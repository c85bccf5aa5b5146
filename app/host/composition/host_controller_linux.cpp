#include "app/host/composition/host_controller_linux.h"

#include "app/host/composition/computer_name.h"
#include "app/host/display/virtual_display_randr.h"
#include "app/link/host_identity_stores.h"
#include "app/link/net/service_discovery_avahi.h"
#include "app/session/clipboard/clipboard_bridge.h"
#include "app/session/encode/frame_encoder_factory.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <utility>

namespace zelvo {

std::filesystem::path receivedFilesFolder() {
  const auto downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (downloads.isEmpty()) {
    return FileReceiver::downloadsFolder();
  }
  return std::filesystem::path(downloads.toStdString()) / "Zelvo";
}

HostController::Parts makeLinuxHostParts(HostServices services) {
  HostController::Parts parts;
  parts.services = std::move(services);
  parts.trustFile = TrustStore::defaultFileLocation();
  parts.loadIdentity = [] {
    return HostIdentityStores(std::string(HostController::applicationID), "host-identity").loadOrCreate();
  };
  parts.hostName = computerName();
  // The relays stay those of the build configuration (LinkSettings' own).
  parts.link.discovery = std::make_shared<ServiceDiscoveryAvahi>();
  parts.makeEncoder = makeFrameEncoder;
  parts.receivedFilesFolder = receivedFilesFolder();
  parts.makeClipboard = [] { return std::make_unique<ClipboardBridge>(); };
  parts.makePhoneDisplay = [] { return std::make_unique<VirtualDisplayRandr>(); };
  parts.quitApplication = [] { QCoreApplication::quit(); };
  return parts;
}

}  // namespace zelvo
