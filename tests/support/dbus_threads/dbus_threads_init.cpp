// libdbus sets up its locks on the first call that needs them, and two
// threads making their first D-Bus call at once (Avahi's resolver and
// advertiser, each on its own thread) race inside that set-up. Compiled into
// every program and test binary that may use Avahi, this sets the locks up
// once, before main() and so before any thread starts.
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
