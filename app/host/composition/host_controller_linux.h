#pragma once

#include "app/host/host_controller.h"

namespace zelvo {

// The controller's parts as the application runs them on Linux, around the
// given system seams: this computer's name, the host key in the Secret
// Service (else its file), DNS-SD on Avahi, the relays of the build
// configuration, the real encoders, the clipboard bridge and the phone's
// virtual display on the X display in $DISPLAY, the trust file and the
// received-files folder of the user's XDG folders. Call on the main thread
// with the Qt GUI application made; the identity is loaded when the
// controller is constructed.
HostController::Parts makeLinuxHostParts(HostServices services);

// The received-files folder: the user's download folder, subfolder "Zelvo".
std::filesystem::path receivedFilesFolder();

}  // namespace zelvo
