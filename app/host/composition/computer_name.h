#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvo {

// The name this computer shows to people: systemd-hostnamed's
// PrettyHostname over the system bus, else PRETTY_HOSTNAME of
// /etc/machine-info, else the kernel's host name, else "Computer". Blocking
// (one bus call), on the caller's thread; the main thread at start-up.
std::string computerName();

// PRETTY_HOSTNAME from the text of a machine-info file (shell-style
// assignments, the value optionally quoted); nothing when absent or empty.
// Pure; any thread.
std::optional<std::string> prettyHostnameFromMachineInfo(std::string_view text);

}  // namespace zelvo
