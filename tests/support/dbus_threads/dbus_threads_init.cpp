// libdbus sets up its locks on the first call that needs them, and two
// threads making their first D-Bus call at once (Avahi's resolver and
// advertiser, each on its own thread, or QtDBus's connection thread) race
// inside that set-up. Compiled into every test binary and the host harness
// (the application makes the same call at the top of main()), this sets the
// locks up once, before main() and so before any thread starts.
#include <dbus/dbus.h>

#include <cstdio>
#include <cstdlib>

namespace {

const bool dbusThreadsReady = [] {
  if (!dbus_threads_init_default()) {
    std::fputs("cannot set up libdbus for threads\n", stderr);
    std::abort();
  }
  return true;
}();

}  // namespace
