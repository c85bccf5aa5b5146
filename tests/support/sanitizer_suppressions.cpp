// Reports from libraries that are not built with the sanitizers; none of them
// is this code's. Linked into every test binary; without a sanitizer the
// runtime never asks for these.
//
// A race: entry drops a report when any frame of either stack (or of the
// stack that started either thread) matches. A library's function is such a
// frame where it calls into the C library (a copy, a free), and also where
// it calls this code back, or copies a buffer that this code handed it: a
// race on this code's own memory would then be dropped too. So each entry
// names a function that neither calls this code nor reads its memory, and
// no entry names a whole library but libdbus and Qt's xcb platform (below). A race_top: entry
// looks at the top frame only, which for a library's access is the
// interceptor (memcpy, free), never the library.
// A called_from_lib: entry keeps the sanitizer from recording the memory
// that the library's own calls into the C library touch (copies, frees,
// socket reads), and also the locks it takes through them; it is used only
// for libraries whose locks are futexes of their own, which the sanitizer
// cannot see anyway. What this code hands across threads through such a
// library is marked where it is posted and where it runs
// (core/protocol/thread_handoff.h).
//
// Qt Core and Gui, QtDBus, GLib, GIO and GObject pass memory between their
// own threads (Qt's event queue and thread pool, which scales and converts
// large images in slices; GLib's worker and D-Bus threads) under futex locks
// and atomics that the sanitizer does not see, so their own copies and frees
// read as races. So do Qt Qml, Quick and Quick Templates: the QML engine's
// type loader thread reads and writes what the main thread uses. ICU
// initialises its shared data once behind uninstrumented atomics. libsecret
// hands the blocks of its secure memory between the caller and GLib's worker
// thread under GLib's futex locks, so its clearing of a reused block reads
// as a race; and GObject's type registry unlocks its recursive mutex through
// tail calls, so when libsecret registers a type the unlock's caller reads
// as libsecret while the lock, taken inside GObject, went unseen.
//
// libdbus takes its locks through pthreads, which the sanitizer sees, but
// hands messages to QtDBus's thread under Qt's, and its own strings between
// the two threads under a global lock that the sanitizer reads as held on
// both sides; the reports come from many of its functions, unnamed ones
// among them, and from dbus_message_iter_append_basic, which also copies
// what its caller hands it. So it keeps a library entry: only libdbus's
// own copies, frees and locks can match it, since it never calls this code
// (QtDBus and Avahi stand between). It does read this code's strings that
// Avahi's client passes on (the advertised service's name and records): a
// race on those would be dropped.
//
// Qt's xcb platform reads the X server's events on a thread of its own and
// hands them to the main thread through a queue of its own atomics; the main
// thread frees each event that libxcb allocated on the reader thread, while
// it runs and when the platform closes at exit (from functions that the
// platform does not export, so no name can stand for them: the library is
// named). It calls no code of this project (Qt Gui and Core stand between,
// they deliver its events) and copies no buffer of this code's (what this
// code offers on the clipboard, Qt Core copies and libxcb sends), so only its
// own frees and copies can match. libxcb itself has no entry: this code
// hands it buffers of its own (window properties) on several threads. (called_from_lib cannot
// stand for the xcb platform: libxcb unlocks through tail calls, so its
// unlocks would go unrecorded under the platform's calls and every one of
// its locks would read as still held.)
//
// libpulse keeps process-wide free lists of its own objects behind
// uninstrumented atomics, so an object made on one context's thread is
// reused or freed on another's; libpulse has no frame pointers, so those
// stacks end in the function that copied, read into or freed it. The
// pulse mainloop calls this code, so these are the leaf functions only,
// each one that copies or frees only libpulse's own objects. A test holds
// only the PulseAudio client under test in its process (the sound tests
// count recording streams through a program of their own): with two, one
// client's objects reach the other's thread through the free lists, where
// the copying function (the tag structures' extend()) has no name.
//
// libx265 hands rows of a picture to its pool threads through job bitmaps
// of its own atomics, so a pool thread's copy of the neighbouring samples
// that another one wrote reads as a race; both stacks are libx265's, and
// the leaf function is named. (An encoder's close is waited for at exit,
// app/session/encode/encoder_closes.h, so that none meets the exit-time
// destructors of libx265 or libnuma.)
//
// Two pieces of code that Qt generates into this build meet the type
// loader thread under Qt's locks: the compiled QML's cache loader (its
// registry read by that thread, destroyed at exit after the thread ended;
// it calls nothing of this code, so its file is named), and the call of a
// QML singleton's factory, whose pointer that thread stored (only that
// read, the top frame, is named: a factory's own code is still watched).
//
// Mesa's software GL driver (the scene graph's, in the application) lets its
// queue threads meet at a pthread barrier. glibc's pthread_barrier_destroy
// waits, through futexes the sanitizer does not see, for every waiter to
// have left pthread_barrier_wait, so the destroy's write reads as racing
// with another waiter's last read of the barrier. Only that interceptor, the
// top frame, is named: this code uses no barrier, and the driver's other
// accesses are still watched.
//
// Xlib unlocks the display once more when an I/O error handler returns,
// which is how a lost X server is survived. libdbus sets up its global
// locks in its constructor, which runs inside QtDBus's loading of it, so
// the sanitizer misses part of that and reads a later lock as a second one. libdbus takes its bus lock and
// then a new connection's lock when opening, the other way round when
// closing; the new connection is known to no other thread, yet every one
// reads as a lock cycle.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6DBus.so.6\n"
         "called_from_lib:libQt6Qml.so.6\n"
         "called_from_lib:libQt6Quick.so.6\n"
         "called_from_lib:libQt6QuickTemplates2.so.6\n"
         "called_from_lib:libglib-2.0.so.0\n"
         "called_from_lib:libgio-2.0.so.0\n"
         "called_from_lib:libgobject-2.0.so.0\n"
         "called_from_lib:libicuuc.so\n"
         "called_from_lib:libsecret-1.so.0\n"
         "race:libdbus-1.so.3\n"
         "race:libQt6XcbQpa.so.6\n"
         "race:pa_xmalloc\n"
         "race:pa_xfree\n"
         "race:pa_packet_new_data\n"
         "race:pa_iochannel_read_with_ancil_data\n"
         "race:pa_tagstruct_put\n"
         "race:x265::Predict::fillReferenceSamples\n"
         "race:qmlcache_loader.cpp\n"
         "race_top:pthread_barrier_destroy\n"
         "race_top:std::__invoke_impl<QObject*, QObject* (*&)(QQmlEngine*, QJSEngine*)\n"
         "mutex:libX11.so.6\n"
         "mutex:libdbus-1.so.3\n"
         "deadlock:libdbus-1.so\n";
}

// Tests start helper programs (xclip, pacat) from processes that run
// threads already; the child only executes the helper. They start them with
// posix_spawn (tests/support/child_process.h), not QProcess: Qt's clone
// shares the parent's memory until the exec, so the sanitizer's steps for a
// child of a threaded process land on the parent's thread, which then stays
// ignored (its accesses and its locks unseen: no race of it is found, and
// what it hands over reads as one).
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }

// libx265 3.5 keeps, past x265_encoder_close, one parameter block per
// encoder (about 1.2 KB, made in x265_encoder_open) and the copies of the
// pool list it parsed (x265_param_parse, x265_copy_params); nothing this code
// can free. The sanitizer's fast unwinder follows the parameter block's
// stack no further than x265_malloc, so that frame is what can be named,
// which also covers the SAO buffers libx265 keeps when an encoder's last
// picture did not use SAO: the HEVC encoder ends on one that does, and its
// memory test, not this, watches that. Objects libx265 makes with new, and
// FFmpeg's, are still reported, so an encoder left unclosed is not hidden.
//
// QtDBus can leave a 136-byte block of its own at the application's exit
// (made inside the library, which has no frame pointers and no names for its
// internal functions, so the stack ends there) with nothing of this code
// holding it: seen twice in 114 sanitizer runs of the application, in none
// of 68 traced here, where the only blocks of that size it makes are its
// pending calls' records and none is left at exit. Every pending call this
// code starts is held by a watcher that goes with its owner (the logind and
// portal readers, the sleep delay) or is waited for (hostnamed, the screen
// saver). Only the library's name can stand for its blocks. A block this
// code allocates (a watcher, a call's handle, a message kept) is still
// reported, and the QtDBus blocks it holds go with it; what this entry also
// hides is memory this code allocates while QtDBus calls it back, below
// QtDBus's frames, which the fast unwinder rarely reaches.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:x265::x265_malloc\n"
         "leak:x265::x265_copy_params\n"
         "leak:x265_param_parse\n"
         "leak:libQt6DBus.so.6\n";
}
