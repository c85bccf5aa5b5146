#include "app/host/relaunch/relauncher_exec.h"

#include <signal.h>
#include <spawn.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/protocol/diag.h"

extern char** environ;

namespace zelvo {

void RelauncherExec::relaunch() { spawn(); }

std::optional<pid_t> RelauncherExec::spawn() const {
  std::vector<std::string> arguments = options_.arguments.empty() ? currentArguments() : options_.arguments;
  if (arguments.empty()) {
    arguments.push_back(options_.executable);
  }
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (auto& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // Listening sockets and other descriptors of this instance stay here.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Its own session: it outlives this instance and no signal to our
  // process group reaches it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Signals this instance ignores (SIGPIPE) are not ignored by the next.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attributes, &all);

  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, options_.executable.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    Diag::log("relaunch failed: " + std::system_category().message(error));
    return std::nullopt;
  }
  return pid;
}

std::vector<std::string> RelauncherExec::currentArguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // NUL-separated, each argument NUL-terminated.
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\0', start);
    if (end == std::string::npos) {
      arguments.push_back(text.substr(start));
      break;
    }
    arguments.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

}  // namespace zelvo
