// libpulse recycles its packet records through lock-free lists whose atomics
// are not instrumented, so ThreadSanitizer sees a record reused by a new
// connection's thread as a race with the connection that freed it.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libpulsecommon-*.so\n";
}
