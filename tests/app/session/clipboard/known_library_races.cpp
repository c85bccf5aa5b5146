// libxcb is not built for ThreadSanitizer: Qt's event-reader thread signals
// a condition variable that libxcb keeps on the waiting thread's stack, and
// the reused stack memory reads as a race. It is not this code's.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libxcb.so.1\n";
}
