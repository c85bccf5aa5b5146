#pragma once

#include "tests/support/child_process.h"

#include <signal.h>
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace zelvo::testing {

// A PulseAudio daemon of the test's own, with a null sink as its default, in
// a folder of its own: one that a test may kill and start again without
// disturbing the test script's server. Killed when this goes.
class PrivateSoundServer {
public:
  PrivateSoundServer() {
    char pattern[] = "/tmp/zelvo-pulse-XXXXXX";
    if (mkdtemp(pattern) != nullptr) {
      folder_ = pattern;
      std::filesystem::create_directories(folder_ / "xdg");
      std::filesystem::create_directories(folder_ / "home");
    }
  }
  ~PrivateSoundServer() {
    kill();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  PrivateSoundServer(const PrivateSoundServer&) = delete;
  PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

  // The server string that reaches it.
  std::string address() const { return "unix:" + (folder_ / "native").string(); }

  // Starts the daemon; it has returned once the server answers (the
  // daemonizing parent waits for that). A stale socket of an earlier run is
  // cleared by the daemon.
  bool start() {
    if (folder_.empty()) {
      return false;
    }
    const std::string socket = (folder_ / "native").string();
    const ChildProcess::Environment environment = {
        {"XDG_RUNTIME_DIR", (folder_ / "xdg").string()},
        {"HOME", (folder_ / "home").string()},
        {"XDG_CONFIG_HOME", (folder_ / "home" / ".config").string()},
        // Off the session bus: the test script's daemon holds the server's
        // bus name there.
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder_ / "no-bus").string()},
    };
    return ChildProcess::run(
        {"pulseaudio", "--daemonize=yes", "-n", "--system=false", "--exit-idle-time=-1", "--disallow-exit",
         "--use-pid-file=yes", "--log-target=file:" + (folder_ / "log").string(), "-L",
         "module-native-protocol-unix auth-anonymous=1 socket=" + socket, "-L",
         "module-null-sink sink_name=zelvo_private rate=48000 channels=2", "-L", "module-always-sink"},
        environment);
  }

  // Ends the daemon at once, as a crash would.
  void kill() {
    const std::filesystem::path pidFile = folder_ / "xdg" / "pulse" / "pid";
    std::ifstream file(pidFile);
    pid_t pid = 0;
    if (file >> pid && pid > 0) {
      ::kill(pid, SIGKILL);
    }
    // Read once: the number may go to another process later.
    std::error_code ignored;
    std::filesystem::remove(pidFile, ignored);
  }

private:
  std::filesystem::path folder_;
};

}  // namespace zelvo::testing
