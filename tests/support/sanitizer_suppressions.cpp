// Reports from libraries that are not built with the sanitizers; none of them
// is this code's. Linked into every test binary; without a sanitizer the
// runtime never asks for these.

// GLib, GIO, GObject and libsecret (the keyring's D-Bus calls) and libpulse
// hand memory and file descriptors between their own threads through atomics
// that ThreadSanitizer does not see. libxcb keeps a condition variable on the
// waiting thread's stack (Qt's event reader signals it), and ICU initialises
// its shared data once behind uninstrumented atomics. Xlib unlocks the display
// once more when an I/O error handler returns, which is how a lost X server
// is survived. libdbus takes its bus lock and then a new connection's lock
// when opening, the other way round when closing; the new connection is known
// to no other thread, yet every one reads as a lock cycle. Qt's mutexes and
// wait conditions are futexes of its own, and QtDBus hands messages between
// its connection thread and libdbus under them, so every event or call
// passed between threads by Qt reads as a race; that is all that libdbus's
// own entry covers, as every binary that uses libdbus from several threads
// sets its locks up before main() (tests/support/dbus_threads). QtGui scales
// and converts large images in slices on Qt's thread pool and waits for them
// on a semaphore of its own, so the slices' writes and the picture's
// release read as a race. swscale's slice threads (libavutil's) hand each
// picture to their workers and back through atomics of their own. libnuma
// fills its cache of each node's processors without a lock (by its own
// account), and libx265's pool threads ask it at once. libpulse keeps
// process-wide free lists of its own objects behind uninstrumented atomics,
// so an object made on one context's thread is freed on another's; libpulse
// has no frame pointers, so those stacks end in pa_xfree and pa_xmalloc and
// never reach libpulsecommon. libstdc++ 12's std::atomic<std::shared_ptr>
// unlocks its load with a relaxed order, so a store after a load on another
// thread reads as a race on the pointer it guards (shared_ptr_atomic.h).
// libx265 hands rows of a picture to its pool threads through job bitmaps
// of its own atomics, so their work on buffers the encoding thread made
// reads as a race; both stacks end inside libx265.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt6Core.so.6\n"
         "race:libQt6Gui.so.6\n"
         "race:libQt6DBus.so.6\n"
         "race:libdbus-1.so.3\n"
         "race:libswscale.so.6\n"
         "race:libavutil.so.57\n"
         "race:numa_node_to_cpus\n"
         "race:libglib-2.0.so\n"
         "race:libgio-2.0.so\n"
         "race:libgobject-2.0.so\n"
         "race:libsecret-1.so\n"
         "race:libpulsecommon-*.so\n"
         "race:pa_xfree\n"
         "race:std::_Sp_atomic\n"
         "race:libx265.so\n"
         "race:libxcb.so.1\n"
         "race:libicuuc.so\n"
         "mutex:libX11.so.6\n"
         "deadlock:libdbus-1.so\n";
}

// libx265 3.5 keeps, past x265_encoder_close, one parameter block per
// encoder (about 1.2 KB, made in x265_encoder_open) and the copies of the
// pool list it parsed (x265_param_parse, x265_copy_params); nothing this code
// can free. The sanitizer's fast unwinder follows the parameter block's
// stack no further than x265_malloc, so that frame is what can be named,
// which also covers the SAO buffers libx265 keeps when an encoder's last
// picture did not use SAO: the HEVC encoder ends on one that does, and its
// memory test, not this, watches that. Objects libx265 makes with new, and
// FFmpeg's, are still reported, so an encoder left unclosed is not hidden.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:x265::x265_malloc\n"
         "leak:x265::x265_copy_params\n"
         "leak:x265_param_parse\n";
}
