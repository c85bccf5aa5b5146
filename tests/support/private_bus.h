#pragma once

// A D-Bus daemon of the test's own, on a socket in a temporary folder, that
// lets anyone own any name: for fake system services (logind, the screen
// saver) that must not meet the machine's. Header-only.

#include "tests/support/temp_folder.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <string>

extern char** environ;

namespace zelvo::testing {

class PrivateBus {
public:
  PrivateBus() {
    const auto config = folder_.path() / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path="
                          << (folder_.path() / "bus").string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
                             "<allow receive_sender=\"*\"/></policy></busconfig>\n";
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string configArgument = "--config-file=" + config.string();
    char program[] = "dbus-daemon";
    char nofork[] = "--nofork";
    char nosyslog[] = "--nosyslog";
    char print[] = "--print-address=3";
    char* argv[] = {program, configArgument.data(), nofork, nosyslog, print, nullptr};
    const int failed = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (failed != 0) {
      ::close(fds[0]);
      throw std::runtime_error("dbus-daemon could not be started");
    }
    // The daemon prints its address once it listens.
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(fds[0]);
    if (address_.empty()) throw std::runtime_error("dbus-daemon printed no address");
  }

  ~PrivateBus() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }

private:
  TempFolder folder_;
  pid_t pid_ = 0;
  std::string address_;
};

}  // namespace zelvo::testing
