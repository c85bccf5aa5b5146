#include "app/session/encode/worker_priority.h"

#include <dlfcn.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

// libx265's pool threads lower themselves with nice(10) as they start, and a
// process without CAP_SYS_NICE may not raise them back: on a busy machine
// the stream would wait behind every other program of the user. This
// definition, exported by the executables that link the encoder (see
// CMakeLists.txt), is the one libx265 binds to. It keeps the encoder's own
// threads at the priority of the thread that made them; any other caller
// asked to be lowered and gets the C library's nice.
extern "C" int nice(int increment) {
  char name[16] = {};
  if (prctl(PR_GET_NAME, name) == 0 && std::strcmp(name, zelvo::hevcWorkerName) == 0) {
    // Its nice value, unchanged, as nice() answers.
    return getpriority(PRIO_PROCESS, 0);
  }
  using Nice = int (*)(int);
  static const auto next = reinterpret_cast<Nice>(dlsym(RTLD_NEXT, "nice"));
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return next(increment);
}
